// The file browser's rules over a real tray model: sizes, selection, the status line, the preview
// pane's states with late results dropped, Copy for Finder on a fake pasteboard, the promise write.

#include "app/files/ShelfFileDragGrip.h"
#include "app/files/model/ShelfFileBrowserModel.h"
#include "app/files/model/ShelfFilePromise.h"
#include "platform/clipboard/Pasteboard.h"

#include "../tray/TrayTestSupport.h"

#include <QFileInfo>

#include <deque>

namespace brevold::testing {
namespace {

// Background jobs wait here until the test lets them run, so every interleaving can be staged.
struct HeldJobs {
    std::deque<std::function<void()>> jobs;
    ShelfFileBrowserModel::RunInBackground runner() {
        return [this](std::function<void()> job) { jobs.push_back(std::move(job)); };
    }
    void runAll() {
        while (!jobs.empty()) {
            auto job = std::move(jobs.front());
            jobs.pop_front();
            job();
        }
        processPending();
    }
};

struct FileBrowser : TrayFixture {
    std::unique_ptr<HostSessionModel> tray;
    FakePasteboard pasteboard;
    HeldJobs held;
    std::unique_ptr<ShelfFileBrowserModel> browser;

    void SetUp() override {
        TrayFixture::SetUp();
        tray = makeModel();
        ASSERT_FALSE(addFiles(*tray, {source("a.txt", "one"), source("b.txt", "two"), source("c.png", "three")}));
        browser = std::make_unique<ShelfFileBrowserModel>(*tray, pasteboard, true, held.runner());
    }
    SessionFile file(int index) const { return tray->session()->files[std::size_t(index)]; }
    int stagedCopies() const { return int(tray->source(file(0).id).first.listStages().size()); }
};

TEST(FileBrowserSizes, EmbeddedSizeAndReports) {
    const std::pair<int, double> cases[] = {{0, 108}, {1, 146}, {2, 179}, {3, 212}, {4, 245}, {5, 278}, {40, 278}, {-1, 108}};
    for (const auto& [count, height] : cases) {
        EXPECT_EQ(ShelfFileBrowserModel::embeddedSize(count, false), QSizeF(400, height)) << count;
        EXPECT_EQ(ShelfFileBrowserModel::embeddedSize(count, true), QSizeF(400, 278)) << count;
    }
    EXPECT_FALSE(ShelfFileBrowserModel::reportedSize(0));
    EXPECT_EQ(ShelfFileBrowserModel::reportedSize(151.2), QSizeF(400, 206));
}

TEST_F(FileBrowser, CopyErrorTexts) {
    const auto text = [](auto error) { return ShelfFileBrowserModel::copyErrorMessage(std::make_exception_ptr(error)); };
    EXPECT_EQ(text(FileVaultException(FileVaultError::stagingFull)), QStringLiteral("파일 사본을 준비할 임시 공간이 부족합니다."));
    EXPECT_EQ(text(FileVaultException(FileVaultError::stagingUnavailable)), QStringLiteral("파일 사본을 준비할 수 없습니다."));
    EXPECT_EQ(text(FileVaultException(FileVaultError::replacedFile)),
              QString::fromStdString(describe(FileVaultError::replacedFile)));
    EXPECT_EQ(text(ShelfImageConversionError(ShelfImageConversionErrorCode::destinationExists)),
              QStringLiteral("이미 사용 중인 이름입니다. 새 이름을 선택하세요."));
}

TEST_F(FileBrowser, SelectionLabelsAndTheSelectionRule) {
    EXPECT_EQ(browser->countText(), QStringLiteral("파일 3개"));
    browser->setSelected(file(0).id, true);
    browser->setSelected(file(1).id, true);
    EXPECT_EQ(browser->countText(), QStringLiteral("선택 2개"));
    setLanguage(BVLanguage::english);
    EXPECT_EQ(browser->countText(), QStringLiteral("Selected: 2"));
    EXPECT_EQ(browser->shareSelectedTitle(), QStringLiteral("Send Selected with KDE Connect…"));
    setLanguage(BVLanguage::korean);

    // Adding a file or removing an unselected one keeps the selection.
    ASSERT_FALSE(addFiles(*tray, {source("d.txt")}));
    tray->removeFiles({file(2).id});
    processPending();
    EXPECT_EQ(browser->selectedFileIDs().size(), 2u);
    EXPECT_FALSE(browser->message());
    // Removing a selected file elsewhere empties the whole selection and says so.
    tray->removeFiles({file(0).id});
    processPending();
    EXPECT_TRUE(browser->selectedFileIDs().empty());
    EXPECT_EQ(browser->message(), HostSessionModel::selectionChangedMessage());
    // A checkbox change clears the message; dismissal clears selection and message.
    browser->setSelected(file(0).id, true);
    EXPECT_FALSE(browser->message());
    browser->setMessage(QStringLiteral("x"));
    browser->handleDismissal();
    EXPECT_TRUE(browser->selectedFileIDs().empty());
    EXPECT_FALSE(browser->message());
}

TEST_F(FileBrowser, DuplicateNamesShowTheirFolder) {
    ::mkdir((dir / "src/other").c_str(), 0700);
    writeFile(dir / "src/other/a.txt", "again");
    ASSERT_FALSE(addFiles(*tray, {url(dir / "src/other/a.txt")}));
    const std::vector<SessionFile> files = browser->files();
    EXPECT_TRUE(browser->isDuplicatedName(files[0]));
    EXPECT_FALSE(browser->isDuplicatedName(files[1]));
    EXPECT_EQ(browser->accessibleName(files[3]), QStringLiteral("a.txt, ") + QString::fromStdString(dir / "src/other"));
    EXPECT_EQ(browser->accessibleName(files[1]), QStringLiteral("b.txt"));
}

TEST_F(FileBrowser, StatusLinePrecedence) {
    EXPECT_FALSE(browser->statusText());
    tray->removeFiles({Uuid::random()});
    processPending();
    const std::optional<QString> feedback = tray->feedback();
    EXPECT_EQ(browser->statusText(), feedback);
    browser->setMessage(QStringLiteral("own"));
    EXPECT_EQ(browser->statusText(), QStringLiteral("own"));
}

TEST_F(FileBrowser, PreviewStatesAndLateResults) {
    browser->openPreview(file(0));
    EXPECT_TRUE(browser->previewFile());
    EXPECT_FALSE(browser->previewLease());
    EXPECT_EQ(browser->previewTitle(), QStringLiteral("a.txt"));
    held.runAll();
    ASSERT_TRUE(browser->previewLease());
    EXPECT_FALSE(browser->canConvertImage());
    EXPECT_EQ(browser->previewLease()->preview.kind, FilePreviewContent::Kind::text);
    EXPECT_EQ(browser->previewLease()->preview.text, QStringLiteral("one"));
    EXPECT_EQ(stagedCopies(), 1);
    browser->closePreview();
    held.runAll();
    EXPECT_EQ(stagedCopies(), 0) << "closing removes the staged copy";

    // Going back while the copy is prepared: no lease, no message, no copy left.
    browser->openPreview(file(1));
    browser->closePreview();
    held.runAll();
    EXPECT_FALSE(browser->previewLease());
    EXPECT_FALSE(browser->message());
    held.runAll();
    EXPECT_EQ(stagedCopies(), 0);

    // A result for a file no longer previewed is dropped.
    browser->openPreview(file(0));
    auto first = std::move(held.jobs);
    held.jobs.clear();
    browser->closePreview();
    browser->openPreview(file(1));
    for (auto& job : first)
        job();
    held.runAll();
    ASSERT_TRUE(browser->previewLease());
    EXPECT_EQ(browser->previewTitle(), QStringLiteral("b.txt"));
    browser->closePreview();
    held.runAll();
    EXPECT_EQ(stagedCopies(), 0);
}

TEST_F(FileBrowser, AReplacedSourceFailsThePreview) {
    ::unlink((dir / "src/a.txt").c_str());
    writeFile(dir / "src/a.txt", "other");
    browser->openPreview(file(0));
    held.runAll();
    EXPECT_FALSE(browser->previewFile());
    EXPECT_EQ(browser->message(), QString::fromStdString(describe(FileVaultError::replacedFile)));
}

TEST_F(FileBrowser, CopyForFinderOutcomes) {
    browser->copyForFinder(file(0));
    EXPECT_TRUE(browser->copyingForFinder());
    held.runAll();
    EXPECT_FALSE(browser->copyingForFinder());
    EXPECT_EQ(browser->message(), QStringLiteral("파일 관리자에서 Ctrl+V로 사본을 붙여넣으세요."));
    ASSERT_TRUE(pasteboard.fileUrl.isLocalFile());
    EXPECT_EQ(readFile(pasteboard.fileUrl.toLocalFile().toStdString()), "one");
    EXPECT_EQ(stagedCopies(), 1);
    // The copy outlives the pasteboard's content: a clipboard manager takes it over at once and
    // may paste it later. It goes after the hold.
    pasteboard.changeElsewhere();
    held.runAll();
    EXPECT_EQ(stagedCopies(), 1);
    browser->setCopyHoldAfterChange(0);
    browser->copyForFinder(file(1));
    held.runAll();
    EXPECT_EQ(stagedCopies(), 2);
    pasteboard.changeElsewhere();
    ASSERT_TRUE(processUntil([&] {
        held.runAll();
        return stagedCopies() == 1;
    })) << "the second copy goes once its (empty) hold passed";

    // Something else copied while the copy was prepared: nothing is written.
    browser->copyForFinder(file(1));
    pasteboard.changeElsewhere();
    const int writes = pasteboard.writes;
    held.runAll();
    held.runAll();
    EXPECT_EQ(pasteboard.writes, writes);
    EXPECT_EQ(browser->message(), QStringLiteral("클립보드가 바뀌었습니다. 다시 복사하세요."));
    EXPECT_EQ(stagedCopies(), 1) << "only the first copy, still held";

    // A refusing pasteboard.
    pasteboard.refuses = true;
    browser->copyForFinder(file(1));
    held.runAll();
    held.runAll();
    EXPECT_EQ(browser->message(), QStringLiteral("파일 사본을 복사할 수 없습니다."));
    EXPECT_EQ(stagedCopies(), 1);

    // A file gone from its place.
    ::unlink((dir / "src/c.png").c_str());
    browser->copyForFinder(file(2));
    held.runAll();
    EXPECT_FALSE(browser->copyingForFinder());
    EXPECT_EQ(browser->message(), QString::fromStdString(describe(FileVaultError::unavailable)));
}

// A copy whose result comes back after the browser and its pasteboard went: nothing is placed
// on the gone pasteboard, and the staged copy is let go.
TEST_F(FileBrowser, ACopyFinishingAfterTheBrowserWentPlacesNothing) {
    auto ownPasteboard = std::make_unique<FakePasteboard>();
    HeldJobs ownJobs;
    auto own = std::make_unique<ShelfFileBrowserModel>(*tray, *ownPasteboard, true, ownJobs.runner());
    own->copyForFinder(file(0));
    ASSERT_EQ(ownJobs.jobs.size(), 1u);
    auto job = std::move(ownJobs.jobs.front());
    ownJobs.jobs.pop_front();
    job(); // the copy is made; its result waits in the event queue
    own.reset();
    ownPasteboard.reset();
    ownJobs.runAll();
    EXPECT_TRUE(processUntil([&] {
        ownJobs.runAll();
        return stagedCopies() == 0;
    })) << "the copy nobody placed is let go";
}

// Copy after copy, each one left behind on the clipboard and held for a long while: the staging
// area never fills up with them, the oldest goes to make room.
TEST_F(FileBrowser, CopiesTheClipboardMovedOnFromNeverBlockANewOne) {
    const int copies = FileVault::kMaxStageFolders + 3;
    std::vector<QUrl> placed;
    for (int i = 0; i < copies; ++i) {
        browser->copyForFinder(file(0));
        held.runAll();
        ASSERT_EQ(browser->message(), QStringLiteral("파일 관리자에서 Ctrl+V로 사본을 붙여넣으세요.")) << "copy " << i;
        placed.push_back(pasteboard.fileUrl);
        pasteboard.changeElsewhere();
        held.runAll();
    }
    EXPECT_EQ(stagedCopies(), FileVault::kMaxStageFolders);
    EXPECT_FALSE(QFileInfo::exists(placed.front().toLocalFile())) << "the oldest went first";
    EXPECT_TRUE(QFileInfo::exists(placed.back().toLocalFile()));
}

// Drag after drag, each dropped on another window within the copies' lifetime (no time passes):
// the dropped copies give way to new ones, the oldest first, so preview, copy and drag still work.
TEST_F(FileBrowser, DroppedCopiesGiveWayToNewOnes) {
    const int drops = FileVault::kMaxStageFolders + 8;
    std::vector<QString> dropped;
    for (int i = 0; i < drops; ++i) {
        const auto [vault, current] = tray->source(file(i % 3).id);
        std::shared_ptr<ShelfFileSnapshot> copy;
        ASSERT_NO_THROW(copy = vault.exportSnapshot(current)) << "drag " << i;
        dropped.push_back(copy->url().toLocalFile());
        ShelfFileDragGrip::keepDroppedCopy(std::move(copy));
    }
    EXPECT_FALSE(QFileInfo::exists(dropped.front())) << "the oldest dropped copy went first";
    EXPECT_TRUE(QFileInfo::exists(dropped.back()));

    browser->openPreview(file(1));
    held.runAll();
    EXPECT_TRUE(browser->previewLease()) << browser->message().value_or(QString()).toStdString();
    browser->closePreview();
    browser->copyForFinder(file(0));
    held.runAll();
    EXPECT_EQ(browser->message(), QStringLiteral("파일 관리자에서 Ctrl+V로 사본을 붙여넣으세요."));
    const auto [vault, current] = tray->source(file(2).id);
    EXPECT_NO_THROW(vault.exportSnapshot(current)) << "a new drag cannot stage its copy";
    EXPECT_LE(stagedCopies(), FileVault::kMaxStageFolders);
}

// A file handed again while the panel shows its own message: the tray's newest outcome shows,
// each time it comes, and a cleared outcome leaves the panel's message alone.
TEST_F(FileBrowser, TheTraysNewestOutcomeReplacesThePanelsMessage) {
    const QString skipped = QStringLiteral("이미 추가한 파일 1개를 건너뛰었습니다.");
    const QString pasted = QStringLiteral("파일 관리자에서 Ctrl+V로 사본을 붙여넣으세요.");
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        browser->copyForFinder(file(0));
        held.runAll();
        ASSERT_EQ(browser->statusText(), pasted);
        ASSERT_FALSE(addFiles(*tray, {url(dir / "src/a.txt")}));
        processPending();
        EXPECT_EQ(browser->statusText(), skipped) << "the panel kept its older message";
    }
    browser->copyForFinder(file(0));
    held.runAll();
    tray->removeFiles({file(2).id});
    processPending();
    EXPECT_EQ(browser->statusText(), pasted);
}

TEST_F(FileBrowser, PromiseWritesAFreshCopyAndNeverReplaces) {
    const auto [vault, current] = tray->source(file(0).id);
    ShelfFilePromise::writePromise(vault, current, url(dir / "dropped.txt"));
    EXPECT_EQ(readFile(dir / "dropped.txt"), "one");
    writeFile(dir / "taken.txt", "mine");
    try {
        ShelfFilePromise::writePromise(vault, current, url(dir / "taken.txt"));
        ADD_FAILURE() << "replaced";
    } catch (const PosixError& error) {
        EXPECT_EQ(error.code(), EEXIST);
    }
    EXPECT_EQ(readFile(dir / "taken.txt"), "mine");
    EXPECT_EQ(stagedCopies(), 0);
}

} // namespace
} // namespace brevold::testing
