/*
 * Drives the Home board in-process: a state goes in through apply, mouse, key, wheel or menu input
 * follows, and the tests read back frames, contents, focus and recorded callbacks. The fixture's
 * callbacks record a reported list without applying it, so the board goes on from the last applied
 * state and a second edit starts from there too. Time comes from a fake clock and notifier, except
 * in one test of the real notifier. The fixture's apply also lays the board out, so frames are
 * readable without an event loop, while focus checks need showWindow first.
 */
#include "DashboardTestSupport.h"

#include "app/dashboard/NotchShelfDashboard.h"
#include "app/dashboard/ShelfWidgetTile.h"
#include "app/dashboard/content/SystemTimeNotifier.h"
#include "app/dashboard/model/ShelfPhotoThumbnailLoader.h"
#include "app/shelf/ControlFocusKeeper.h"
#include "app/shelf/DestructiveActionGuard.h"
#include "app/shelf/KeyboardGuide.h"
#include "app/shelf/ShelfControl.h"
#include "app/shelf/ShelfKeyboardSurface.h"
#include "app/shelf/ShelfLabel.h"
#include "platform/clock/Clock.h"
#include "tests/support/EventWait.h"
#include "tests/support/ShelfContrast.h"
#include "tests/support/TimedPress.h"

#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QTimer>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <QUuid>
#include <QWheelEvent>

using namespace brevold;
using W = NotchShelfWidget;

namespace {

// The variable exists for its initialiser, which registers the environment before the tests run,
// so the application and the Korean defaults are there for every test. GoogleTest owns the object
// and deletes it.
[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new brevold::testing::KoreanDefaults);

// Turns UTC text such as 2025-01-01T10:15:42Z into the seconds that the fake clock and the timer
// dates use. It goes through milliseconds, so a fraction such as 00.05 survives as 50 ms.
double referenceSeconds(const char* iso) {
    return referenceSecondsFromMSecsSinceEpoch(QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate).toMSecsSinceEpoch());
}

// The default id is made anew at each call, so two clocks of the same zone are different widgets.
// Pass an id to get the same widget in another zone.
W worldClock(const char* zone, QUuid id = QUuid::createUuid()) {
    return W(*ShelfWorldClock::make(id, QString::fromLatin1(zone)));
}

// Both ids are random and no picture is written to the fixture's folder, so the tile has a photo
// to ask for but no file to find.
W photoWidget() { return W(*ShelfPhotoWidget::make(QUuid::createUuid(), QUuid::createUuid(), QStringLiteral("Beach.png"))); }

// Switches packing list and photo widgets on, so the widgets given here count as shown. Tests of
// saved but hidden widgets switch showsPhotoWidgets off again afterwards.
NotchShelfState stateWith(QList<W> widgets, NotchShelfDensity density = NotchShelfDensity::comfortable,
                          NotchShelfHomeColumns columns = NotchShelfHomeColumns::two) {
    NotchShelfState state;
    state.widgets = std::move(widgets);
    state.density = density;
    state.homeColumns = columns;
    state.showsPackingList = true;
    state.showsPhotoWidgets = true;
    return state;
}

// A board in a window, with its own photo folder, a fake clock and a fake time notifier.
class DashboardTest : public ::testing::Test {
protected:
    // The clock starts 18 seconds before a full minute, which gives the timer test a next minute
    // of 10:16:00. A width of 360 gives two columns of 176 with a gap of 8.
    DashboardTest() : loader(ShelfPhotoLibrary(dir.path())), clock(referenceSeconds("2025-01-01T10:15:42Z")) {
        board = new NotchShelfDashboard(&loader, &notifier, &clock, &window);
        window.resize(360, 420);
        board->setGeometry(0, 0, 360, 420);
        // Records the list and does not apply it. An edit made after this report therefore still
        // works on the state from the last apply.
        board->onChange = [this](const QList<W>& list) { changes.push_back(list); };
        board->onOpen = [this](const W& widget) { opened.push_back(widget); };
        board->onConfigureWorldClock = [this](const ShelfWorldClock& c) { configured.push_back(c); };
        board->onControlsChanged = [this] { ++controlsChanged; };
    }
    void apply(const NotchShelfState& state) {
        board->apply(state);
        board->layoutBoard();
    }
    // QApplication::focusWidget follows setFocus only in the active window, so the focus tests
    // call this first. A failed wait ends this helper, not the test that called it.
    void showWindow() {
        window.show();
        QApplication::setActiveWindow(&window);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }
    // Null when the board holds no tile for that id; a plain widget that is not pinned still has
    // one, hidden.
    ShelfWidgetTile* tile(const W& widget) { return board->tile(widget.id()); }
    QPoint windowCentre(const W& widget) {
        ShelfWidgetTile* t = tile(widget);
        return t->mapTo(&window, t->rect().center());
    }
    // Sends the event straight to the given tile, even when the point lies over another one. That
    // is how Qt delivers a drag: the widget that took the press keeps the mouse until the release.
    void mouse(ShelfWidgetTile* t, QEvent::Type type, QPointF windowPoint) {
        const QPointF local = t->mapFrom(&window, windowPoint);
        // The last button argument is the state after the event: a release leaves no button down,
        // while press and move still hold the left one.
        QMouseEvent event(type, local, windowPoint, window.mapToGlobal(windowPoint), Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(t, &event);
    }
    // The first move of 5 passes the drag threshold of 4 while the pointer is still over the tile,
    // so the drag has begun before the jump to the goal.
    void dragAndDrop(const W& widget, QPointF to) {
        ShelfWidgetTile* t = tile(widget);
        const QPointF from = windowCentre(widget);
        mouse(t, QEvent::MouseButtonPress, from);
        mouse(t, QEvent::MouseMove, from + QPointF(5, 0));
        mouse(t, QEvent::MouseMove, to);
        mouse(t, QEvent::MouseButtonRelease, to);
    }

    // The order of these members matters. The folder comes before the loader that reads it, and
    // the window, which owns the board, comes after loader, notifier and clock, so the board is
    // destroyed before the objects it was given.
    QTemporaryDir dir;
    ShelfPhotoThumbnailLoader loader;
    FakeSystemTimeNotifier notifier;
    FakeClock clock;
    QWidget window;
    NotchShelfDashboard* board = nullptr;
    std::vector<QList<W>> changes;
    std::vector<W> opened;
    std::vector<ShelfWorldClock> configured;
    int controlsChanged = 0;
};

} // namespace

// A row is 62 high when compact and 66 when comfortable, with gaps of 8, and the page adds 24. Ten
// compact widgets in two columns make five rows: 5 * 62 + 4 * 8 = 342, page 366. An eleventh makes
// the grid 412, but the page stays at its limit of 366. An empty board keeps the height of one
// row.
TEST(NotchShelfDashboardHeights, PageAndGridHeights) {
    struct Case {
        int count;
        NotchShelfDensity density;
        NotchShelfHomeColumns columns;
        double grid, page;
    };
    const QList<W> all{W::agenda, W::tray, W::quickNote, W::reminders, W::aiUsage, W::packingList, W::weather,
                       W::date, W::clock};
    // The nine plain widgets come first and world clocks fill the rest. Each clock has an id of
    // its own, so none is taken for a repeat.
    auto widgets = [&](int n) {
        QList<W> list;
        for (int i = 0; i < n; ++i)
            list.push_back(i < all.size() ? all.at(i) : worldClock("Asia/Seoul"));
        return list;
    };
    const Case cases[] = {
        {0, NotchShelfDensity::compact, NotchShelfHomeColumns::two, 62, 86},
        {0, NotchShelfDensity::comfortable, NotchShelfHomeColumns::two, 66, 90},
        {10, NotchShelfDensity::compact, NotchShelfHomeColumns::two, 342, 366},
        {11, NotchShelfDensity::compact, NotchShelfHomeColumns::two, 412, 366},
        {4, NotchShelfDensity::comfortable, NotchShelfHomeColumns::three, 140, 164},
    };
    for (const Case& c : cases) {
        const NotchShelfState state = stateWith(widgets(c.count), c.density, c.columns);
        EXPECT_EQ(NotchShelfDashboard::contentHeight(state), c.grid) << c.count;
        EXPECT_EQ(NotchShelfDashboard::preferredHeight(state), c.page) << c.count;
    }
    // Both limits are five rows plus the 24: 5 * 66 + 4 * 8 + 24 = 386, and 5 * 62 + 4 * 8 + 24 =
    // 366.
    EXPECT_EQ(NotchShelfDashboard::maximumHeights.comfortable, 386);
    EXPECT_EQ(NotchShelfDashboard::maximumHeights.compact, 366);
}

TEST_F(DashboardTest, KeepsTilesPerIdAndReusesThem) {
    const W clockA = worldClock("Asia/Seoul");
    apply(stateWith({W::tray, clockA, W::date}));
    // Visible widgets plus every plain widget, hidden when not pinned.
    EXPECT_EQ(board->tileIDs().size(), 10);
    EXPECT_TRUE(tile(W(W::agenda))->isHidden());
    EXPECT_FALSE(tile(W(W::tray))->isHidden());
    // The stride is the number of columns, so one row up or down is two places here.
    EXPECT_EQ(tile(W(W::tray))->rowStride(), 2);

    const QList<QWidget*> before = board->gridSubviews();
    ShelfWidgetTile* clockTile = tile(clockA);
    apply(stateWith({W::tray, clockA, W::date}));
    // Compares pointers and their order: applying an equal state must neither rebuild nor restack
    // the tiles, or focus and a running drag would lose their widget.
    EXPECT_EQ(board->gridSubviews(), before);

    // The same clock in another zone keeps its tile, gets the new widget and a fresh content.
    const W clockB = W(*ShelfWorldClock::make(clockA.worldClockValue()->id(), QStringLiteral("Europe/Paris")));
    NotchShelfState moved = stateWith({W::tray, clockB, W::date});
    NotchShelfWidgetContent paris;
    paris.title = QStringLiteral("03:15");
    moved.widgetContent.insert(clockB, paris);
    apply(moved);
    // The lookup goes by id, which both clocks share, so the zone can change without a new tile.
    EXPECT_EQ(tile(clockB), clockTile);
    EXPECT_EQ(clockTile->widget(), clockB);
    EXPECT_EQ(clockTile->content(), paris);
    EXPECT_EQ(clockTile->accessibilityLabel(), clockB.accessibilityLabel());

    // A photo widget that leaves the state loses its tile and remove button; a plain one is hidden.
    const W photo = photoWidget();
    apply(stateWith({W::tray, photo}));
    ASSERT_NE(tile(photo), nullptr);
    apply(stateWith({photo}));
    EXPECT_TRUE(tile(W(W::tray))->isHidden());
    apply(stateWith({W::tray}));
    EXPECT_EQ(tile(photo), nullptr);
    EXPECT_EQ(board->removeButton(photo.id()), nullptr);
    // The nine plain widgets remain. The world clock's tile went earlier, when the state with just
    // tray and photo was applied.
    EXPECT_EQ(board->tileIDs().size(), 9);
}

// Without an entry in widgetContent the board makes up the text itself. A negative tray count is
// shown as zero files, and the agenda gets a calendar date even while its events are unknown.
TEST_F(DashboardTest, PlaceholdersWhenTheStateCarriesNoContent) {
    NotchShelfState state = stateWith({W::tray, W::quickNote, W::agenda, photoWidget()});
    state.trayCount = -3;
    apply(state);
    EXPECT_EQ(tile(W(W::tray))->content()->title, QStringLiteral("파일 0개"));
    EXPECT_EQ(tile(W(W::quickNote))->content()->title, QStringLiteral("메모가 비어 있습니다."));
    EXPECT_EQ(tile(W(W::agenda))->content()->title, QStringLiteral("일정 확인 중\u2026"));
    EXPECT_TRUE(tile(W(W::agenda))->content()->calendarDate.has_value());
    EXPECT_EQ(tile(state.widgets.at(3))->content()->caption, QStringLiteral("사진"));
}

TEST_F(DashboardTest, LayoutFramesAndScroller) {
    QList<W> ten{W::agenda, W::tray, W::quickNote, W::reminders, W::aiUsage, W::packingList, W::weather, W::date,
                 W::clock, worldClock("Asia/Seoul")};
    apply(stateWith(ten, NotchShelfDensity::compact));
    EXPECT_FALSE(board->scrollView()->hasVerticalScroller());
    EXPECT_TRUE(board->scrollView()->overlayScroller()->isHidden());
    // Five compact rows need exactly 342, so ten widgets are the most that two columns hold
    // without scrolling.
    EXPECT_EQ(board->scrollView()->height(), 342);
    // A column is (360 - 8) / 2 = 176 wide, so the second starts at 184; the second row starts at
    // 62 + 8 = 70.
    EXPECT_EQ(tile(W(W::agenda))->geometry(), QRect(0, 0, 176, 62));
    EXPECT_EQ(tile(W(W::tray))->geometry(), QRect(184, 0, 176, 62));
    EXPECT_EQ(tile(W(W::quickNote))->geometry(), QRect(0, 70, 176, 62));
    // In grid coordinates: the button ends at 332 + 24 = 356, four short of the tile's right edge
    // at 360, and starts 3 below its top.
    EXPECT_EQ(board->removeButton(W(W::tray).id())->geometry(), QRect(332, 3, 24, 24));
    // Right-aligned, as 245 + 115 = 360. It starts 3 below the 342-high grid area and ends at the
    // page height of 366.
    EXPECT_EQ(board->editButton()->geometry(), QRect(245, 345, 115, 21));
    EXPECT_EQ(board->emptyLabel()->geometry().topLeft(), QPoint(6, 22));

    ten.push_back(worldClock("Europe/Paris"));
    apply(stateWith(ten, NotchShelfDensity::compact));
    EXPECT_TRUE(board->scrollView()->hasVerticalScroller());
    EXPECT_FALSE(board->scrollView()->overlayScroller()->isHidden()) << "flashed when it appears";
    EXPECT_EQ(board->gridView()->height(), 412);
    EXPECT_EQ(board->scrollView()->height(), 342);
    // The scroller takes 10 of the width, leaving (350 - 8) / 2 = 171 for a column and 179 for the
    // start of the second.
    EXPECT_EQ(tile(W(W::tray))->geometry(), QRect(179, 0, 171, 62));
}

TEST_F(DashboardTest, ControlsFollowEditMode) {
    apply(stateWith({}));
    EXPECT_FALSE(board->addButton()->isHidden()) << "an empty board offers the add button";
    EXPECT_FALSE(board->emptyLabel()->isHidden());
    apply(stateWith({W::tray, W::date}));
    EXPECT_TRUE(board->addButton()->isHidden());
    EXPECT_TRUE(board->dragHint()->isHidden());
    EXPECT_TRUE(board->removeButton(W(W::tray).id())->isHidden());
    board->beginEditing();
    // The second call must change nothing; otherwise controlsChanged would count 2 below.
    board->beginEditing();
    EXPECT_EQ(controlsChanged, 1);
    EXPECT_TRUE(board->editing());
    EXPECT_FALSE(board->addButton()->isHidden());
    EXPECT_FALSE(board->dragHint()->isHidden());
    EXPECT_FALSE(board->removeButton(W(W::tray).id())->isHidden());
    // Edit mode shows the remove buttons of pinned widgets. Agenda is not pinned, so its button
    // stays hidden along with its tile.
    EXPECT_TRUE(board->removeButton(W(W::agenda).id())->isHidden());
    EXPECT_EQ(board->editButton()->accessibilityLabel(), QStringLiteral("위젯 편집 완료"));
    EXPECT_TRUE(tile(W(W::agenda))->editing()) << "hidden tiles follow too";
    board->editButton()->click();
    EXPECT_FALSE(board->editing());
    EXPECT_EQ(controlsChanged, 2);
    EXPECT_EQ(board->editButton()->accessibilityLabel(), QStringLiteral("위젯 편집"));

    // The order is tile, then its remove button, for both widgets, followed by add and edit: 2 * 2
    // + 2 = 6. Edit mode is off here, so the list also holds controls that are hidden at the
    // moment.
    const QList<ShelfControl*> order = board->focusableControls();
    ASSERT_EQ(order.size(), 6);
    EXPECT_EQ(order.at(0), tile(W(W::tray)));
    EXPECT_EQ(order.at(1), board->removeButton(W(W::tray).id()));
    EXPECT_EQ(order.at(4), board->addButton());
    EXPECT_EQ(order.at(5), board->editButton());
}

TEST_F(DashboardTest, PressOpensOutsideEditModeAndMenusInside) {
    const W clock = worldClock("Asia/Seoul");
    apply(stateWith({W::tray, clock, W::date}));
    tile(clock)->click();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened.front(), clock);

    board->beginEditing();
    using Items = QList<QPair<int, QString>>;
    const QPair<int, QString> sep(NotchShelfDashboard::kMenuSeparatorTag, QString());
    // The numbers are the tags that editWidget takes: 2 changes the zone, -1 and 1 move by one
    // place, 0 removes. The clock stands in the middle, so both moves are offered; the first
    // widget lacks -1, the last lacks 1.
    EXPECT_EQ(board->menuItems(tile(clock)),
              (Items{{2, QStringLiteral("시간대 변경")}, sep, {-1, QStringLiteral("위젯 앞으로 이동")},
                     {1, QStringLiteral("위젯 뒤로 이동")}, sep, {0, QStringLiteral("위젯 제거")}}));
    EXPECT_EQ(board->menuItems(tile(W(W::tray))),
              (Items{{1, QStringLiteral("위젯 뒤로 이동")}, sep, {0, QStringLiteral("위젯 제거")}}));
    EXPECT_EQ(board->menuItems(tile(W(W::date))),
              (Items{{-1, QStringLiteral("위젯 앞으로 이동")}, sep, {0, QStringLiteral("위젯 제거")}}));
    EXPECT_TRUE(board->menuItems(tile(W(W::agenda))).isEmpty()) << "not visible";

    // The second argument is the widget's raw value, as a menu item would carry it. A zone change
    // is reported through onConfigureWorldClock and leaves the list alone.
    board->editWidget(2, clock.rawValue());
    ASSERT_EQ(configured.size(), 1u);
    EXPECT_EQ(configured.front(), *clock.worldClockValue());
    board->editWidget(1, W(W::tray).rawValue());
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes.back(), (QList<W>{clock, W::tray, W::date}));
    // A value that names no widget, whether a number or unknown text, is ignored and does not
    // count as a removal.
    board->editWidget(0, QVariant(42));
    board->editWidget(0, QStringLiteral("nonsense"));
    EXPECT_EQ(changes.size(), 1u);

    // A choice made after leaving edit mode does nothing.
    board->endEditing();
    board->editWidget(0, clock.rawValue());
    EXPECT_EQ(changes.size(), 1u);

    apply(stateWith({W::tray}));
    board->beginEditing();
    // A single widget has nowhere to go, so the moves and their separator drop out together.
    EXPECT_EQ(board->menuItems(tile(W(W::tray))), (Items{{0, QStringLiteral("위젯 제거")}}));
}

TEST_F(DashboardTest, PhotoMenuAndEditsOfWidgetsNotShown) {
    const W photo = photoWidget();
    apply(stateWith({W::tray, photo, W::date}));
    board->beginEditing();
    using Items = QList<QPair<int, QString>>;
    const QPair<int, QString> sep(NotchShelfDashboard::kMenuSeparatorTag, QString());
    EXPECT_EQ(board->menuItems(tile(photo)),
              (Items{{3, QStringLiteral("사진 변경")}, sep, {-1, QStringLiteral("위젯 앞으로 이동")},
                     {1, QStringLiteral("위젯 뒤로 이동")}, sep, {0, QStringLiteral("위젯 제거")}}));
    // Changing a photo is reported through onOpen, the same callback that a click outside edit
    // mode uses.
    board->editWidget(3, photo.rawValue());
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened.back(), photo);
    // A tag that does not fit the widget does nothing.
    board->editWidget(3, W(W::tray).rawValue());
    board->editWidget(2, W(W::tray).rawValue());
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_TRUE(configured.empty());
    EXPECT_TRUE(changes.empty());

    // With photo widgets switched off the photo is saved but not shown: its menu, removal and
    // moves do nothing.
    NotchShelfState hidden = stateWith({W::tray, photo, W::date});
    hidden.showsPhotoWidgets = false;
    apply(hidden);
    board->editWidget(0, photo.rawValue());
    board->editWidget(1, photo.rawValue());
    board->editWidget(3, photo.rawValue());
    EXPECT_TRUE(changes.empty());
    EXPECT_EQ(opened.size(), 1u);
    // Moves keep the hidden photo at its saved place.
    board->editWidget(1, W(W::tray).rawValue());
    ASSERT_EQ(changes.size(), 1u);
    // The shown widgets are tray at place 0 and date at place 2. The move swaps those two and
    // writes them back into the same places, so the photo at place 1 does not shift.
    EXPECT_EQ(changes.back(), (QList<W>{W::date, photo, W::tray}));
}

// The saved list holds tray twice. Removal drops both entries. The later move starts again from
// the applied list, takes tray and date once each, puts date first and reports two entries.
TEST_F(DashboardTest, RepeatedSavedEntriesAreRemovedTogetherAndMovedOnce) {
    apply(stateWith({W::tray, W::date, W::tray}));
    board->beginEditing();
    board->editWidget(0, W(W::tray).rawValue());
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes.back(), QList<W>{W::date});
    board->editWidget(-1, W(W::date).rawValue());
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes.back(), (QList<W>{W::date, W::tray}));
}

TEST_F(DashboardTest, RemoveReportsTheSavedListAndMovesFocus) {
    const W photo = photoWidget();
    NotchShelfState state = stateWith({W::tray, photo, W::date, W::clock});
    state.showsPhotoWidgets = false; // saved but not shown
    apply(state);
    showWindow();
    board->beginEditing();
    tile(W(W::clock))->setFocus();
    board->removeButton(W(W::clock).id())->click();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes.back(), (QList<W>{W::tray, photo, W::date}));
    // Clock was the last tile, so focus goes back to the one before it. Without this the keyboard
    // would be left on a control that is about to disappear.
    EXPECT_EQ(QApplication::focusWidget(), tile(W(W::date)));

    tile(W(W::tray))->setFocus();
    board->editWidget(0, W(W::tray).rawValue());
    // Tray has a tile after it, so focus goes forward. The photo between them is not shown and is
    // passed over.
    EXPECT_EQ(QApplication::focusWidget(), tile(W(W::date)));

    apply(stateWith({W::tray}));
    tile(W(W::tray))->setFocus();
    board->editWidget(0, W(W::tray).rawValue());
    // With no tile left, the edit button takes the focus, since it stays visible on an empty
    // board.
    EXPECT_EQ(QApplication::focusWidget(), board->editButton());
    EXPECT_EQ(changes.back(), QList<W>{});

    // Focus elsewhere stays where it is.
    apply(stateWith({W::tray, W::date}));
    board->addButton()->setFocus();
    board->editWidget(0, W(W::date).rawValue());
    EXPECT_EQ(QApplication::focusWidget(), board->addButton());
}

// Return, or Space, twice 150 ms apart on a widget's remove button: one widget goes, the keyboard
// stands on the next tile, and the second press neither removes nor opens anything.
TEST_F(DashboardTest, ASecondPressInTheMomentOfARemovalDoesNothing) {
    KeyboardGuide::install();
    showWindow();
    // Event times are passed in by hand and move on with the waits, so the gap between two presses
    // is the same in the event stamps and on the real clock.
    quint32 time = test::kFirstInputTime;
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Space}) {
        SCOPED_TRACE(key == Qt::Key_Return ? "Return" : "Space");
        changes.clear();
        opened.clear();
        apply(stateWith({W::tray, W::date, W::clock}));
        board->beginEditing();
        ShelfControl* remove = board->removeButton(W(W::date).id());
        // A hidden button cannot hold the focus, so the press has to wait until edit mode has
        // shown it.
        ASSERT_TRUE(test::waitUntil([&] { return remove->isVisible(); }));
        remove->setFocus(Qt::TabFocusReason);
        test::pressAt(remove, key, Qt::NoModifier, time);
        QTest::qWait(150);
        // Goes to whichever control has the focus now, as a real second press would. By then that
        // is the next tile, which must neither open nor lose its widget.
        test::pressAt(QApplication::focusWidget(), key, Qt::NoModifier, time + 150);
        // Puts ten seconds of event time between the rounds, so the Space presses do not look like
        // a continuation of the Return presses.
        time += 10'000;
        QTest::qWait(50);
        ASSERT_EQ(changes.size(), 1u) << "the second press removed again";
        EXPECT_EQ(changes.back(), (QList<W>{W::tray, W::clock}));
        EXPECT_EQ(QApplication::focusWidget(), tile(W(W::clock)));
        EXPECT_TRUE(opened.empty());
        board->endEditing();
        // Waits out the guard's moment after the removal, or the first press of the next round
        // could be swallowed as a second one.
        QTest::qWait(DestructiveActionGuard::momentMs);
    }
}

TEST_F(DashboardTest, ArrowKeysMoveByPlaceAndRow) {
    apply(stateWith({W::tray, W::date, W::clock, W::agenda}));
    // Sends the key straight to the tile, so neither an active window nor focus is needed.
    auto key = [&](const W& widget, int k) {
        QKeyEvent event(QEvent::KeyPress, k, Qt::NoModifier);
        QCoreApplication::sendEvent(tile(widget), &event);
    };
    key(W::tray, Qt::Key_Down);
    EXPECT_TRUE(changes.empty()) << "outside edit mode the arrows only move focus";
    board->beginEditing();
    key(W::tray, Qt::Key_Down);
    ASSERT_EQ(changes.size(), 1u);
    // Down is one row, two places here: tray goes from 0 to 2, and date and clock move up.
    EXPECT_EQ(changes.back(), (QList<W>{W::date, W::clock, W::tray, W::agenda}));
    key(W::tray, Qt::Key_Up);
    EXPECT_EQ(changes.size(), 1u) << "first row";
    key(W::tray, Qt::Key_Right);
    // Right is one place, counted from the applied list, where tray is still first; the result is
    // not built on the move down before it.
    EXPECT_EQ(changes.back(), (QList<W>{W::date, W::tray, W::clock, W::agenda}));
    key(W::agenda, Qt::Key_Right);
    EXPECT_EQ(changes.size(), 2u) << "last place";
}

TEST_F(DashboardTest, DragAndDrop) {
    showWindow();
    apply(stateWith({W::tray, W::date, W::clock}));
    board->beginEditing();

    // Over another tile: highlighted while dragging, moved on release.
    ShelfWidgetTile* t = tile(W(W::tray));
    // Taken from the tile's frame before the press; the moves below are measured from it.
    const QPointF from = windowCentre(W::tray);
    mouse(t, QEvent::MouseButtonPress, from);
    mouse(t, QEvent::MouseMove, from + QPointF(5, 0));
    EXPECT_TRUE(board->isTracking());
    EXPECT_EQ(board->highlightedWidget(), std::nullopt) << "over itself";
    mouse(t, QEvent::MouseMove, windowCentre(W::date));
    EXPECT_EQ(board->highlightedWidget(), W(W::date).id());
    EXPECT_TRUE(tile(W(W::date))->dropTarget());
    mouse(t, QEvent::MouseButtonRelease, windowCentre(W::date));
    EXPECT_FALSE(board->isTracking());
    EXPECT_EQ(board->highlightedWidget(), std::nullopt);
    EXPECT_FALSE(tile(W(W::date))->dropTarget());
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes.back(), (QList<W>{W::date, W::tray, W::clock}));

    // On the empty cell after the last tile: to the end.
    const QRect clockFrame = tile(W(W::clock))->geometry();
    // Three widgets in two columns leave the fourth cell free. It lies one column, 176 + 8 = 184,
    // to the right of clock.
    dragAndDrop(W::tray, board->gridView()->mapTo(&window, clockFrame.center() + QPoint(184, 0)));
    EXPECT_EQ(changes.back(), (QList<W>{W::date, W::clock, W::tray}));

    // On itself, below the last row, outside the visible grid: nothing.
    const size_t count = changes.size();
    dragAndDrop(W::tray, windowCentre(W::tray) + QPoint(6, 0));
    // The two comfortable rows end at 66 + 8 + 66 = 140, so a drop at 200 is below the grid's last
    // row and hits no cell.
    dragAndDrop(W::tray, board->gridView()->mapTo(&window, QPoint(20, 200)));
    dragAndDrop(W::tray, QPoint(20, 405));
    EXPECT_EQ(changes.size(), count);

    // Leaving edit mode mid-drag: the highlight goes and nothing is reported.
    mouse(t, QEvent::MouseButtonPress, windowCentre(W::tray));
    // One long move is enough: it passes the threshold and already lies over date, so the
    // highlight appears at once.
    mouse(t, QEvent::MouseMove, windowCentre(W::date));
    EXPECT_TRUE(board->highlightedWidget());
    board->endEditing();
    EXPECT_FALSE(board->highlightedWidget());
    EXPECT_FALSE(board->isTracking());
    // The tile still gets the release of the cancelled drag, and it must not count as a drop.
    mouse(t, QEvent::MouseButtonRelease, windowCentre(W::date));
    EXPECT_EQ(changes.size(), count);
}

// The fire date is read and fireTimeTick is called by hand, so no real minute passes. A timer
// exists only while the board is presented and shows a time widget; here clock and date count,
// tray does not.
TEST_F(DashboardTest, MinuteTimer) {
    apply(stateWith({W::tray, W::clock}));
    EXPECT_EQ(board->timeTickFireDate(), std::nullopt) << "not presented";
    board->setPresented(true);
    ASSERT_TRUE(board->timeTickFireDate());
    EXPECT_EQ(*board->timeTickFireDate(), referenceSeconds("2025-01-01T10:16:00Z"));

    // Applying states does not move the pending timer.
    clock.set(referenceSeconds("2025-01-01T10:15:50Z"));
    apply(stateWith({W::tray, W::clock}));
    EXPECT_EQ(*board->timeTickFireDate(), referenceSeconds("2025-01-01T10:16:00Z"));

    // A timer fires slightly late, here by 50 ms. The next date has to be the following full
    // minute, not the one just reached.
    clock.set(referenceSeconds("2025-01-01T10:16:00.05Z"));
    board->fireTimeTick();
    EXPECT_EQ(*board->timeTickFireDate(), referenceSeconds("2025-01-01T10:17:00Z"));
    const QDateTime moment = QDateTime::fromMSecsSinceEpoch(msecsSinceEpochFromReferenceSeconds(clock.now()), QTimeZone::utc());
    EXPECT_EQ(tile(W(W::clock))->content(), ShelfWidgetTile::timeContent(W::clock, moment));

    // No time widget, or not presented: no timer.
    apply(stateWith({W::tray}));
    EXPECT_EQ(board->timeTickFireDate(), std::nullopt);
    apply(stateWith({W::tray, W::date}));
    EXPECT_TRUE(board->timeTickFireDate());
    board->setPresented(false);
    EXPECT_EQ(board->timeTickFireDate(), std::nullopt);

    // A zone change while closed changes nothing; presenting again re-renders at once.
    NotchShelfWidgetContent stale;
    // A text that no real rendering produces: as long as it stands in the tile, nothing has been
    // drawn anew.
    stale.title = QStringLiteral("stale");
    NotchShelfState withContent = stateWith({W::date});
    withContent.widgetContent.insert(W::date, stale);
    apply(withContent);
    notifier.post(SystemTimeNotifier::Change::timeZone);
    // Gives a queued notice its chance to arrive, so that finding the stale text afterwards means
    // the board ignored it.
    QCoreApplication::processEvents();
    EXPECT_EQ(tile(W(W::date))->content()->title, "stale");
    board->setPresented(true);
    EXPECT_NE(tile(W(W::date))->content()->title, "stale");

    // A clock change while presented re-renders and reschedules.
    tile(W(W::date))->update(stale);
    clock.set(referenceSeconds("2025-01-01T12:00:30Z"));
    notifier.post(SystemTimeNotifier::Change::clock);
    QCoreApplication::processEvents();
    EXPECT_NE(tile(W(W::date))->content()->title, "stale");
    // The timer was pending for 10:17:00. After the jump to 12:00:30 it has to be set again, for
    // the next full minute of the new time.
    EXPECT_EQ(*board->timeTickFireDate(), referenceSeconds("2025-01-01T12:01:00Z"));
}

TEST_F(DashboardTest, WheelEventsReachTheShelfUnlessTheBoardScrolls) {
    auto wheel = [&](QPoint delta) {
        QWheelEvent event(QPointF(10, 10), window.mapToGlobal(QPointF(10, 10)), delta, delta, Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        // Accepted beforehand, so a false result shows that the board itself turned the event down
        // and left it to the shelf around it.
        event.setAccepted(true);
        QCoreApplication::sendEvent(board->scrollView()->viewport(), &event);
        return event.isAccepted();
    };
    apply(stateWith({W::tray}));
    EXPECT_FALSE(wheel(QPoint(0, -120))) << "a board that fits does not scroll";
    QList<W> many{W::agenda, W::tray, W::quickNote, W::reminders, W::aiUsage, W::packingList, W::weather, W::date,
                  W::clock, worldClock("Asia/Seoul"), worldClock("Europe/Paris")};
    apply(stateWith(many, NotchShelfDensity::compact));
    // 120 sideways outweighs 30 upwards, so the event is passed on even though this board can
    // scroll.
    EXPECT_FALSE(wheel(QPoint(-120, 30))) << "mostly horizontal";
    EXPECT_TRUE(wheel(QPoint(0, -120)));
    EXPECT_GT(board->scrollView()->verticalScrollBar()->value(), 0);
}

TEST_F(DashboardTest, PhotoTilesLoadOnlyInSight) {
    QList<W> list{W::agenda, W::tray, W::quickNote, W::reminders, W::aiUsage, W::packingList, W::weather, W::date,
                  W::clock, worldClock("Asia/Seoul"), worldClock("Europe/Paris"), W::tray};
    const W photo = photoWidget();
    // Even with the repeated tray dropped, the photo is twelfth and in the sixth row, which starts
    // at 5 * 70 = 350, below the 342 that are visible.
    list.push_back(photo);
    apply(stateWith(list, NotchShelfDensity::compact));
    EXPECT_FALSE(tile(photo)->requestedPhoto()) << "not presented";
    board->setPresented(true);
    EXPECT_FALSE(tile(photo)->requestedPhoto()) << "below the visible part";
    // Scrolls to the end, which brings the last row into view; the request has to follow from the
    // scrolling alone, without another apply.
    board->scrollView()->verticalScrollBar()->setValue(board->scrollView()->verticalScrollBar()->maximum());
    EXPECT_TRUE(tile(photo)->requestedPhoto());
    board->scrollView()->verticalScrollBar()->setValue(0);
    EXPECT_FALSE(tile(photo)->requestedPhoto()) << "scrolled out of sight";
    board->scrollView()->verticalScrollBar()->setValue(board->scrollView()->verticalScrollBar()->maximum());
    board->setPresented(false);
    EXPECT_FALSE(tile(photo)->requestedPhoto());
}

// The bands at the top and bottom of the visible part are 22 high, and a move inside one scrolls
// by its depth there. At 337 of 342 that is 22 - 5 = 17; at 2 it is 22 - 2 = 20.
TEST_F(DashboardTest, DraggingNearTheEdgesScrollsByTheDepthInTheBand) {
    showWindow();
    QList<W> many{W::agenda, W::tray, W::quickNote, W::reminders, W::aiUsage, W::packingList, W::weather, W::date,
                  W::clock, worldClock("Asia/Seoul"), worldClock("Europe/Paris")};
    apply(stateWith(many, NotchShelfDensity::compact));
    board->beginEditing();
    QScrollBar* bar = board->scrollView()->verticalScrollBar();
    ASSERT_EQ(bar->maximum(), 412 - 342);
    QWidget* clip = board->scrollView()->viewport();
    // Measured from the visible part, not from the grid, so a point keeps its depth in the band
    // while the grid scrolls beneath it.
    auto inWindow = [&](int y) { return QPointF(clip->mapTo(&window, QPoint(100, y))); };

    ShelfWidgetTile* t = tile(W(W::agenda));
    mouse(t, QEvent::MouseButtonPress, windowCentre(W::agenda));
    mouse(t, QEvent::MouseMove, inWindow(342 - 5)); // 17 pt deep in the bottom band
    EXPECT_EQ(bar->value(), 17);
    // The same point again: the board scrolls once per move event, not once per entry into the
    // band, so 17 becomes 34.
    mouse(t, QEvent::MouseMove, inWindow(342 - 5));
    EXPECT_EQ(bar->value(), 34);
    mouse(t, QEvent::MouseMove, inWindow(150)); // outside both bands
    EXPECT_EQ(bar->value(), 34);
    mouse(t, QEvent::MouseMove, inWindow(2)); // 20 pt deep in the top band
    EXPECT_EQ(bar->value(), 14);
    mouse(t, QEvent::MouseMove, inWindow(0));
    // 14 - 22 would be -8, so the value stops at 0.
    EXPECT_EQ(bar->value(), 0) << "limited to the scrollable range";
    mouse(t, QEvent::MouseButtonRelease, inWindow(0));
}

TEST_F(DashboardTest, RealTimeNoticesReachTheTimeTiles) {
    // The Linux notifier with its day boundary moved to a moment from now and a private zone link.
    QTemporaryDir zoneDir;
    ASSERT_TRUE(QFile::link("/usr/share/zoneinfo/Asia/Seoul", zoneDir.filePath("localtime")));
    // 30 ms ahead, near enough to wait for in a test. The function returns the same moment at each
    // call.
    const qint64 soon = QDateTime::currentMSecsSinceEpoch() + 30;
    LinuxSystemTimeNotifier systemNotices(zoneDir.filePath("localtime"), [soon] { return soon; });
    ASSERT_TRUE(systemNotices.isActive());
    auto* live = new NotchShelfDashboard(&loader, &systemNotices, &clock, &window);
    live->setGeometry(0, 0, 360, 200);
    NotchShelfWidgetContent stale;
    stale.title = QStringLiteral("stale");
    NotchShelfState state = stateWith({W::clock});
    state.widgetContent.insert(W::clock, stale);
    live->apply(state);
    live->setPresented(true);
    // Presenting has already drawn the tile anew, so the stale text is put back; the notice at the
    // day boundary then has to replace it.
    live->tile(W(W::clock).id())->update(stale);
    EXPECT_TRUE(test::waitUntil([&] { return live->tile(W(W::clock).id())->content()->title != "stale"; }));
}

TEST_F(DashboardTest, TheTileMenuTracksWhileOpenAndRunsTheChosenItem) {
    showWindow();
    apply(stateWith({W::tray, W::date}));
    board->beginEditing();

    bool trackedWhileOpen = false;
    QStringList titles;
    // Queued before the click because click does not return until the menu is closed. The menu's
    // own loop runs this function while the menu is open.
    QTimer::singleShot(0, [&] {
        trackedWhileOpen = board->isTracking();
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        for (QAction* action : menu->actions())
            titles << action->text();
        // Closing ends the menu's loop and lets the click below return; no item is chosen, so no
        // change is reported.
        menu->close();
    });
    tile(W(W::date))->click();
    EXPECT_TRUE(trackedWhileOpen);
    EXPECT_FALSE(board->isTracking());
    // Date is the last widget, so there is no item to move it later. The empty text is the
    // separator.
    EXPECT_EQ(titles, (QStringList{QStringLiteral("위젯 앞으로 이동"), QString(), QStringLiteral("위젯 제거")}));
    EXPECT_TRUE(changes.empty());

    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        for (QAction* action : menu->actions())
            if (action->text() == QStringLiteral("위젯 제거")) {
                // Making the item active and pressing Return runs it as a keyboard user would, and
                // this also closes the menu.
                menu->setActiveAction(action);
                QTest::keyClick(menu, Qt::Key_Return);
            }
    });
    tile(W(W::date))->click();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes.back(), QList<W>{W::tray});
}

// The board passes the palette to the controls it has and keeps it for later ones: the clock's
// tile and remove button are made by the second apply, with no further applyPalette.
TEST_F(DashboardTest, PaletteReachesEveryControlAndLaterTiles) {
    apply(stateWith({W::tray}));
    const QColor accent(200, 40, 120);
    board->applyPalette(accent, true);
    EXPECT_EQ(board->editButton()->accent(), accent);
    EXPECT_TRUE(board->addButton()->isDark());
    EXPECT_EQ(tile(W(W::tray))->widgetAccent(), accent);
    EXPECT_TRUE(board->removeButton(W(W::tray).id())->isDark());
    const W clock = worldClock("Asia/Tokyo");
    apply(stateWith({W::tray, clock}));
    EXPECT_EQ(tile(clock)->widgetAccent(), accent);
    EXPECT_TRUE(tile(clock)->isDark());
    EXPECT_EQ(board->removeButton(clock.id())->accent(), accent);
}

// The add button's focus ring, drawn inside its edge, runs clear of its symbol and its title in
// either language (the English title's descender, the Korean one's tall syllables), at either
// scale: the button is laid out tall enough for it.
namespace {
// A window that shows the shelf's own keyboard rings, as the shelf panel does.
class RingShelf : public QWidget, public ShelfKeyboardSurface {
public:
    bool acceptsKeyboard() const override { return true; }
    // Keeps the flag that the setter stores, so the keyboard guide can switch the ring on and off
    // as on a real shelf.
    bool keyboardFocusVisible() const override { return visible; }
    void setKeyboardFocusVisible(bool shown) override { visible = shown; }
    bool visible = false;
};
} // namespace

TEST_F(DashboardTest, AddButtonsRingClearsItsTitle) {
    KeyboardGuide::install();
    apply(stateWith({}));
    // Taken from the laid-out button of an empty board, where it is shown, so the test measures
    // the height that the layout really gives. A lower button there would bring the ring over the
    // text here.
    const QSize size = board->addButton()->size();
    for (const QString& title : {QStringLiteral("위젯 추가"), QStringLiteral("Add Widget")})
        for (const int scale : {1, 2}) {
            SCOPED_TRACE(title.toStdString() + " at scale " + std::to_string(scale));
            RingShelf shelf;
            shelf.setAutoFillBackground(true);
            // Leaves a margin of 4 around the button placed at (4, 4).
            shelf.resize(size + QSize(8, 8));
            auto* add = new ShelfControl(title, QStringLiteral("plus"), std::nullopt, ShelfControl::Style::plain,
                                         std::nullopt, &shelf);
            add->setGeometry(QRect(QPoint(4, 4), size));
            // A tiny field that takes the focus first, so the button starts without it and without
            // a ring.
            auto* start = new QLineEdit(&shelf);
            start->setGeometry(0, 0, 1, 1);
            shelf.show();
            QApplication::setActiveWindow(&shelf);
            ASSERT_TRUE(QTest::qWaitForWindowActive(&shelf));
            start->setFocus(Qt::OtherFocusReason);
            KeyboardGuide::showKeyboardFocus(&shelf, false);
            const test::DrawnRing ring = test::measureFocusRing(shelf, *add, 2, scale);
            // More ring pixels than the button is wide, counted in device pixels, so a missing
            // ring cannot pass as one that clears the title.
            EXPECT_GT(ring.pixels, size.width() * scale) << "no ring";
            EXPECT_EQ(ring.overPicture, 0) << "the ring runs over the title";
        }
}
