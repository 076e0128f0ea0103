// The window's frame: its sidebar icons, main menu and saved frame.

#include "SettingsWindowFixture.h"

#include "app/shelf/ShelfSymbols.h"

#include <QAbstractScrollArea>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

namespace brevold {
namespace {

using settings_test::WindowFixture;

// The pixels of `name` drawn in red into a 24 x 24 image that have any colour.
int paintedPixels(const QString& name) {
    QImage image(24, 24, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        paintShelfSymbol(painter, name, QRectF(0, 0, 24, 24), Qt::red, ShelfSymbolWeight::semibold);
    }
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += image.pixelColor(x, y).alpha() > 128 ? 1 : 0;
    return count;
}

// Every symbol the window shows is one of the app's own glyphs: it draws on a desktop without
// any icon theme, where a theme-only symbol would leave its tile blank.
TEST(SettingsFrame, EverySymbolOfTheWindowDrawsWithoutAnIconTheme) {
    settings_test::app();
    const QString theme = QIcon::themeName();
    QIcon::setThemeName(QStringLiteral("no-such-theme"));
    QStringList names;
    for (HostSettingsPane pane : HostSettingsPane::allCases())
        names << pane.symbolName();
    names << QStringLiteral("list.bullet.clipboard") << QStringLiteral("map") << QStringLiteral("photo")
          << QStringLiteral("exclamationmark.triangle");
    for (const QString& name : names)
        EXPECT_GT(paintedPixels(name), 12) << name.toStdString();
    QIcon::setThemeName(theme);
}

// Each sidebar row carries its pane's icon: a tile of the tint with the white symbol on it; the
// detail column carries the selected pane's title.
TEST(SettingsFrame, SidebarRowsShowTheirTintedIcons) {
    WindowFixture f;
    QListView* sidebar = f.window->sidebar();
    EXPECT_EQ(sidebar->accessibleName(), QStringLiteral("설정 항목"));
    EXPECT_EQ(sidebar->iconSize(), QSize(23, 23));
    for (int row = 0; row < sidebar->model()->rowCount(); ++row) {
        const QIcon icon = sidebar->model()->index(row, 0).data(Qt::DecorationRole).value<QIcon>();
        const QImage tile = icon.pixmap(QSize(23, 23), 1.0).toImage();
        ASSERT_FALSE(tile.isNull()) << row;
        // The corner lies outside the rounded tile; the edge middle is the tint; some pixel
        // near the centre is the white symbol.
        EXPECT_EQ(tile.pixelColor(0, 0).alpha(), 0) << row;
        const QColor edge = tile.pixelColor(1, 11);
        EXPECT_EQ(edge.alpha(), 255) << row;
        EXPECT_LT(std::min({edge.red(), edge.green(), edge.blue()}), 200) << row;
        bool white = false;
        for (int y = 6; y < 17 && !white; ++y)
            for (int x = 6; x < 17 && !white; ++x) {
                const QColor c = tile.pixelColor(x, y);
                white = c.red() > 235 && c.green() > 235 && c.blue() > 235;
            }
        EXPECT_TRUE(white) << row;
    }
    // The detail column is titled with the selected pane.
    auto* title = f.window->findChild<QLabel*>(QStringLiteral("paneTitle"));
    ASSERT_NE(title, nullptr);
    for (HostSettingsPane pane : {HostSettingsPane::usage, HostSettingsPane::about}) {
        f.selection.setPane(pane);
        EXPECT_EQ(title->text(), pane.title());
    }
}

// The next widget after `from` that Tab reaches in its window.
QWidget* nextTabStop(QWidget* from) {
    for (QWidget* next = from->nextInFocusChain(); next && next != from; next = next->nextInFocusChain())
        if ((next->focusPolicy() & Qt::TabFocus) && next->isEnabled() && next->isVisibleTo(next->window()))
            return next;
    return nullptr;
}

// The AI usage pane from the keyboard: Tab goes from the sidebar to a control the user sees, the
// segments draw their focus, and neither an arrow on the segments nor Space on a switch sends the
// keyboard away from the control it was on.
TEST(SettingsFrame, UsagePaneKeepsTheKeyboardOnItsControls) {
    WindowFixture f;
    QWidget* pane = f.pane(HostSettingsPane::usage);
    f.settle();
    f.window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(f.window.get()));
    f.window->sidebar()->setFocus();
    QWidget* first = nextTabStop(f.window->sidebar());
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(pane->isAncestorOf(first));
    EXPECT_EQ(qobject_cast<QAbstractScrollArea*>(first), nullptr) << first->metaObject()->className();

    QList<QPushButton*> segments;
    for (QPushButton* button : pane->findChildren<QPushButton*>())
        if (button->isCheckable())
            segments << button;
    ASSERT_GE(segments.size(), 2);
    EXPECT_EQ(first, segments.front()) << "the first stop is the first segment";
    const QString style = segments.front()->parentWidget()->styleSheet();
    EXPECT_TRUE(style.contains(QStringLiteral(":focus { outline: none; border: 2px solid"))) << style.toStdString();

    segments.front()->setFocus();
    const QString secondTitle = segments.at(1)->text();
    QTest::keyClick(segments.front(), Qt::Key_Right);
    ASSERT_TRUE(QTest::qWaitFor([&] {
        auto* focused = qobject_cast<QPushButton*>(QApplication::focusWidget());
        return focused && focused->isChecked() && focused->text() == secondTitle;
    }, 5000)) << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing");
    EXPECT_TRUE(pane->isAncestorOf(QApplication::focusWidget()));

    f.selection.setUsageProvider(ShelfUsageProvider::all);
    f.settle();
    QCheckBox* toggle = pane->findChild<QCheckBox*>();
    ASSERT_NE(toggle, nullptr);
    const QString name = toggle->accessibleName().isEmpty() ? toggle->text() : toggle->accessibleName();
    const bool was = toggle->isChecked();
    toggle->setFocus();
    QTest::keyClick(toggle, Qt::Key_Space);
    f.settle();
    auto* focused = qobject_cast<QCheckBox*>(QApplication::focusWidget());
    ASSERT_NE(focused, nullptr) << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing");
    EXPECT_EQ(focused->accessibleName().isEmpty() ? focused->text() : focused->accessibleName(), name);
    EXPECT_NE(focused->isChecked(), was);
}

// Sections whose header is a label with a symbol, in their panes' order.
TEST(SettingsFrame, SymbolHeadersNameTheirSections) {
    WindowFixture f;
    struct Case {
        HostSettingsPane pane;
        QStringList headers;
    };
    const std::vector<Case> cases{
        {HostSettingsPane::files, {"보관함 체크리스트"}},
        {HostSettingsPane::labs, {"지도", "AI에게 묻기", "사진 위젯"}},
    };
    for (const Case& c : cases) {
        QStringList headers;
        for (QLabel* label : f.pane(c.pane)->findChildren<QLabel*>(QStringLiteral("sectionHeader")))
            headers << label->text();
        EXPECT_EQ(headers, c.headers) << c.pane.rawValue().toStdString();
        for (QLabel* symbol : f.pane(c.pane)->findChildren<QLabel*>(QStringLiteral("sectionSymbol")))
            EXPECT_FALSE(symbol->pixmap().isNull());
    }
}

QAction* menuAction(QMenuBar* bar, const QString& objectName) {
    for (QAction* action : bar->findChildren<QAction*>())
        if (action->objectName() == objectName)
            return action;
    return nullptr;
}

QStringList titles(const QList<QAction*>& actions) {
    QStringList out;
    for (QAction* action : actions)
        out << action->text();
    return out;
}

TEST(SettingsFrame, MainMenuFollowsTheLanguageAndItsKeysAct) {
    WindowFixture f;
    struct Case {
        const char* language;
        QStringList menus, appItems, windowItems;
    };
    const std::vector<Case> cases{
        {"korean", {"Brevold", "편집", "윈도우"}, {"설정…", "종료"}, {"윈도우 닫기"}},
        {"english", {"Brevold", "Edit", "Window"}, {"Settings…", "Quit"}, {"Close Window"}},
    };
    for (const Case& c : cases) {
        f.defaults->setValue(BVLanguage::defaultsKey, QString::fromLatin1(c.language));
        ASSERT_TRUE(QTest::qWaitFor([&] { return f.window->menuBar()->actions().at(1)->text() == c.menus.at(1); }, 5000))
            << c.language;
        QMenuBar* bar = f.window->menuBar();
        EXPECT_EQ(titles(bar->actions()), c.menus) << c.language;
        EXPECT_EQ(titles(bar->actions().at(0)->menu()->actions()), c.appItems) << c.language;
        EXPECT_EQ(titles(bar->actions().at(2)->menu()->actions()), c.windowItems) << c.language;
        for (QAction* item : bar->actions().at(0)->menu()->actions())
            EXPECT_EQ(item->menu(), nullptr) << "an empty submenu: " << item->text().toStdString();
    }

    QMenuBar* bar = f.window->menuBar();
    EXPECT_EQ(menuAction(bar, QStringLiteral("showSettings"))->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Comma));
    EXPECT_EQ(menuAction(bar, QStringLiteral("quit"))->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    QAction* close = menuAction(bar, QStringLiteral("closeWindow"));
    EXPECT_EQ(close->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_W));
    // The Edit menu carries the text commands.
    EXPECT_FALSE(bar->actions().at(1)->menu()->actions().isEmpty());

    // Close, then "설정…" brings the same window back on the same pane.
    f.selection.setPane(HostSettingsPane::advanced);
    close->trigger();
    EXPECT_FALSE(f.window->isVisible());
    menuAction(bar, QStringLiteral("showSettings"))->trigger();
    EXPECT_TRUE(f.window->isVisible());
    EXPECT_EQ(f.window->panes()->currentWidget(), f.window->paneWidget(HostSettingsPane::advanced));
}

// A second window over the fixture's stores, placed from the saved frame.
std::unique_ptr<HostSettingsWindow> reopened(WindowFixture& f) {
    auto window = std::make_unique<HostSettingsWindow>(
        HostSettingsWindow::Stores{*f.model, *f.usage.codex, *f.agenda.store, *f.weather, *f.usage.claude,
                                   *f.usage.antigravity, f.selection, nullptr},
        HostSettingsWindow::Callbacks{}, *f.defaults);
    window->present();
    return window;
}

TEST(SettingsFrame, TheSavedFrameReturnsAndAFrameOffEveryScreenComesBackOnOne) {
    WindowFixture f;
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    struct Case {
        const char* name;
        QPoint topLeft;
        bool kept;
    };
    const std::vector<Case> cases{
        {"on screen", screen.topLeft() + QPoint(30, 20), true},
        {"off every screen", screen.bottomRight() + QPoint(4000, 3000), false},
    };
    for (const Case& c : cases) {
        f.window->resize(700, 500);
        f.window->move(c.topLeft);
        f.window->close();
        ASSERT_TRUE(f.defaults->dataValue(HostSettingsWindow::frameKey).has_value()) << c.name;
        std::unique_ptr<HostSettingsWindow> again = reopened(f);
        EXPECT_EQ(again->size(), QSize(700, 500)) << c.name;
        if (c.kept) {
            EXPECT_EQ(again->pos(), c.topLeft) << c.name;
        }
        bool onScreen = false;
        for (QScreen* present : QGuiApplication::screens())
            onScreen = onScreen || present->availableGeometry().contains(again->geometry().center());
        EXPECT_TRUE(onScreen) << c.name;
        again.reset();
        f.window->present();
    }
}

// A new request replaces the world-clock sheet; the same request keeps it; dismissing it ends the
// request. The sheet is window-modal and 436 wide.
TEST(SettingsFrame, WorldClockSheetFollowsItsRequest) {
    WindowFixture f;
    const auto paris = ShelfWorldClock::make(QUuid::createUuid(), QStringLiteral("Europe/Paris"), std::nullopt);
    int editors = 0;
    auto editor = [&editors](QWidget* parent) {
        ++editors;
        return new QLabel(QStringLiteral("editor"), parent);
    };
    f.window->showWorldClockSheet({std::nullopt}, editor);
    QPointer<QDialog> first = f.window->worldClockSheet();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(first->windowModality(), Qt::WindowModal);
    EXPECT_EQ(first->width(), 436);
    EXPECT_EQ(f.window->worldClockRequest(), std::optional<QString>(QStringLiteral("new")));

    f.window->showWorldClockSheet({std::nullopt}, editor);
    EXPECT_EQ(f.window->worldClockSheet(), first.data());
    EXPECT_EQ(editors, 1);

    f.window->showWorldClockSheet({paris}, editor);
    EXPECT_EQ(editors, 2);
    EXPECT_TRUE(!first || !first->isVisible());
    ASSERT_TRUE(f.window->worldClockSheet());
    EXPECT_EQ(f.window->worldClockRequest(), std::optional<QString>(paris->id().toString(QUuid::WithoutBraces).toUpper()));

    QTest::keyClick(f.window->worldClockSheet(), Qt::Key_Escape);
    EXPECT_FALSE(f.window->worldClockRequest().has_value());
    EXPECT_TRUE(!f.window->worldClockSheet() || !f.window->worldClockSheet()->isVisible());
}

} // namespace
} // namespace brevold
