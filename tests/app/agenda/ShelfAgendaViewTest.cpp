/*
 * Drives the agenda panels and their settings view as real widgets over a fake source, checking
 * layout, keyboard focus and what survives a refresh. A typical test sets the language, builds a
 * Fixture and a view, answers the query the view sent, runs the event loop and then looks controls
 * up by object name. The language is shared by the whole process, so each test sets it before
 * making its views. Time comes from the fixture's `now`; moving it on by a day is how tests force
 * a panel to change. Several tests also save pictures, which nothing here compares.
 */
#include "app/agenda/AgendaMonthCalendar.h"
#include "app/agenda/AgendaRows.h"
#include "app/agenda/AgendaStyle.h"
#include "app/agenda/ShelfAgendaSettingsView.h"
#include "app/agenda/ShelfAgendaView.h"

#include "core/text/BVLanguage.h"
#include "app/dashboard/content/SystemTimeNotifier.h"
#include "app/shelf/ShelfAppearance.h"
#include "model/FakeAgendaSource.h"
#include "platform/defaults/Defaults.h"
#include "tests/support/ShelfContrast.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFontMetricsF>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace brevold;

namespace {

// Test times are written in UTC while the panels show Seoul time, nine hours ahead: 15:00 UTC is
// midnight at the start of the next day in Seoul.
QDateTime utc(int y, int mo, int d, int h = 0, int mi = 0) { return QDateTime(QDate(y, mo, d), QTime(h, mi), Qt::UTC); }

// With `canComplete` false the reminder stands for a read-only one, which the panel shows without
// a complete button.
ShelfAgendaReminder reminder(QString id, QString title, bool canComplete = true) {
    ShelfAgendaReminder r;
    r.id = std::move(id);
    r.title = std::move(title);
    r.list = QStringLiteral("집안일");
    r.canComplete = canComplete;
    return r;
}

// A store over a fake source with both kinds connected, the clock at 10:00 in Seoul on 10 Sep 2024.
struct Fixture : FakeAgendaStore {
    Fixture() : FakeAgendaStore(AgendaCalendar("Asia/Seoul", 1, "gregorian", "ko_KR")) { now = utc(2024, 9, 10, 1); }
    // In Seoul time these are 09:00 to 09:30 and 12:00 to 13:00 on 10 Sep, then an all-day event
    // from 16 Sep up to midnight at the start of 19 Sep, so three days long. Only the first two
    // fall on the fixture's today, which is why tests of the day column count on them.
    std::vector<ShelfAgendaEvent> events() const {
        return {ShelfAgendaEvent{"standup", QStringLiteral("팀 스탠드업"), utc(2024, 9, 10, 0), utc(2024, 9, 10, 0, 30), false},
                ShelfAgendaEvent{"lunch", QStringLiteral("점심 약속"), utc(2024, 9, 10, 3), utc(2024, 9, 10, 4), false},
                ShelfAgendaEvent{"holiday", QStringLiteral("추석 연휴"), utc(2024, 9, 15, 15), utc(2024, 9, 18, 15), true}};
    }
    // The read-only reminder sits between two that can be completed, so moving the focus on from
    // the first has to skip it. The first is due at midnight between 10 and 11 Sep in Seoul.
    std::vector<ShelfAgendaReminder> reminders() const {
        auto a = reminder("a", QStringLiteral("우유 사기"));
        a.due = ShelfAgendaReminder::Due{utc(2024, 9, 10, 15), false};
        return {a, reminder("b", QStringLiteral("공유 목록 정리"), false), reminder("c", QStringLiteral("택배 보내기"))};
    }
};

// The result of saving is not checked: a picture that cannot be written fails no test.
void saveShot(QWidget& widget, const QString& name) {
    const QString folder = QString::fromUtf8(qgetenv("BREVOLD_BUILD_DIR")) + "/screenshots";
    QDir().mkpath(folder);
    widget.grab().save(folder + "/" + name + ".png");
}

// Stored in the standard defaults, so it stays in force for later tests until one sets it again.
void setLanguage(const QString& raw) { Defaults::standard().setValue(BVLanguage::defaultsKey, raw); }

TEST(ShelfAgendaViewTest, RemindersPanelCompletesAndMovesTheFocus) {
    setLanguage("korean");
    Fixture f;
    std::vector<double> heights;
    // The last callback records each height the panel asks for, so a test can compare the latest
    // one.
    ShelfAgendaView view(*f.store, AgendaKind::reminders, [] {}, [&](double h) { heights.push_back(h); });
    view.resize(436, 200);
    view.show();
    ASSERT_EQ(f.source->reminderQueries.size(), 1u) << "the panel loads the reminders when it appears";
    // The fake source holds a query until the test answers it, so the rows can appear only from
    // here on.
    f.source->answerReminders(f.reminders());
    QCoreApplication::processEvents();
    ASSERT_FALSE(heights.empty());
    EXPECT_EQ(heights.back(), 188) << "three rows";

    // Complete buttons are named after the reminder's id, which lets the test tell the rows apart.
    auto* first = view.findChild<QAbstractButton*>("complete:a");
    ASSERT_TRUE(first);
    EXPECT_FALSE(view.findChild<QAbstractButton*>("complete:b")) << "a read-only reminder has a lock, no button";
    first->setFocus();
    // The modified key goes first: if it completed the reminder, the empty list checked next would
    // show it. The plain key afterwards proves that the button does react.
    QTest::keyClick(first, Qt::Key_Space, Qt::ShiftModifier);
    EXPECT_TRUE(f.source->completed.empty()) << "Shift-Space passes on";
    QTest::keyClick(first, Qt::Key_Space);
    // Exactly one entry: a key press that completed the reminder twice would fail here.
    EXPECT_EQ(f.source->completed, std::vector<QString>{"a"});
    QCoreApplication::processEvents();
    EXPECT_TRUE(view.completedReminders().contains("a"));
    // Looked up only after the events ran, since completing a reminder may change the rows.
    auto* next = view.findChild<QAbstractButton*>("complete:c");
    ASSERT_TRUE(next);
    EXPECT_TRUE(next->hasFocus()) << "the focus moves to the next reminder that can be completed";
    saveShot(view, "agenda-reminders-ko");
}

TEST(ShelfAgendaViewTest, CalendarPanelArrangementAndHeights) {
    setLanguage("korean");
    Fixture f;
    std::vector<double> heights;
    ShelfAgendaView view(*f.store, AgendaKind::calendar, [] {}, [&](double h) { heights.push_back(h); });
    view.resize(512, 244);
    view.show();
    ASSERT_EQ(f.source->eventQueries.size(), 1u);
    f.source->answerEvents(f.events());
    QCoreApplication::processEvents();
    EXPECT_EQ(heights.back(), 244);
    saveShot(view, "agenda-calendar-ko");
    // The narrower panel is expected to ask for more height: 244 at a width of 512, but 348 at
    // 440.
    view.resize(440, 348);
    QCoreApplication::processEvents();
    EXPECT_EQ(heights.back(), 348);

    // Arrow keys move the selection and load the picked day.
    auto* month = view.findChild<AgendaMonthCalendar*>();
    ASSERT_TRUE(month);
    // Arrow keys go to the month only while it has the focus. The selection starts from today, the
    // 10th, so one step to the right picks the 11th.
    month->setFocus();
    QTest::keyClick(month, Qt::Key_Right);
    QCoreApplication::processEvents();
    ASSERT_TRUE(view.selection().selectedDate);
    EXPECT_EQ(view.selection().selectedDate->day, 11);
    // One query again, not two: the one answered above has left the list, so the front one belongs
    // to the picked day.
    ASSERT_EQ(f.source->eventQueries.size(), 1u) << "the picked day is loaded";
    // Midnight on 11 Sep in Seoul is 15:00 UTC on the 10th.
    EXPECT_EQ(f.source->eventQueries.front().first.start, utc(2024, 9, 10, 15));
    QTest::keyClick(month, Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(view.selection().selectedDate->day, 11) << "a modifier passes the key on";
}

// A long event title takes its two lines in the day column, and a short one keeps a row of one
// line: every row is as high as what it draws, every title line shows.
TEST(ShelfAgendaViewTest, EventRowsFitTheirTitles) {
    setLanguage("korean");
    Fixture f;
    ShelfAgendaView view(*f.store, AgendaKind::calendar, [] {}, [](double) {});
    view.resize(512, 244);
    view.show();
    ASSERT_EQ(f.source->eventQueries.size(), 1u);
    // The first event covers the whole of 10 Sep in Seoul with a title of one line; the second,
    // from 15:00 to 16:00, has a title too long for one line.
    f.source->answerEvents(std::vector<ShelfAgendaEvent>{
        ShelfAgendaEvent{"off", QStringLiteral("Day off"), utc(2024, 9, 9, 15), utc(2024, 9, 10, 15), true},
         ShelfAgendaEvent{"review", QStringLiteral("팀 회의 - 분기 계획 검토와 다음 주 일정 조율에 관한 아주 긴 제목"),
                          utc(2024, 9, 10, 6), utc(2024, 9, 10, 7), false}});
    QCoreApplication::processEvents();
    saveShot(view, "agenda-calendar-long-title-ko");
    const QList<AgendaEventRow*> rows = view.findChildren<AgendaEventRow*>();
    ASSERT_EQ(rows.size(), 2);
    for (AgendaEventRow* row : rows) {
        QList<ShelfTextLabel*> labels = row->findChildren<ShelfTextLabel*>();
        ASSERT_FALSE(labels.isEmpty());
        // The title is the row's first label; the time text is its last.
        ShelfTextLabel* title = labels.front();
        const double lineHeight = QFontMetricsF(title->font()).height();
        const qsizetype lines = title->displayedLines().size();
        // Half a pixel makes up for whole-pixel widget heights. With lines of 16.4, two need 32.8:
        // a label 33 high passes, and so does none of 32, since 32.5 is too little.
        EXPECT_GE(title->height() + 0.5, lineHeight * static_cast<double>(lines)) << title->text().toStdString();
        // The upper bound catches the opposite case, a short title whose row is stretched beyond
        // what its content needs at this width.
        EXPECT_LE(row->height(), row->heightForWidth(row->width()) + 1) << title->text().toStdString();
    }
    // Without this the checks above would also pass if the long title were cut to a single line.
    EXPECT_EQ(rows.back()->findChildren<ShelfTextLabel*>().front()->displayedLines().size(), 2);
}

// An event across two dates shows its whole time text, both dates and the end time, wrapped in
// the day column rather than cut; each line it draws fits in its row.
TEST(ShelfAgendaViewTest, AnEventAcrossTwoDatesKeepsItsEndTime) {
    // The date and time text differs between the languages and so wraps differently; each one gets
    // a fresh fixture and view.
    for (const char* language : {"korean", "english"}) {
        SCOPED_TRACE(language);
        setLanguage(language);
        Fixture f;
        ShelfAgendaView view(*f.store, AgendaKind::calendar, [] {}, [](double) {});
        view.resize(488, 244); // the content of the 512-point panel
        view.show();
        ASSERT_EQ(f.source->eventQueries.size(), 1u);
        std::vector<ShelfAgendaEvent> events = f.events();
        // Takes out the holiday, which is not on this day; the two events left and the two added
        // below make four rows.
        events.pop_back(); // a day of four events: the list scrolls
        // 22:00 yesterday to 01:00 today in Seoul: the line starts with the start's date
        events.push_back({"night", QStringLiteral("야간 점검"), utc(2024, 9, 9, 13), utc(2024, 9, 9, 16), false});
        // 22:00 today to 01:00 tomorrow: the end carries its date
        events.push_back({"late", QStringLiteral("배포"), utc(2024, 9, 10, 13), utc(2024, 9, 10, 16), false});
        f.source->answerEvents(events);
        QCoreApplication::processEvents();
        saveShot(view, QStringLiteral("agenda-calendar-two-dates-") + language);
        const QList<AgendaEventRow*> rows = view.findChildren<AgendaEventRow*>();
        ASSERT_EQ(rows.size(), 4);
        for (AgendaEventRow* row : rows) {
            const QList<ShelfTextLabel*> labels = row->findChildren<ShelfTextLabel*>();
            ASSERT_EQ(labels.size(), 2);
            ShelfTextLabel* time = labels.back();
            const QStringList lines = time->displayedLines();
            // Line breaks can swallow spaces, so the drawn lines are joined and compared with the
            // full text with spaces removed from both. Text that was cut short would still differ.
            QString shown = lines.join(QString());
            QString full = time->text();
            shown.remove(QLatin1Char(' '));
            full.remove(QLatin1Char(' '));
            EXPECT_EQ(shown.toStdString(), full.toStdString()) << "every part of the time text shows";
            // The dash between start and end shows that the text really is a range.
            EXPECT_TRUE(time->text().contains(QStringLiteral(" – ")));
            const double lineHeight = QFontMetricsF(time->font()).height();
            EXPECT_GE(time->height() + 0.5, lineHeight * static_cast<double>(lines.size()));
            EXPECT_LE(time->geometry().bottom(), row->height());
            // Nothing of it lies beyond the right edge of what shows (the list's viewport).
            QWidget* visible = &view;
            // Climbs to the nearest scroll area, because its viewport is what clips the row. If
            // there is none, the view itself is the limit.
            for (QWidget* w = row->parentWidget(); w; w = w->parentWidget()) {
                if (auto* area = qobject_cast<QScrollArea*>(w)) {
                    visible = area->viewport();
                    break;
                }
            }
            // The label's right edge in the viewport's coordinates, so that the offsets of all
            // widgets in between are counted.
            const int right = time->mapTo(visible, QPoint(time->width(), 0)).x();
            EXPECT_LE(right, visible->width()) << time->text().toStdString();
        }
    }
}

TEST(ShelfAgendaViewTest, EnglishScreenshotsAndSettingsRows) {
    setLanguage("english");
    Fixture f;
    // Both panels share one store here, and both are given an empty height callback.
    ShelfAgendaView calendar(*f.store, AgendaKind::calendar, [] {}, {});
    calendar.resize(512, 244);
    calendar.show();
    f.source->answerEvents(f.events());
    ShelfAgendaView reminders(*f.store, AgendaKind::reminders, [] {}, {});
    reminders.resize(436, 200);
    reminders.show();
    f.source->answerReminders(f.reminders());
    QCoreApplication::processEvents();
    saveShot(calendar, "agenda-calendar-en");
    saveShot(reminders, "agenda-reminders-en");

    Fixture off;
    // Undetermined permission together with a disabled kind gives a row that offers to grant
    // access. The calendar is left as the fixture connects it, so the same view shows both sorts
    // of row.
    off.source->permissions[AgendaKind::reminders] = ShelfAgendaPermission::undetermined;
    off.store->disable(AgendaKind::reminders);
    setLanguage("korean");
    ShelfAgendaSettingsView settings(*off.store);
    settings.resize(420, 140);
    settings.show();
    QCoreApplication::processEvents();
    auto* reminderRow = settings.findChild<QWidget*>("agendaAccess-reminders");
    ASSERT_TRUE(reminderRow);
    auto* grant = reminderRow->findChild<QPushButton*>("grant");
    ASSERT_TRUE(grant);
    // A row offers either granting or turning off: the reminders have only the first, and the
    // connected calendar has the second.
    EXPECT_FALSE(reminderRow->findChild<QPushButton*>("turnOff"));
    EXPECT_TRUE(settings.findChild<QWidget*>("agendaAccess-calendar")->findChild<QPushButton*>("turnOff"));
    // Takes the height the view asks for at its present content, so the picture shows the rows in
    // full.
    settings.resize(460, settings.sizeHint().height());
    QCoreApplication::processEvents();
    saveShot(settings, "agenda-settings-ko");
    grant->click();
    QCoreApplication::processEvents();
    // The click only starts the request. The kind stays in the requesting state until the source
    // answers, and counts as connected only after that.
    EXPECT_EQ(off.store->requesting(), AgendaKind::reminders);
    off.source->answerAccess(true, ShelfAgendaPermission::granted);
    QCoreApplication::processEvents();
    EXPECT_EQ(off.store->access(AgendaKind::reminders), ShelfAgendaAccess::connected);
}

// "캘린더 앱 열기" / "미리 알림 앱 열기" pressed by the keyboard with no such app installed: the
// panel says so and the keyboard stays on the button, so that Tab goes on from there.
TEST(ShelfAgendaViewTest, AnAppThatCannotOpenKeepsTheKeyboardOnItsButton) {
    setLanguage("korean");
    for (const AgendaKind kind : {AgendaKind::calendar, AgendaKind::reminders}) {
        SCOPED_TRACE(kind == AgendaKind::calendar ? "calendar" : "reminders");
        Fixture f;
        int asked = 0;
        // The desktop's answer comes back later, as a launch off the main thread does.
        ShelfAgendaView::AppOpener noApp = [&](AgendaKind, std::function<void(bool)> done) {
            // Counts the requests, so that one key press can be checked to ask just once.
            ++asked;
            // Queued on the application object, the answer runs in a later turn of the event loop,
            // after the key press has been handled. `done` is copied into the call because the
            // opener has returned by then.
            QMetaObject::invokeMethod(qApp, [done] { done(false); }, Qt::QueuedConnection);
        };
        ShelfAgendaView view(*f.store, kind, [] {}, {}, noApp);
        view.resize(kind == AgendaKind::calendar ? 512 : 436, 260);
        view.show();
        view.activateWindow();
        // QApplication::focusWidget() is null unless a window of the application is active, so the
        // focus checks below depend on this wait.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
        if (kind == AgendaKind::calendar)
            f.source->answerEvents(f.events());
        else
            f.source->answerReminders(f.reminders());
        QCoreApplication::processEvents();

        auto* open = view.findChild<QAbstractButton*>("openApp");
        ASSERT_TRUE(open);
        open->setFocus(Qt::TabFocusReason);
        QTest::keyClick(open, Qt::Key_Space);
        EXPECT_EQ(asked, 1);
        // The answer is queued, so the failure has to be waited for and not just read after the
        // key press.
        ASSERT_TRUE(QTest::qWaitFor([&] { return view.openFailed(); }));
        QCoreApplication::processEvents();
        QWidget* focused = QApplication::focusWidget();
        ASSERT_TRUE(focused) << "the keyboard is gone";
        // Compared by name and not by pointer: the message may come with a rebuilt panel, where a
        // new button takes the place of the old one.
        EXPECT_EQ(focused->objectName(), QStringLiteral("openApp"));
        EXPECT_TRUE(view.isAncestorOf(focused));
    }
}

// "캘린더 앱 열기 ↗" and "미리 알림 앱 열기 ↗" draw their ring round their text, clear of its first
// letter.
TEST(ShelfAgendaViewTest, TheOpenAppRingRunsClearOfItsText) {
    setLanguage("korean");
    for (const AgendaKind kind : {AgendaKind::calendar, AgendaKind::reminders}) {
        SCOPED_TRACE(kind == AgendaKind::calendar ? "calendar" : "reminders");
        Fixture f;
        // This opener never answers. The button is only focused in this test, never pressed.
        ShelfAgendaView view(*f.store, kind, [] {}, {}, [](AgendaKind, std::function<void(bool)>) {});
        view.resize(kind == AgendaKind::calendar ? 512 : 436, 260);
        view.show();
        view.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
        if (kind == AgendaKind::calendar)
            f.source->answerEvents(f.events());
        else
            f.source->answerReminders(f.reminders());
        QCoreApplication::processEvents();
        auto* open = view.findChild<QAbstractButton*>("openApp");
        ASSERT_TRUE(open);
        // Puts the keyboard on the panel itself, so the button starts without a ring.
        view.setFocus(Qt::OtherFocusReason);
        const test::DrawnRing ring = test::measureFocusRing(view, *open, 0);
        // At least as many ring pixels as the button is high; otherwise the next check would pass
        // simply because nothing was drawn.
        EXPECT_GE(ring.pixels, open->height()) << "no ring";
        // Allows up to two pixels to touch the text.
        EXPECT_LE(ring.overPicture, 2) << "the ring crosses the text";
    }
}

// A click that makes the app active refreshes the panels at once; the pressed button must outlive
// that refresh, or the click is lost (and its release would reach a deleted widget).
TEST(ShelfAgendaViewTest, ARefreshDuringAPressKeepsTheClick) {
    setLanguage("english");
    Fixture f;
    f.source->permissions[AgendaKind::calendar] = ShelfAgendaPermission::undetermined;
    // With the calendar off and its permission undetermined, the panel shows the button that leads
    // to the connections, and the settings show a grant button.
    f.store->disable(AgendaKind::calendar);
    int opened = 0;
    ShelfAgendaView calendar(*f.store, AgendaKind::calendar, [&] { ++opened; }, {});
    calendar.resize(436, 244);
    calendar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&calendar));
    ShelfAgendaSettingsView settings(*f.store);
    settings.resize(460, 140);
    settings.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&settings));

    // Presses the button, makes the store report a change while it is held, then lets go. The
    // QPointer turns null when the widget is deleted, which tells whether the rebuild came too
    // early or not at all.
    const auto clickThroughRefresh = [&](QWidget& view, QWidget* button) {
        QPointer<QWidget> pressed(button);
        const QPoint at = button->mapTo(&view, button->rect().center());
        // Sent to the window and not to the button, so that Qt itself finds the widget under the
        // point, both for the press and for the release.
        QTest::mousePress(view.windowHandle(), Qt::LeftButton, {}, at);
        // A change the panels show: the day turns.
        f.now = f.now.addDays(1);
        emit f.store->changed();
        QCoreApplication::processEvents();
        EXPECT_TRUE(pressed) << "no rebuild while the button is held";
        QTest::mouseRelease(view.windowHandle(), Qt::LeftButton, {}, at);
        // The event loop is run twice so that the rebuild that was held back can take place before
        // the check.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        EXPECT_FALSE(pressed) << "the held rebuild runs after the release";
    };

    auto* connections = calendar.findChild<QWidget*>("openConnections");
    ASSERT_TRUE(connections);
    clickThroughRefresh(calendar, connections);
    // The click arrived once in spite of the refresh in the middle of it.
    EXPECT_EQ(opened, 1);
    // The old button is gone by now, so this is a new one with the same name.
    EXPECT_TRUE(calendar.findChild<QWidget*>("openConnections"));

    auto* grant = settings.findChild<QWidget*>("agendaAccess-calendar")->findChild<QPushButton*>("grant");
    ASSERT_TRUE(grant);
    // The grant button works the same way in the other view; its click shows as a request under
    // way in the store.
    clickThroughRefresh(settings, grant);
    EXPECT_EQ(f.store->requesting(), AgendaKind::calendar);
}

// "선반에서 캘린더 끄기" (or the reminders') pressed by keyboard: the rows are made anew and the
// keyboard stays on the row of that kind, not on whatever the window finds next (in the settings,
// its list of panes).
TEST(ShelfAgendaViewTest, TurningAKindOffByKeyboardKeepsTheKeyboardOnItsRow) {
    setLanguage("korean");
    for (const AgendaKind kind : {AgendaKind::calendar, AgendaKind::reminders}) {
        const QString row = kind == AgendaKind::calendar ? QStringLiteral("agendaAccess-calendar")
                                                         : QStringLiteral("agendaAccess-reminders");
        SCOPED_TRACE(row.toStdString());
        Fixture f;
        QWidget window;
        auto* column = new QVBoxLayout(&window);
        // A focusable control outside the section, placed before it: a likely place for the focus
        // to land when the focused button is deleted.
        auto* panes = new QPushButton(QStringLiteral("panes"), &window);
        panes->setFocusPolicy(Qt::StrongFocus);
        column->addWidget(panes);
        auto* settings = new ShelfAgendaSettingsView(*f.store, &window);
        column->addWidget(settings);
        window.resize(460, 240);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        QApplication::setActiveWindow(&window);
        QCoreApplication::processEvents();
        auto* off = settings->findChild<QWidget*>(row)->findChild<QPushButton*>("turnOff");
        ASSERT_TRUE(off);
        off->setFocus(Qt::TabFocusReason);
        QTest::keyClick(off, Qt::Key_Space);
        // Several turns of the event loop let the store's change, the rebuild and the focus move
        // settle.
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
        // Checked first, because a key press that did nothing would leave the focus in place and
        // the rest would prove nothing.
        ASSERT_NE(f.store->access(kind), ShelfAgendaAccess::connected) << "the kind was not turned off";
        // Asks the window for its own focus widget, which it keeps whether or not it is the active
        // window.
        QWidget* now = window.focusWidget();
        ASSERT_NE(now, nullptr) << "no control has the keyboard";
        EXPECT_NE(now, panes) << "the keyboard left the section";
        // The row is looked up again because turning the kind off replaces it.
        QWidget* rebuilt = settings->findChild<QWidget*>(row);
        ASSERT_TRUE(rebuilt);
        EXPECT_TRUE(rebuilt->isAncestorOf(now)) << now->objectName().toStdString() << " is not in the row of its kind";
    }
}

// A press can reach the app in the same turn as a rebuild (the app turning active rebuilds the
// panels): the new controls are in place at once, not once the layout's request comes round.
TEST(ShelfAgendaViewTest, ARebuildLaysItsControlsOutAtOnce) {
    setLanguage("english");
    Fixture f;
    f.source->permissions[AgendaKind::calendar] = ShelfAgendaPermission::undetermined;
    f.store->disable(AgendaKind::calendar);
    ShelfAgendaView calendar(*f.store, AgendaKind::calendar, [] {}, {});
    calendar.resize(436, 244);
    calendar.show();
    ShelfAgendaSettingsView settings(*f.store);
    settings.resize(460, 140);
    settings.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&calendar));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&settings));
    QCoreApplication::processEvents();

    // A view and the object names that lead to the control, joined by slashes.
    // "agendaAccess-calendar/grant" means the grant button inside the calendar's row, so a button
    // of the same name in another row is not taken.
    struct Case {
        QWidget* view;
        QString path;
    };
    for (const Case& c : {Case{&calendar, "openConnections"}, Case{&settings, "agendaAccess-calendar/grant"}}) {
        SCOPED_TRACE(c.path.toStdString());
        // Walks the path from the view each time it is called, giving null as soon as a name is
        // not found.
        const auto find = [&] {
            QWidget* at = c.view;
            for (const QString& name : c.path.split('/'))
                at = at ? at->findChild<QWidget*>(name) : nullptr;
            return at;
        };
        QWidget* before = find();
        ASSERT_TRUE(before);
        // Position and size in the view's coordinates, taken once the first layout has settled, as
        // the measure for the rebuilt control.
        const QRect settled(before->mapTo(c.view, QPoint()), before->size());
        f.now = f.now.addDays(1);
        emit f.store->changed();
        // No events are processed between the signal and this lookup. Doing so would let a posted
        // layout request run and hide the very delay this test is about.
        QWidget* rebuilt = find();
        ASSERT_TRUE(rebuilt);
        EXPECT_TRUE(rebuilt->isVisible());
        EXPECT_EQ(QRect(rebuilt->mapTo(c.view, QPoint()), rebuilt->size()), settled);
        // A press at the old centre must reach the new control, with nothing left lying over it.
        EXPECT_EQ(c.view->childAt(settled.center()), rebuilt);
    }
}

// The calendar panel without access, in a window with a control of its own (the tool panel's
// back button). The app turning active again, a calendar folder change and the store's own news
// all refresh the panel; while nothing it shows changes, its controls stay and the keyboard with
// them. A rebuild that has to happen (the day turns) leaves the keyboard where it was: on the
// window's own control, on the month's arrows, or on the footer button of the same name.
TEST(ShelfAgendaViewTest, ARefreshKeepsTheKeyboardWhereItIs) {
    setLanguage("korean");
    Fixture f;
    f.source->permissions[AgendaKind::calendar] = ShelfAgendaPermission::restricted;
    // The source's permission was changed behind the store's back, so the store has to read it
    // again before the view is built.
    f.store->refreshAccess();
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* back = new QPushButton(QStringLiteral("뒤로"), &window);
    back->setFocusPolicy(Qt::StrongFocus);
    column->addWidget(back);
    auto* view = new ShelfAgendaView(*f.store, AgendaKind::calendar, [] {}, {}, [](AgendaKind, std::function<void(bool)>) {}, &window);
    column->addWidget(view);
    window.resize(512, 320);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QCoreApplication::processEvents();
    ASSERT_EQ(f.store->access(AgendaKind::calendar), ShelfAgendaAccess::restricted);

    struct Trigger {
        const char* name;
        std::function<void()> run;
    };
    // Each trigger refreshes the panel while the day, the access and the texts stay the same, so
    // none of them may replace a control.
    const std::vector<Trigger> idle = {
        {"the app turns active", [] { emit qGuiApp->applicationStateChanged(Qt::ApplicationActive); }},
        {"the calendar folders change", [&] { view->calendarStoreChanged(); }},
        {"the clock is set", [] { emit SystemTimeNotifier::shared().changed(SystemTimeNotifier::Change::clock); }},
        {"the refresh count goes up", [&] { view->refresh(); }},
        {"the store reports", [&] { emit f.store->changed(); }},
    };
    const auto settle = [] {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    };
    // The opposite of the idle triggers: the date on show changes, so the panel has to be rebuilt.
    // Each call moves the fixture one more day ahead.
    const auto nextDay = [&] {
        f.now = f.now.addDays(1);
        view->refresh();
        settle();
    };

    // Held in a QPointer so that a rebuild shows as null instead of leaving a dangling pointer.
    QPointer<QAbstractButton> open = view->findChild<QAbstractButton*>("openApp");
    ASSERT_TRUE(open);
    open->setFocus(Qt::TabFocusReason);
    for (const Trigger& trigger : idle) {
        SCOPED_TRACE(trigger.name);
        trigger.run();
        settle();
        EXPECT_TRUE(open) << "the panel was made anew though it shows the same";
        // The very same button must still have the focus; a new one of the same name would not do
        // here.
        EXPECT_EQ(QApplication::focusWidget(), open.data());
    }

    // Now the focus lies outside the panel, where a refresh has no business moving it.
    back->setFocus(Qt::TabFocusReason);
    for (const Trigger& trigger : idle) {
        SCOPED_TRACE(trigger.name);
        trigger.run();
        settle();
        EXPECT_EQ(QApplication::focusWidget(), back) << "the panel took the keyboard back";
    }
    nextDay();
    // Proves that the new day did rebuild the panel, so the focus check that follows tests a real
    // rebuild.
    EXPECT_FALSE(open) << "a new day is a new panel";
    EXPECT_EQ(QApplication::focusWidget(), back) << "the rebuild took the keyboard";

    // The month's arrows are found by their accessible name, here the Korean for "next month".
    QAbstractButton* next = nullptr;
    for (auto* button : view->findChildren<QAbstractButton*>())
        if (button->accessibleName() == QStringLiteral("다음 달"))
            next = button;
    ASSERT_TRUE(next);
    next->setFocus(Qt::TabFocusReason);
    nextDay();
    // Compared by pointer: the arrow itself has to stay in place through the rebuild, unlike the
    // footer button below.
    EXPECT_EQ(QApplication::focusWidget(), next) << "the month's arrow lost the keyboard";

    // Looked up afresh, since the earlier button was deleted when the day turned.
    view->findChild<QAbstractButton*>("openApp")->setFocus(Qt::TabFocusReason);
    nextDay();
    QWidget* focused = QApplication::focusWidget();
    ASSERT_TRUE(focused);
    // The footer button is made anew with each new day, so its name and its place inside the view
    // are checked, not its address.
    EXPECT_EQ(focused->objectName(), QStringLiteral("openApp"));
    EXPECT_TRUE(view->isAncestorOf(focused));
}

} // namespace

// The QApplication has to exist before any test makes a widget. Tests register themselves during
// static initialisation, so the one defined below this function runs as well.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Installed before the first test runs, because each test writes its language to the standard
    // defaults.
    Defaults::setStandard(std::make_shared<Defaults>(QString()));
    ::testing::InitGoogleTest(&argc, argv);
    // Non-zero when a test fails, which becomes the exit status of the program.
    return RUN_ALL_TESTS();
}

// The ring of the panels' buttons, plain or a capsule with its own fill, on each surface the shelf
// draws in each appearance: it stands out at 3:1 from what it is drawn over.
TEST(ShelfAgendaViewTest, ButtonRingsStandOutOnEveryShelf) {
    setLanguage("korean");
    for (const ShelfAppearance appearance : {ShelfAppearance::aqua, ShelfAppearance::darkAqua,
                                             ShelfAppearance::highContrastAqua, ShelfAppearance::highContrastDarkAqua})
        for (const QColor& surface : test::shelfSurfaces(appearance))
            for (const AgendaButton::Style style : {AgendaButton::Style::plain, AgendaButton::Style::capsule}) {
                // Names the appearance, the surface colour and the style in a failure, as one test
                // runs through all combinations.
                SCOPED_TRACE(std::to_string(int(appearance)) + " on " + surface.name().toStdString() +
                             (style == AgendaButton::Style::capsule ? ", capsule" : ", plain"));
                QWidget shelf;
                setShelfAppearance(&shelf, appearance);
                // The palette is read after the appearance is set, and only its window colour is
                // replaced. With the background filled, that surface is what the ring is drawn
                // over.
                QPalette palette = shelf.palette();
                palette.setColor(QPalette::Window, surface);
                shelf.setPalette(palette);
                shelf.setAutoFillBackground(true);
                shelf.resize(200, 60);
                auto* button = new AgendaButton(&shelf);
                button->setText(QStringLiteral("오늘로 이동"));
                button->setStyle(style);
                // The button takes its natural size and stands 10 pixels in from the corner, which
                // leaves room for a ring outside its edge.
                button->setGeometry(QRect(QPoint(10, 10), button->sizeHint()));
                shelf.show();
                shelf.activateWindow();
                ASSERT_TRUE(QTest::qWaitForWindowActive(&shelf));
                // The button must not have the focus yet, so that its ring is what changes when it
                // gets it.
                shelf.setFocus(Qt::OtherFocusReason);
                const test::DrawnRing ring = test::measureFocusRing(shelf, *button, 0);
                // Asks for at least as many pixels as the button is wide, so the contrast is
                // measured on a ring that was really drawn.
                EXPECT_GE(ring.pixels, button->width()) << "no ring";
                EXPECT_GE(ring.contrast, 3.0);
            }
}
