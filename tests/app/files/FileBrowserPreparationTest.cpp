// The tray's file browser built ahead of its panel: what the panel gets when it opens, whether the
// browser was prepared in time or not, and when the preparation waits.

#include "app/files/ShelfFileBrowserPreparation.h"
#include "platform/clipboard/Pasteboard.h"

#include "../tray/TrayTestSupport.h"

#include <QCheckBox>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

namespace brevold::testing {
namespace {

// The test program's Qt environment is registered once, beside the browser view's tests.

struct FileBrowserPreparation : TrayFixture {
    FakePasteboard pasteboard;
    std::vector<QSizeF> reported;
    ShelfFileBrowser::Callbacks callbacks() {
        ShelfFileBrowser::Callbacks c;
        c.onEmbeddedSizeChange = [this](QSizeF size) { reported.push_back(size); };
        return c;
    }
    // The panel's host: the browser mounted in a window that is already on screen.
    QWidget host;
    QVBoxLayout* column = new QVBoxLayout(&host);
    void SetUp() override {
        TrayFixture::SetUp();
        host.resize(400, 300);
        host.show();
    }
    void mount(ShelfFileBrowser& browser) {
        browser.setParent(&host);
        column->addWidget(&browser);
        browser.show();
    }
};

// Prepared while the tray changed: the browser lists the tray of the moment it opens, reports its
// size to the panel that took it, and starts with a new browser's empty view state.
TEST_F(FileBrowserPreparation, PreparedBrowserFollowsTheTrayAndReportsToItsPanel) {
    auto tray = makeModel();
    ASSERT_FALSE(addFiles(*tray, {source("a.txt"), source("b.txt")}));
    ShelfFileBrowserPreparation preparation(*tray, pasteboard);
    EXPECT_FALSE(preparation.isPrepared());
    preparation.prepareWhileIdle();
    ASSERT_TRUE(processUntil([&] { return preparation.isPrepared(); }));

    ASSERT_FALSE(addFiles(*tray, {source("c.txt"), source("d.txt")}));
    processPending();
    std::unique_ptr<ShelfFileBrowser> browser(preparation.take(callbacks()));
    EXPECT_FALSE(preparation.isPrepared()) << "a browser is handed out once";
    mount(*browser);
    ASSERT_TRUE(processUntil([&] { return !reported.empty(); }));
    EXPECT_EQ(reported.back(), ShelfFileBrowserModel::embeddedSize(4, false));
    EXPECT_EQ(browser->findChildren<QCheckBox*>().size(), 4);
    EXPECT_TRUE(browser->model().selectedFileIDs().empty());
    EXPECT_FALSE(browser->model().statusText());
    EXPECT_EQ(browser->findChild<QLabel*>(QStringLiteral("countText"))->text(), QStringLiteral("파일 4개"));

    // The next one is a browser of its own.
    preparation.prepareWhileIdle();
    ASSERT_TRUE(processUntil([&] { return preparation.isPrepared(); }));
    std::unique_ptr<ShelfFileBrowser> next(preparation.take(callbacks()));
    EXPECT_NE(next.get(), browser.get());
}

// Taken before it was ready: a browser built at once, which reports its size as before; the steps
// still pending do nothing more.
TEST_F(FileBrowserPreparation, TakenBeforeReadyBuildsOneAtOnce) {
    auto tray = makeModel();
    ASSERT_FALSE(addFiles(*tray, {source("a.txt")}));
    ShelfFileBrowserPreparation preparation(*tray, pasteboard);
    preparation.prepareWhileIdle();
    std::unique_ptr<ShelfFileBrowser> browser(preparation.take(callbacks()));
    ASSERT_TRUE(browser);
    mount(*browser);
    ASSERT_TRUE(processUntil([&] { return !reported.empty(); }));
    EXPECT_EQ(reported.back(), ShelfFileBrowserModel::embeddedSize(1, false));
    EXPECT_EQ(browser->findChildren<QCheckBox*>().size(), 1);
    processPending();
    EXPECT_FALSE(preparation.isPrepared()) << "the pending steps stopped with the take";
}

// A busy host holds the steps back until it is idle; a change of language drops the prepared
// browser, and the next one speaks the new language.
TEST_F(FileBrowserPreparation, WaitsWhileBusyAndDiscardsOutdatedTexts) {
    auto tray = makeModel();
    ASSERT_FALSE(addFiles(*tray, {source("a.txt")}));
    ShelfFileBrowserPreparation preparation(*tray, pasteboard);
    auto busy = std::make_shared<bool>(true);
    preparation.setBusy([busy] { return *busy; });
    preparation.prepareWhileIdle();
    processPending();
    EXPECT_FALSE(preparation.isPrepared());
    *busy = false;
    ASSERT_TRUE(processUntil([&] { return preparation.isPrepared(); }));

    setLanguage(BVLanguage::english);
    preparation.discard();
    EXPECT_FALSE(preparation.isPrepared());
    preparation.prepareWhileIdle();
    ASSERT_TRUE(processUntil([&] { return preparation.isPrepared(); }));
    std::unique_ptr<ShelfFileBrowser> browser(preparation.take(callbacks()));
    EXPECT_EQ(browser->findChild<QLabel*>(QStringLiteral("countText"))->text(), QStringLiteral("1 file"));
}

} // namespace
} // namespace brevold::testing
