// File names that look like markup or hold a mnemonic '&' show as written wherever the tray shows
// them: the file browser on its own, the same browser in the shelf's Files card, and the tray's
// submenu of the status menu. One table of names through all three.

#include "app/files/ShelfFileBrowser.h"
#include "app/main/StatusItem.h"
#include "app/main/StatusMenuModel.h"
#include "app/shelf/KeyboardLinkLabel.h"
#include "core/text/ShownName.h"
#include "platform/clipboard/Pasteboard.h"

#include "../tray/TrayTestSupport.h"

#include <QLabel>
#include <QMenu>

namespace brevold::testing {
namespace {

const ::testing::Environment* const hostileNamesQt = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// Every name is a valid file name: no '/', and short enough to show whole.
const char* const kHostileNames[] = {
    "<h1>BIG.txt",
    "<html>.txt",
    "a&b",
    "<b>x<b>.txt",
    "<i>slanted<i.txt",
    "&amp;.txt",
    "<img src=x>.png",
    "<a href='x'>link.txt",
    "R&&D&.txt",
    "<qt>only.txt",
    "<!-- hidden -->.txt",
    "<table><tr><td>cell.txt",
};

struct HostileNames : TrayFixture {
    FakePasteboard pasteboard;
};

// The labels of `root` that show text: all plain, none left to guess at markup.
void expectPlainLabels(QWidget& root, const char* where) {
    for (QLabel* label : root.findChildren<QLabel*>()) {
        if (label->text().isEmpty() || dynamic_cast<KeyboardLinkLabel*>(label))
            continue;
        EXPECT_EQ(label->textFormat(), Qt::PlainText)
            << where << ": label " << label->objectName().toStdString() << " \"" << label->text().toStdString() << "\"";
    }
}

// Whether `text` is `name`, whole or cut in the middle to fit.
bool showsName(const QString& text, const QString& name) {
    if (text == name)
        return true;
    const qsizetype cut = text.indexOf(QChar(0x2026));
    return cut > 0 && name.startsWith(text.left(cut)) && name.endsWith(text.mid(cut + 1)) &&
           text.size() - 1 < name.size();
}

// The label of `root` that shows `name`, or null.
QLabel* labelShowing(QWidget& root, const QString& name) {
    for (QLabel* label : root.findChildren<QLabel*>())
        if (label->isVisibleTo(&root) && showsName(label->text(), name))
            return label;
    return nullptr;
}

TEST_F(HostileNames, ShowAsWrittenInTheBrowserTheFilesCardAndTheTraySubmenu) {
    // The browser makes the rows in view: a few names to a tray, so that each shows.
    constexpr std::size_t kPerTray = 5;
    const std::vector<const char*> names(std::begin(kHostileNames), std::end(kHostileNames));
    for (std::size_t first = 0; first < names.size(); first += kPerTray) {
        const std::vector<const char*> some(names.begin() + first,
                                            names.begin() + std::min(first + kPerTray, names.size()));
        auto tray = makeModel(dir / ("Brevold" + std::to_string(first)));
        for (const char* name : some) {
            const auto refused = addFiles(*tray, {source(name)});
            ASSERT_FALSE(refused) << name << ": " << refused->toStdString();
        }

        struct Surface {
            const char* name;
            bool embedded;
        };
        for (const Surface surface : {Surface{"file browser", false}, Surface{"Files card of the shelf", true}}) {
            SCOPED_TRACE(surface.name);
            ShelfFileBrowser browser(*tray, pasteboard, {}, surface.embedded);
            browser.resize(640, 900);
            browser.show();
            processPending();
            expectPlainLabels(browser, surface.name);
            if (const QString shots = qEnvironmentVariable("BREVOLD_SHOT_DIR"); !shots.isEmpty())
                browser.grab().save(QStringLiteral("%1/hostile-%2-%3.png").arg(shots).arg(first).arg(surface.embedded));
            const int lineHeight = browser.fontMetrics().height();
            for (const char* name : some) {
                QLabel* label = labelShowing(browser, shownFileName(QString::fromUtf8(name)));
                ASSERT_NE(label, nullptr) << name << " is not shown as written; shown: " << [&] {
                    QStringList texts;
                    for (QLabel* each : browser.findChildren<QLabel*>())
                        texts << each->text();
                    return texts.join(QStringLiteral(" | ")).toStdString();
                }();
                // Markup taken as such would draw a heading, a picture or nothing at all.
                EXPECT_LT(label->sizeHint().height(), 2 * lineHeight) << name;
                EXPECT_GT(label->sizeHint().width(), 4 * label->fontMetrics().horizontalAdvance(QLatin1Char('a'))) << name;
            }
        }

        StatusMenuInputs inputs;
        inputs.session = tray->session();
        QMenu menu;
        StatusItem::fill(&menu, makeStatusMenu(inputs), [](StatusMenuCommand, const QString&) {});
        QStringList shownInMenu;
        for (QAction* top : menu.actions())
            if (QMenu* sub = top->menu())
                for (QAction* action : sub->actions())
                    if (action->menu())
                        shownInMenu << action->iconText(); // as drawn: "&&" is one '&', a lone '&' marks a key
        for (const char* name : some)
            EXPECT_TRUE(shownInMenu.contains(menuElided(shownFileName(QString::fromUtf8(name)))))
                << name << " is not in the tray submenu as written: "
                << shownInMenu.join(QStringLiteral(" | ")).toStdString();
    }
}

} // namespace
} // namespace brevold::testing
