// The panels as widgets, offscreen: the rows and buttons the browser shows, the sizes it reports,
// and the packing list's build. With BREVOLD_SHOT_DIR set, each state is saved as a PNG.

#include "app/files/ShelfBrowserDismissal.h"
#include "app/files/ShelfFileBrowser.h"
#include "app/shelf/ShelfAppearance.h"
#include "app/files/ShelfPackingListView.h"
#include "app/files/ShelfFilePreviewArea.h"
#include "app/files/ShelfRowActionButton.h"
#include "app/shelf/ControlFocusKeeper.h"
#include "app/shelf/DestructiveActionGuard.h"
#include "app/shelf/KeyboardGuide.h"
#include "app/shelf/ShelfLabel.h"
#include "app/shelf/ShelfToolPalette.h"
#include "core/text/ShownName.h"
#include "platform/clipboard/Pasteboard.h"

#include "../tray/TrayTestSupport.h"
#include "tests/support/ShelfContrast.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFontInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPdfWriter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QThread>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <functional>

namespace brevold::testing {
namespace {

const ::testing::Environment* const qtEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

void shoot(QWidget& widget, const QString& name) {
    const QString folder = qEnvironmentVariable("BREVOLD_SHOT_DIR");
    if (!folder.isEmpty())
        widget.grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

struct FileBrowserView : TrayFixture {
    FakePasteboard pasteboard;
    std::vector<QSizeF> reported;
    ShelfFileBrowser::Callbacks callbacks() {
        ShelfFileBrowser::Callbacks c;
        c.onEmbeddedSizeChange = [this](QSizeF size) { reported.push_back(size); };
        return c;
    }
};

TEST_F(FileBrowserView, ListRowsAndReportedSizes) {
    auto tray = makeModel();
    ShelfFileBrowser empty(*tray, pasteboard, callbacks(), true);
    empty.resize(400, 200);
    empty.show();
    ASSERT_TRUE(processUntil([&] { return !reported.empty(); }));
    EXPECT_EQ(reported.back(), QSizeF(400, 108));
    EXPECT_FALSE(empty.findChild<QPushButton*>(QStringLiteral("shareAll"))->isVisible());
    shoot(empty, QStringLiteral("browser-empty"));

    ::mkdir((dir / "src/other").c_str(), 0700);
    writeFile(dir / "src/other/a.txt", "again");
    ASSERT_FALSE(addFiles(*tray, {source("a.txt", "one"), source("b.txt", "two"), url(dir / "src/other/a.txt")}));
    reported.clear();
    ShelfFileBrowser browser(*tray, pasteboard, callbacks(), true);
    browser.resize(400, 212);
    browser.show();
    ASSERT_TRUE(processUntil([&] { return !reported.empty(); }));
    EXPECT_EQ(reported.back(), QSizeF(400, 212));
    EXPECT_EQ(browser.findChildren<QCheckBox*>().size(), 3);
    EXPECT_EQ(browser.findChildren<QToolButton*>(QStringLiteral("preview")).size(), 3);
    auto* selected = browser.findChild<QPushButton*>(QStringLiteral("shareSelected"));
    EXPECT_FALSE(selected->isEnabled());
    browser.findChildren<QCheckBox*>().front()->click();
    processPending();
    EXPECT_TRUE(selected->isEnabled());
    EXPECT_EQ(browser.findChild<QLabel*>(QStringLiteral("countText"))->text(), QStringLiteral("선택 1개"));
    shoot(browser, QStringLiteral("browser-list"));

    browser.findChildren<QToolButton*>(QStringLiteral("preview")).front()->click();
    ASSERT_TRUE(processUntil([&] { return browser.model().previewLease() != nullptr; }));
    processPending();
    EXPECT_EQ(reported.back(), QSizeF(400, 278));
    shoot(browser, QStringLiteral("browser-preview-text"));
    browser.hide();
    processPending();
    EXPECT_FALSE(browser.model().previewFile()) << "hiding the panel ends the preview";
    EXPECT_TRUE(browser.model().selectedFileIDs().empty());
}

// A long status keeps to its two lines, the buttons stay in the panel under it, and the panel's
// size follows what it shows now, also when the status went while the shelf was hidden (the
// host takes no size then, as the shelf's tool session does).
TEST_F(FileBrowserView, TheStatusKeepsToItsBudgetAndThePanelSizeFollowsIt) {
    auto tray = makeModel();
    ASSERT_FALSE(addFiles(*tray, {source("a.txt"), source("b.txt")}));
    bool hostShown = true;
    std::vector<QSizeF> taken;
    ShelfFileBrowser::Callbacks c;
    c.onEmbeddedSizeChange = [&](QSizeF size) {
        if (hostShown)
            taken.push_back(size);
    };
    ShelfFileBrowser browser(*tray, pasteboard, c, true);
    browser.resize(400, 300);
    browser.show();
    ASSERT_TRUE(processUntil([&] { return !taken.empty(); }));

    auto* status = browser.findChild<QLabel*>(QStringLiteral("statusText"));
    auto* pages = browser.findChild<QStackedWidget*>();
    ASSERT_TRUE(status && pages);
    // Buttons wholly inside the panel's pages, which the host sizes to the reported height.
    auto buttonsInView = [&] {
        for (const char* name : {"addFiles", "shareAll", "shareSelected"}) {
            auto* button = browser.findChild<QPushButton*>(QString::fromLatin1(name));
            if (!button->isVisible())
                continue;
            const QRect in = QRect(button->mapTo(pages, QPoint(0, 0)), button->size());
            if (!pages->rect().contains(in))
                return false;
        }
        return true;
    };
    auto sizeSettled = [&](double height) { return processUntil([&] { return !taken.empty() && taken.back().height() == height; }); };
    // What a panel made afresh reports for the tray as it is now.
    auto freshHeight = [&] {
        std::vector<QSizeF> sizes;
        ShelfFileBrowser::Callbacks fresh;
        fresh.onEmbeddedSizeChange = [&](QSizeF size) { sizes.push_back(size); };
        ShelfFileBrowser other(*tray, pasteboard, fresh, true);
        other.resize(400, 300);
        other.show();
        EXPECT_TRUE(processUntil([&] { return !sizes.empty(); }));
        return sizes.empty() ? 0.0 : sizes.back().height();
    };

    // A failed send names its reason at length.
    const QString longText = QString::fromUtf8("KDE Connect 전송을 완료할 수 없습니다. 기기가 연결되어 있는지, 같은 네트워크에 있는지, "
                                               "KDE Connect 앱이 열려 있는지 확인한 뒤 다시 시도하세요. 파일은 보관함에 그대로 남아 있습니다.");
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const double without = taken.back().height();
        browser.model().setMessage(longText);
        ASSERT_TRUE(status->isVisibleTo(&browser));
        ASSERT_TRUE(processUntil([&] { return taken.back().height() > without; }));
        processPending();
        const int lines = int(status->text().count(QLatin1Char('\n'))) + 1;
        EXPECT_LE(lines, 2) << status->text().toStdString();
        EXPECT_TRUE(status->text().endsWith(QChar(0x2026))) << "a cut status ends in an ellipsis";
        EXPECT_EQ(status->toolTip(), longText) << "the whole text stays in the tool tip";
        EXPECT_LE(status->height(), 2 * status->fontMetrics().lineSpacing() + 1);
        EXPECT_TRUE(buttonsInView());
        shoot(browser, QStringLiteral("browser-long-status-%1").arg(round));

        if (round == 0) {
            // The status goes while the panel shows: the panel is as tall as before.
            browser.model().setMessage(std::nullopt);
            addFiles(*tray, {source("c.txt")});
            EXPECT_FALSE(status->isVisibleTo(&browser));
            EXPECT_TRUE(sizeSettled(freshHeight())) << taken.back().height();
        } else {
            // The status goes while the shelf is hidden: shown again, the panel is not left taller.
            browser.hide();
            hostShown = false;
            browser.model().setMessage(std::nullopt);
            addFiles(*tray, {source("d.txt")});
            processPending();
            hostShown = true;
            browser.show();
            EXPECT_TRUE(sizeSettled(freshHeight())) << "the size reported at showing is the current one: "
                                                    << taken.back().height();
        }
        EXPECT_TRUE(buttonsInView());
    }
}

// Rows made before the panel sits in the dark shelf: their check box, grip and document symbol
// show on it once it does (they were drawn in the desktop's dark text, unseen on black).
TEST_F(FileBrowserView, RowSymbolsAndCheckBoxShowOnTheDarkShelf) {
    auto tray = makeModel();
    ASSERT_FALSE(addFiles(*tray, {source("a.txt", "one")}));
    auto* browser = new ShelfFileBrowser(*tray, pasteboard, callbacks(), true);
    browser->resize(400, 212);
    browser->show();
    ASSERT_TRUE(processUntil([&] { return !reported.empty(); }));
    browser->hide();
    QWidget shelf;
    shelf.setAutoFillBackground(true);
    QPalette black = shelf.palette();
    black.setColor(QPalette::Window, Qt::black);
    shelf.setPalette(black);
    setShelfAppearance(&shelf, ShelfAppearance::darkAqua);
    browser->setParent(&shelf);
    shelf.resize(400, 212);
    browser->show();
    shelf.show();
    processPending();
    QCheckBox* box = browser->findChildren<QCheckBox*>().front();
    QWidget* row = box->parentWidget();
    const QPoint origin = row->mapTo(&shelf, QPoint(0, 0));
    const QImage image = shelf.grab(QRect(origin, QSize(64, row->height()))).toImage();
    int visible = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y).lightnessF() > 0.3) ++visible;
    EXPECT_GT(visible, 75) << "the leading symbols of the row cannot be seen on black";
    shoot(shelf, QStringLiteral("browser-dark-shelf"));
}

// Every button of a panel embedded in the dark shelf is a dark control with light text, never
// the desktop's light default button.
TEST_F(FileBrowserView, EmbeddedPanelButtonsAreDarkOnTheDarkShelf) {
    auto tray = makeModel();
    ASSERT_FALSE(addFiles(*tray, {source("a.txt", "one")}));
    const std::vector<std::pair<const char*, std::function<QWidget*()>>> panels{
        {"file browser", [&] { return new ShelfFileBrowser(*tray, pasteboard, callbacks(), true); }},
        {"packing list", [&] { return new ShelfPackingListView(*tray, pasteboard, true); }},
    };
    for (const auto& [name, make] : panels) {
        SCOPED_TRACE(name);
        QWidget shelf;
        setShelfAppearance(&shelf, ShelfAppearance::darkAqua);
        auto* layout = new QVBoxLayout(&shelf);
        layout->addWidget(make());
        shelf.resize(400, 320);
        shelf.show();
        processPending();
        const QList<QPushButton*> buttons = shelf.findChildren<QPushButton*>();
        ASSERT_FALSE(buttons.isEmpty());
        for (QPushButton* button : buttons) {
            const QPalette palette = button->palette();
            EXPECT_LT(palette.color(QPalette::Active, QPalette::Button).lightnessF(), 0.35) << button->objectName().toStdString();
            EXPECT_GT(palette.color(QPalette::Active, QPalette::ButtonText).lightnessF(), 0.6) << button->objectName().toStdString();
        }
        shoot(shelf, QStringLiteral("dark-shelf-%1").arg(QString::fromLatin1(name).replace(QLatin1Char(' '), QLatin1Char('-'))));
    }
}

// The toolkit buttons of both panels (the KDE Connect buttons, the rows' buttons, the checklist's
// buttons) read on the shelf in every appearance; disabled ones too, at 3:1 at least.
TEST_F(FileBrowserView, ToolkitWidgetsReadOnTheShelfInEveryAppearance) {
    auto tray = makeModel();
    ASSERT_FALSE(addFiles(*tray, {source("a.txt", "one")}));
    for (const ShelfAppearance appearance : {ShelfAppearance::aqua, ShelfAppearance::darkAqua,
                                             ShelfAppearance::highContrastAqua, ShelfAppearance::highContrastDarkAqua}) {
        SCOPED_TRACE(int(appearance));
        QWidget shelf;
        setShelfAppearance(&shelf, appearance);
        auto* layout = new QVBoxLayout(&shelf);
        auto* browser = new ShelfFileBrowser(*tray, pasteboard, callbacks(), true);
        layout->addWidget(browser);
        layout->addWidget(new ShelfPackingListView(*tray, pasteboard, true));
        shelf.resize(400, 560);
        shelf.show();
        processPending();
        auto* selected = browser->findChild<QPushButton*>(QStringLiteral("shareSelected"));
        ASSERT_NE(selected, nullptr);
        ASSERT_FALSE(selected->isEnabled()) << "nothing is selected";
        EXPECT_GE(test::expectToolkitContrast(&shelf, appearance, "file browser and checklist"), 5);
        // The add button's symbol is drawn in its text colour, not the desktop's.
        auto* add = browser->findChild<QPushButton*>(QStringLiteral("addFiles"));
        ASSERT_NE(add, nullptr);
        const QImage symbol = add->icon().pixmap(12, 12).toImage().convertToFormat(QImage::Format_ARGB32);
        QColor ink(Qt::transparent);
        for (int y = 0; y < symbol.height(); ++y)
            for (int x = 0; x < symbol.width(); ++x)
                if (symbol.pixelColor(x, y).alpha() > ink.alpha())
                    ink = symbol.pixelColor(x, y);
        for (const QColor& surface : test::shelfSurfaces(appearance))
            EXPECT_GE(test::contrastRatio(ink, add->palette().color(QPalette::Button), surface), 3.0)
                << "the add symbol " << ink.name(QColor::HexArgb).toStdString();
        shoot(shelf, QStringLiteral("toolkit-appearance-%1").arg(int(appearance)));
    }
}

TEST_F(FileBrowserView, DismissalWatcherFollowsTheWindowOrItsOwnPopover) {
    int closes = 0;
    // Embedded: leaving the window closes, unless the view is back in a window within the turn.
    QWidget window;
    QWidget other;
    auto* watcher = new ShelfBrowserDismissal(true, &window);
    watcher->setOnClose([&] { ++closes; });
    window.show();
    other.show();
    processPending();
    window.hide();
    window.show();
    processPending();
    EXPECT_EQ(closes, 0) << "hidden and shown again in one turn";
    watcher->setParent(&other);
    watcher->show();
    processPending();
    EXPECT_EQ(closes, 0) << "moved to another window in one turn";
    other.hide();
    processPending();
    EXPECT_EQ(closes, 1);
    other.hide();
    processPending();
    EXPECT_EQ(closes, 1) << "another close needs a new attachment first";
    other.show();
    processPending();
    other.hide();
    processPending();
    EXPECT_EQ(closes, 2);

    // In a popover: only the popover holding the watcher counts, whatever else closes.
    int popoverCloses = 0;
    QWidget own(nullptr, Qt::Popup);
    QWidget foreign(nullptr, Qt::Popup);
    auto* inner = new QWidget(&own);
    auto* popoverWatcher = new ShelfBrowserDismissal(false, inner);
    popoverWatcher->setOnClose([&] { ++popoverCloses; });
    foreign.show();
    processPending();
    foreign.hide();
    processPending();
    own.show();
    processPending();
    EXPECT_EQ(popoverCloses, 0);
    own.hide();
    processPending();
    EXPECT_EQ(popoverCloses, 1);
}

TEST_F(FileBrowserView, PopoverModeLayoutAndReset) {
    auto tray = makeModel();
    struct Case {
        int files;
        int listHeight; // 0: the empty text instead
    } cases[] = {{0, 0}, {3, 117}, {7, 234}};
    int added = 0;
    for (const Case& c : cases) {
        std::vector<QUrl> more;
        for (; added < c.files; ++added)
            more.push_back(source("f" + std::to_string(added) + ".txt", "x"));
        if (!more.empty()) {
            ASSERT_FALSE(addFiles(*tray, more));
        }
        QWidget popover(nullptr, Qt::Popup);
        auto* layout = new QVBoxLayout(&popover);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* browser = new ShelfFileBrowser(*tray, pasteboard, callbacks(), false, &popover);
        layout->addWidget(browser);
        popover.show();
        processPending();
        EXPECT_EQ(browser->width(), 410) << c.files;
        EXPECT_EQ(browser->findChild<QLabel*>(QStringLiteral("browserTitle"))->text(), QStringLiteral("파일 보관함"));
        EXPECT_TRUE(browser->findChild<QPushButton*>(QStringLiteral("shareAll"))->isVisible()) << c.files;
        auto* scroll = browser->findChild<QScrollArea*>();
        EXPECT_EQ(scroll->isVisible(), c.files > 0);
        if (c.files > 0) {
            EXPECT_EQ(scroll->height(), c.listHeight) << c.files;
        }
        EXPECT_TRUE(reported.empty()) << "a popover reports no panel size";
        shoot(popover, QStringLiteral("browser-popover-%1").arg(c.files));
        if (c.files == 0)
            continue;

        // Closing the popover ends the preview and the selection; the message stays.
        browser->model().setSelected(tray->session()->files.front().id, true);
        browser->model().openPreview(tray->session()->files.front());
        ASSERT_TRUE(processUntil([&] { return browser->model().previewLease() != nullptr; }));
        processPending();
        shoot(popover, QStringLiteral("browser-popover-preview"));
        browser->model().setMessage(QStringLiteral("kept"));
        popover.hide();
        processPending();
        EXPECT_FALSE(browser->model().previewFile());
        EXPECT_TRUE(browser->model().selectedFileIDs().empty());
        EXPECT_EQ(browser->model().message(), QStringLiteral("kept"));

        // Not presented: nothing shown, and the change resets the browser.
        popover.show();
        browser->model().setSelected(tray->session()->files.front().id, true);
        browser->setPresented(false);
        processPending();
        EXPECT_TRUE(browser->model().selectedFileIDs().empty());
        EXPECT_FALSE(scroll->isVisible());
        browser->setPresented(true);
        processPending();
        EXPECT_TRUE(scroll->isVisible());
    }
}

TEST_F(FileBrowserView, PackingListPanel) {
    auto tray = makeModel();
    ASSERT_FALSE(addFiles(*tray, {source("a.txt", "12345"), source("notes", "x")}));
    ShelfPackingListView view(*tray, pasteboard, false);
    view.show();
    processPending();
    shoot(view, QStringLiteral("packing-list-empty"));
    auto* generate = view.findChild<QPushButton*>(QStringLiteral("generate"));
    EXPECT_EQ(generate->text(), QStringLiteral("체크리스트 만들기"));
    generate->click();
    ASSERT_TRUE(processUntil([&] { return view.model().report().has_value(); }));
    processPending();
    EXPECT_EQ(generate->text(), QStringLiteral("다시 만들기"));
    view.findChild<QPushButton*>(QStringLiteral("copyMarkdown"))->click();
    EXPECT_TRUE(pasteboard.contents.startsWith(QStringLiteral("# 보관함 체크리스트\n\n파일 2개 · 총 크기 ")));
    shoot(view, QStringLiteral("packing-list-report"));

    // A file added later: the report is stale until built again, then its rows are the new ones.
    ASSERT_FALSE(addFiles(*tray, {source("later.md", "x")}));
    processPending();
    EXPECT_TRUE(view.findChild<QLabel*>(QStringLiteral("staleNotice"))->isVisible());
    generate->click();
    ASSERT_TRUE(processUntil([&] { return view.model().report() && view.model().report()->entries().size() == 3; }));
    processPending();
    QStringList shown;
    for (QWidget* row : view.findChildren<QWidget*>(QStringLiteral("packingRow")))
        shown << row->toolTip();
    shown.sort();
    EXPECT_EQ(shown, (QStringList{QStringLiteral("a.txt"), QStringLiteral("later.md"), QStringLiteral("notes")}));
}

// A file name with invisible characters shows in one form in the browser's row and the checklist's
// row: a line break as ⏎, every other control character and every bidirectional control as �, each
// mark drawn by a font the shelf uses (the U+2400 pictures that rows showed before are in no
// installed font). Joiners and tags stay: they hold an emoji family, a Persian word, a flag
// together. The row's check box and buttons are named with the shown form, never a raw control.
TEST_F(FileBrowserView, AFileNameShowsInOneFormWithGlyphsTheShelfFontsHave) {
    const struct {
        const char* what;
        QString name, shown;
    } cases[] = {
        {"plain", QStringLiteral("report 1.pdf"), QStringLiteral("report 1.pdf")},
        {"Korean", QStringLiteral("한글 이름.hwp"), QStringLiteral("한글 이름.hwp")},
        {"line feed", QStringLiteral("two\nlines.txt"), QStringLiteral("two⏎lines.txt")},
        {"CR LF", QStringLiteral("a\r\nb"), QStringLiteral("a⏎⏎b")},
        {"tab, escape, DEL", QStringLiteral("t\tt\x1b" "e\x7f"), QStringLiteral("t\uFFFDt\uFFFDe\uFFFD")},
        {"C1: NEL and CSI", QStringLiteral("n\u0085c\u009B"), QStringLiteral("n⏎c\uFFFD")},
        {"line and paragraph separators", QStringLiteral("l\u2028p\u2029"), QStringLiteral("l⏎p⏎")},
        {"bidi override", QStringLiteral("invoice\u202Efdp.exe"), QStringLiteral("invoice\uFFFDfdp.exe")},
        {"bidi isolate and mark", QStringLiteral("\u2067x\u2069\u200F"), QStringLiteral("\uFFFDx\uFFFD\uFFFD")},
        {"Arabic letter mark", QStringLiteral("a\u061Cb"), QStringLiteral("a\uFFFDb")},
        {"emoji family (zero-width joiners)", QString::fromUcs4(U"family \U0001F468\u200D\U0001F469\u200D\U0001F467.png"),
         QString::fromUcs4(U"family \U0001F468\u200D\U0001F469\u200D\U0001F467.png")},
        {"zero-width non-joiner", QStringLiteral("\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645.txt"),
         QStringLiteral("\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645.txt")},
        {"word joiner", QStringLiteral("no\u2060break.txt"), QStringLiteral("no\u2060break.txt")},
        {"flag of tags, zero-width space", QString::fromUcs4(U"\U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F z\u200Bw"),
         QString::fromUcs4(U"\U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F z\u200Bw")},
    };
    auto tray = makeModel();
    std::vector<QUrl> sources;
    for (const auto& c : cases)
        sources.push_back(source(c.name.toStdString(), "x"));
    ASSERT_FALSE(addFiles(*tray, sources));

    QWidget shelf;
    setShelfAppearance(&shelf, ShelfAppearance::darkAqua);
    auto* layout = new QVBoxLayout(&shelf);
    auto* browser = new ShelfFileBrowser(*tray, pasteboard, callbacks(), false);
    layout->addWidget(browser);
    auto* checklist = new ShelfPackingListView(*tray, pasteboard, true);
    layout->addWidget(checklist);
    shelf.resize(720, 900);
    shelf.show();
    processPending();
    checklist->findChild<QPushButton*>(QStringLiteral("generate"))->click();
    ASSERT_TRUE(processUntil([&] { return checklist->model().report().has_value(); }));
    processPending();
    // Rows are made as they scroll into view.
    for (QWidget* panel : {static_cast<QWidget*>(browser), static_cast<QWidget*>(checklist)}) {
        QScrollBar* scroll = panel->findChild<QScrollArea*>()->verticalScrollBar();
        scroll->setValue(scroll->maximum());
        processPending();
    }
    QStringList browserNames;
    for (QLabel* label : browser->findChildren<QLabel*>())
        browserNames << label->text();
    QStringList checklistNames;
    for (QWidget* row : checklist->findChildren<QWidget*>(QStringLiteral("packingRow")))
        for (QLabel* label : row->findChildren<QLabel*>())
            checklistNames << label->text();

    QStringList rowNames;
    for (QCheckBox* box : browser->findChildren<QCheckBox*>())
        rowNames << box->accessibleName();
    QStringList removeNames;
    for (QToolButton* remove : browser->findChildren<QToolButton*>(QStringLiteral("remove")))
        removeNames << remove->accessibleName();

    const QList<QFont> fonts{shelfFont(13), QApplication::font(), browser->font(), checklist->font()};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(shownFileName(c.name), c.shown);
        EXPECT_TRUE(browserNames.contains(c.shown)) << browserNames.join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(checklistNames.contains(c.shown)) << checklistNames.join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(rowNames.contains(c.shown)) << rowNames.join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(removeNames.contains(c.shown + QStringLiteral(" 보관함에서 제거")))
            << removeNames.join(QLatin1Char('|')).toStdString();
        for (const QFont& font : fonts) {
            const QFontMetrics metrics(font);
            for (const char32_t scalar : c.shown.toUcs4()) {
                if (scalar == kShownLineBreak || scalar == kShownControl) {
                    EXPECT_TRUE(metrics.inFontUcs4(scalar))
                        << "U+" << QString::number(uint(scalar), 16).toUpper().toStdString() << " is in no font of "
                        << font.families().join(QLatin1Char(',')).toStdString();
                }
            }
        }
    }
    shoot(shelf, QStringLiteral("names-in-one-form"));
}

// The preview card's line under a file's name (size and kind) reads on the dark shelf: at least
// 4.5:1 against the card, where the palette's placeholder colour gave about 2:1.
TEST_F(FileBrowserView, PreviewDetailLineReadsOnTheDarkShelf) {
    auto luminance = [](const QColor& c) {
        auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    QWidget shelf;
    shelf.setAutoFillBackground(true);
    QPalette black = shelf.palette();
    black.setColor(QPalette::Window, Qt::black);
    shelf.setPalette(black);
    setShelfAppearance(&shelf, ShelfAppearance::darkAqua);
    auto* area = new ShelfFilePreviewArea(&shelf);
    applyShelfPalette(&shelf);
    area->setGeometry(0, 0, 400, 200);
    auto lease = std::make_shared<ShelfPreviewLease>();
    lease->preview.kind = FilePreviewContent::Kind::other;
    lease->preview.mimeName = QStringLiteral("PDF document");
    lease->preview.byteSize = 4096;
    area->show(lease, QStringLiteral("report.pdf"));
    shelf.resize(400, 200);
    shelf.show();
    processPending();
    // The detail line sits 20 px under the name, below the 48 px symbol (inside the card's
    // border, which is lighter).
    const QImage image = shelf.grab(QRect(60, 107, 280, 20)).toImage();
    const QColor background = image.pixelColor(2, 10);
    double brightest = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            brightest = std::max(brightest, luminance(image.pixelColor(x, y)));
    const double contrast = (brightest + 0.05) / (luminance(background) + 0.05);
    EXPECT_GE(contrast, 4.5);
    shoot(shelf, QStringLiteral("preview-detail-dark-shelf"));
}

// Every button of the file browser gets the width its title needs, inside the panel, in both
// languages: the long English share titles once squeezed to be cut at both ends. Where the row
// is too narrow the share buttons take a line of their own, and the panel reports the height.
TEST_F(FileBrowserView, ButtonTitlesShowWholeInBothLanguages) {
    for (const BVLanguage language : {BVLanguage::korean, BVLanguage::english}) {
        setLanguage(language);
        auto tray = makeModel();
        ASSERT_FALSE(addFiles(*tray, {source("a.txt", "one"), source("b.txt", "two")}));
        for (const int width : {400, 320}) {
            SCOPED_TRACE(::testing::Message() << language.rawValue().toStdString() << " " << width);
            reported.clear();
            // The shelf gives the panel its width, whatever its contents ask for.
            ShelfFileBrowser browser(*tray, pasteboard, callbacks(), true);
            browser.setFixedWidth(width);
            browser.resize(width, 240);
            browser.show();
            ASSERT_TRUE(processUntil([&] { return !reported.empty(); }));
            browser.resize(width, int(reported.back().height()));
            processPending();
            auto* shareAll = browser.findChild<QPushButton*>(QStringLiteral("shareAll"));
            ASSERT_TRUE(shareAll->isVisible());
            for (QPushButton* button : browser.findChildren<QPushButton*>()) {
                if (!button->isVisible())
                    continue;
                SCOPED_TRACE(button->text().toStdString());
                EXPECT_GE(button->width(), button->sizeHint().width());
                const QRect place(button->mapTo(&browser, QPoint(0, 0)), button->size());
                EXPECT_TRUE(browser.rect().contains(place));
            }
            shoot(browser, QStringLiteral("browser-buttons-%1-%2").arg(language.rawValue()).arg(width));
        }
    }
}

// In English as in Korean, both panels draw every label and button in the shelf's face (the drop
// card's), not the toolkit's default face beside it.
TEST_F(FileBrowserView, PanelsDrawInTheShelfsFaceInBothLanguages) {
    const QString shelfFace = QFontInfo(shelfFont(13)).family();
    for (const BVLanguage language : {BVLanguage::english, BVLanguage::korean}) {
        SCOPED_TRACE(language.rawValue().toStdString());
        setLanguage(language);
        auto tray = makeModel();
        ASSERT_FALSE(addFiles(*tray, {source("a.txt", "one"), source("b.txt", "two")}));
        QWidget shelf;
        setShelfAppearance(&shelf, ShelfAppearance::darkAqua);
        auto* layout = new QVBoxLayout(&shelf);
        layout->addWidget(new ShelfFileBrowser(*tray, pasteboard, callbacks(), true));
        layout->addWidget(new ShelfPackingListView(*tray, pasteboard, true));
        shelf.resize(420, 700);
        shelf.show();
        processPending();
        int checked = 0;
        for (QWidget* widget : shelf.findChildren<QWidget*>()) {
            if (!widget->isVisible() || !(qobject_cast<QLabel*>(widget) || qobject_cast<QAbstractButton*>(widget)))
                continue;
            ++checked;
            EXPECT_EQ(QFontInfo(widget->font()).family(), shelfFace)
                << widget->metaObject()->className() << " '" << widget->objectName().toStdString() << "'";
        }
        EXPECT_GT(checked, 10);
        shoot(shelf, QStringLiteral("panels-face-%1").arg(language.rawValue()));
    }
}

TEST_F(FileBrowserView, PreviewKindsByContent) {
    const std::string pdf = dir / "page.bin";
    {
        QPdfWriter writer(QString::fromStdString(pdf));
        QPainter painter(&writer);
        painter.fillRect(QRect(0, 0, 2000, 2000), Qt::blue);
    }
    const FilePreviewContent page = FilePreview::load(pdf, QSize(388, 192));
    EXPECT_EQ(page.kind, FilePreviewContent::Kind::pdf);
    ASSERT_FALSE(page.image.isNull());
    EXPECT_LE(page.image.height(), 192);

    writeFile(dir / "bad.txt", std::string("ok \xff\xfe end"));
    const FilePreviewContent text = FilePreview::load(dir / "bad.txt", QSize(388, 192));
    EXPECT_EQ(text.kind, FilePreviewContent::Kind::text);
    EXPECT_EQ(text.text, QStringLiteral("ok \uFFFD\uFFFD end"));

    // An image that does not decode falls back to the file's name, size and kind.
    writeFile(dir / "huge.png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(64, '\0'));
    EXPECT_EQ(FilePreview::load(dir / "huge.png", QSize(388, 192)).kind, FilePreviewContent::Kind::other);
}

// A key pressed and let go on `widget`; the release goes where the keyboard is by then, as the
// window system sends it.
void pressKey(QWidget* widget, int key) {
    ASSERT_NE(widget, nullptr);
    QPointer<QWidget> pressed(widget);
    QWidget* window = widget->window();
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, QStringLiteral(" "));
    QApplication::sendEvent(widget, &down);
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, QStringLiteral(" "));
    QWidget* now = pressed && pressed->hasFocus() ? pressed.data() : window->focusWidget();
    QApplication::sendEvent(now ? now : window, &up);
}

// Space on a row's copy button, then Space again while the copy is made: the keyboard stays on the
// copy button, which ignores the second press, and the tray keeps every file. The copy's result
// comes back by a queued call, so both presses land while it is being made.
TEST_F(FileBrowserView, ASecondPressWhileCopyingRemovesNothing) {
    auto tray = makeModel();
    ASSERT_FALSE(addFiles(*tray, {source("a.txt", "one"), source("b.txt", "two")}));
    ShelfFileBrowser browser(*tray, pasteboard, callbacks(), false);
    browser.show();
    browser.activateWindow();
    ASSERT_TRUE(processUntil([&] { return browser.isActiveWindow(); }));
    QToolButton* copy = browser.findChildren<QToolButton*>(QStringLiteral("copyForFinder")).front();
    copy->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(browser.window()->focusWidget(), copy);

    for (const int key : {Qt::Key_Space, Qt::Key_Return}) {
        SCOPED_TRACE(key);
        pressKey(copy, Qt::Key_Space);
        ASSERT_TRUE(browser.model().copyingForFinder());
        EXPECT_EQ(browser.window()->focusWidget(), copy) << "the busy copy button handed the keyboard on";
        pressKey(browser.window()->focusWidget(), key);
        EXPECT_EQ(tray->session()->files.size(), 2u) << "the second press removed a file";
        ASSERT_TRUE(processUntil([&] { return !browser.model().copyingForFinder(); }));
        processPending();
        EXPECT_TRUE(copy->isEnabled());
        EXPECT_EQ(browser.window()->focusWidget(), copy);
    }
    EXPECT_EQ(tray->session()->files.size(), 2u);
}

// A full tray: 40 files, among them names a user meets (Korean, an emoji family, a name of 200
// bytes, a line break, a bidi override, a leading dot, spaces only around the extension).
std::vector<QUrl> fullTray(FileBrowserView& fixture) {
    std::vector<std::string> names;
    for (int i = 1; i <= 40; ++i)
        names.push_back((i < 10 ? "file 0" : "file ") + std::to_string(i) + ".txt");
    names[2] = "보고서 최종본 (수정).hwp";
    names[5] = "family \xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7.png";
    names[7] = std::string(190, 'n') + " long.pdf";
    names[11] = "two\nlines.txt";
    names[13] = "invoice\xE2\x80\xAE" "fdp.exe";
    names[17] = ".hidden";
    names[19] = "  spaced  .md";
    std::vector<QUrl> urls;
    for (const std::string& name : names)
        urls.push_back(fixture.source(name, name));
    return urls;
}

// The check box or button Tab stops at, by what a screen reader says.
QString stopName(QWidget* widget) {
    if (!widget)
        return QStringLiteral("<none>");
    if (!widget->accessibleName().isEmpty())
        return widget->accessibleName();
    if (auto* button = qobject_cast<QAbstractButton*>(widget))
        return button->text();
    return QString();
}

// Whether every row slot the list's viewport shows has its row made and shown (no empty band).
bool viewportFilled(ShelfFileBrowser& browser) {
    auto* area = browser.findChild<QScrollArea*>();
    QWidget* viewport = area->viewport();
    for (int y = 2; y < viewport->height(); y += 8) {
        QWidget* at = viewport->childAt(viewport->width() / 2, y);
        if (!at || at == area->widget())
            return false;
    }
    return true;
}

// In the shelf (40 files), Tab walks the rows in reading order from the first row's check box (no
// unnamed stop for the list around them), every stop named, and reaches the buttons under the list
// only after the last row. Tab scrolls the list; at the 9th row's "보관함에서 제거" a Return (or
// Space) removes that one file even when pressed twice in the same moment, the list keeps its place
// and shows its rows, and the keyboard stands on the next row's check box, which removes nothing;
// the next Tab goes on along that row.
TEST_F(FileBrowserView, RemovingByKeyboardKeepsThePlaceAndRemovesOneFile) {
    ControlFocusKeeper::install();
    KeyboardGuide::install();
    auto tray = makeModel();
    ASSERT_FALSE(addFiles(*tray, fullTray(*this)));
    ASSERT_EQ(tray->session()->files.size(), 40u);
    ShelfFileBrowser browser(*tray, pasteboard, callbacks(), true);
    browser.resize(400, 212);
    browser.show();
    browser.activateWindow();
    ASSERT_TRUE(processUntil([&] { return browser.isActiveWindow() && !reported.empty(); }));

    for (const int key : {Qt::Key_Return, Qt::Key_Space}) {
        SCOPED_TRACE(key == Qt::Key_Return ? "Return" : "Space");
        const std::vector<SessionFile> files = tray->session()->files;
        browser.findChild<QScrollArea*>()->verticalScrollBar()->setValue(0);
        browser.setFocus(Qt::OtherFocusReason);
        QWidget* window = browser.window();
        // Row by row: the check box named by its file, then its four buttons.
        QWidget* stop = nullptr;
        for (std::size_t row = 0; row < 9; ++row) {
            const QString shown = shownFileName(files[row].name);
            const QStringList expected{shown, shown + QStringLiteral(" 미리보기"), shown + QStringLiteral(" 파일 관리자에서 보기"),
                                       shown + QStringLiteral(" 파일 사본 복사"), shown + QStringLiteral(" 보관함에서 제거")};
            for (const QString& name : expected) {
                pressKey(window->focusWidget() ? window->focusWidget() : window, Qt::Key_Tab);
                processPending();
                stop = window->focusWidget();
                ASSERT_EQ(stopName(stop), name) << "row " << row;
                ASSERT_TRUE(stop->isVisible());
            }
        }
        // Tab brought the row into view.
        auto* area = browser.findChild<QScrollArea*>();
        const QRect inView(stop->mapTo(area->viewport(), QPoint(0, 0)), stop->size());
        EXPECT_TRUE(area->viewport()->rect().contains(inView)) << "the 9th row is not scrolled into view";
        const int scrolled = area->verticalScrollBar()->value();
        EXPECT_GT(scrolled, 0);

        // Two presses in the same moment.
        pressKey(stop, key);
        pressKey(window->focusWidget() ? window->focusWidget() : window, key);
        processPending();
        ASSERT_EQ(tray->session()->files.size(), files.size() - 1) << "the second press removed again";
        EXPECT_EQ(tray->session()->files[8].id, files[9].id) << "the 9th file was not the one removed";
        QWidget* now = window->focusWidget();
        ASSERT_NE(now, nullptr) << "no control has the keyboard";
        EXPECT_TRUE(qobject_cast<QCheckBox*>(now)) << now->metaObject()->className();
        EXPECT_EQ(stopName(now), shownFileName(files[9].name));
        EXPECT_FALSE(ControlFocusKeeper::isDestructive(now));
        EXPECT_FALSE(qobject_cast<QCheckBox*>(now)->isChecked()) << "the second press ticked the next row";
        EXPECT_TRUE(viewportFilled(browser)) << "rows missing in the list's view";
        EXPECT_GE(area->verticalScrollBar()->value(), scrolled - 40) << "the list jumped back to its top";
        const QRect nowInView(now->mapTo(area->viewport(), QPoint(0, 0)), now->size());
        EXPECT_TRUE(area->viewport()->rect().contains(nowInView));
        shoot(browser, QStringLiteral("browser-after-keyboard-removal"));

        // Once the moment is over the keyboard goes on along the row.
        QThread::msleep(DestructiveActionGuard::momentMs + 50);
        pressKey(now, Qt::Key_Tab);
        EXPECT_EQ(stopName(window->focusWidget()), shownFileName(files[9].name) + QStringLiteral(" 미리보기"));
    }
}

// Shift+Tab from "파일 담기…" under a list whose later rows are not made yet (they are made as the
// list scrolls to them): the keyboard goes to the last row, in view, and on back from there row
// by row, as Tab goes forwards; it skips no row.
TEST_F(FileBrowserView, ShiftTabFromTheAddButtonReachesTheLastRow) {
    ControlFocusKeeper::install();
    KeyboardGuide::install();
    auto tray = makeModel();
    ASSERT_FALSE(addFiles(*tray, fullTray(*this)));
    const std::vector<SessionFile> files = tray->session()->files;
    ASSERT_EQ(files.size(), 40u);
    ShelfFileBrowser browser(*tray, pasteboard, callbacks(), true);
    browser.resize(400, 212);
    browser.show();
    browser.activateWindow();
    ASSERT_TRUE(processUntil([&] { return browser.isActiveWindow() && !reported.empty(); }));
    ASSERT_LT(browser.findChildren<QCheckBox*>().size(), 40) << "every row is made at once: nothing to check";
    auto* add = browser.findChild<QPushButton*>(QStringLiteral("addFiles"));
    add->setFocus(Qt::TabFocusReason);
    QWidget* window = browser.window();
    const QString last = shownFileName(files[39].name);
    const QString before = shownFileName(files[38].name);
    const QStringList expected{last + QStringLiteral(" 보관함에서 제거"), last + QStringLiteral(" 파일 사본 복사"),
                               last + QStringLiteral(" 파일 관리자에서 보기"), last + QStringLiteral(" 미리보기"), last,
                               before + QStringLiteral(" 보관함에서 제거")};
    auto* area = browser.findChild<QScrollArea*>();
    for (const QString& name : expected) {
        pressKey(window->focusWidget(), Qt::Key_Backtab);
        processPending();
        QWidget* stop = window->focusWidget();
        ASSERT_EQ(stopName(stop), name);
        const QRect inView(stop->mapTo(area->viewport(), QPoint(0, 0)), stop->size());
        EXPECT_TRUE(area->viewport()->rect().contains(inView)) << name.toStdString() << " is out of view";
    }
    // And forwards again, through the last row, to the add button.
    for (int i = 0; i < 6; ++i)
        pressKey(window->focusWidget(), Qt::Key_Tab);
    processPending();
    EXPECT_EQ(window->focusWidget(), add);
}

// The last file removed by keyboard leaves the keyboard on "파일 담기…", and the moment's second
// press does not open the file chooser.
TEST_F(FileBrowserView, RemovingTheLastFileByKeyboardLeavesTheAddButton) {
    ControlFocusKeeper::install();
    KeyboardGuide::install();
    auto tray = makeModel();
    ASSERT_FALSE(addFiles(*tray, {source("only.txt", "one")}));
    int chosen = 0;
    ShelfFileBrowser::Callbacks c = callbacks();
    c.chooseFiles = [&] { ++chosen; };
    ShelfFileBrowser browser(*tray, pasteboard, c, true);
    browser.resize(400, 212);
    browser.show();
    browser.activateWindow();
    ASSERT_TRUE(processUntil([&] { return browser.isActiveWindow(); }));
    QToolButton* remove = browser.findChild<QToolButton*>(QStringLiteral("remove"));
    remove->setFocus(Qt::TabFocusReason);
    pressKey(remove, Qt::Key_Return);
    pressKey(browser.window()->focusWidget(), Qt::Key_Return);
    processPending();
    EXPECT_TRUE(tray->session()->files.empty());
    EXPECT_EQ(browser.window()->focusWidget(), browser.findChild<QPushButton*>(QStringLiteral("addFiles")));
    EXPECT_EQ(chosen, 0) << "the second Return opened the file chooser";
}

// The rows' buttons show the keyboard as a ring of the shelf's focus colour, at 3:1 at least
// against the colours beside it, in every appearance; measured on the pixels the focus changes
// (the style's focus fill gave about 1.2:1 on the dark shelf).
TEST_F(FileBrowserView, RowButtonsShowFocusAsARingThatReads) {
    auto tray = makeModel();
    ASSERT_FALSE(addFiles(*tray, {source("a.txt", "one")}));
    for (const ShelfAppearance appearance : {ShelfAppearance::aqua, ShelfAppearance::darkAqua,
                                             ShelfAppearance::highContrastAqua, ShelfAppearance::highContrastDarkAqua}) {
        for (const QColor surface : brevold::test::shelfSurfaces(appearance)) {
            SCOPED_TRACE(QStringLiteral("appearance %1 on %2").arg(int(appearance)).arg(surface.name()).toStdString());
            QWidget shelf;
            shelf.setAutoFillBackground(true);
            QPalette palette = shelf.palette();
            palette.setColor(QPalette::Window, surface);
            shelf.setPalette(palette);
            setShelfAppearance(&shelf, appearance);
            auto* layout = new QVBoxLayout(&shelf);
            auto* browser = new ShelfFileBrowser(*tray, pasteboard, callbacks(), true);
            layout->addWidget(browser);
            shelf.resize(400, 212);
            shelf.show();
            shelf.activateWindow();
            ASSERT_TRUE(processUntil([&] { return shelf.isActiveWindow(); }));
            for (const char* name : {"preview", "reveal", "copyForFinder", "remove"}) {
                SCOPED_TRACE(name);
                auto* button = browser->findChild<ShelfRowActionButton*>(QString::fromLatin1(name));
                ASSERT_NE(button, nullptr);
                browser->setFocus();
                processPending();
                const QRect place(button->mapTo(&shelf, QPoint(0, 0)), button->size());
                const QImage without = shelf.grab(place).toImage();
                button->setFocus(Qt::TabFocusReason);
                processPending();
                ASSERT_TRUE(button->showsFocusRing());
                const QImage with = shelf.grab(place).toImage();
                ASSERT_EQ(with.size(), without.size());
                int changed = 0;
                int reads = 0;
                for (int y = 0; y < with.height(); ++y)
                    for (int x = 0; x < with.width(); ++x) {
                        const QColor ring = with.pixelColor(x, y);
                        const QColor beside = without.pixelColor(x, y);
                        if (ring == beside)
                            continue;
                        ++changed;
                        if (brevold::test::contrastRatio(ring, Qt::transparent, beside) >= 3.0)
                            ++reads;
                    }
                EXPECT_GE(changed, 60) << "the focus changes too few pixels to be seen";
                EXPECT_GE(reads, changed * 4 / 5) << reads << " of " << changed << " ring pixels reach 3:1";
            }
            if (appearance == ShelfAppearance::darkAqua && surface == QColor(Qt::black))
                shoot(shelf, QStringLiteral("row-button-ring-dark"));
        }
    }
}

} // namespace
} // namespace brevold::testing
