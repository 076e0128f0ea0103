/*
 * Checks what the agenda panel, its settings rows and the shelf tiles show for a given agenda
 * state. Most tests drive a store over a fake source: the store is asked to load, enable or
 * complete something, the fake gives its answer, and free functions then derive heights, states or
 * texts from the store. The month and text tests need no store and pass plain values, with times
 * built in UTC and read through a calendar in a named zone. Expected texts are compared literally,
 * so a change of wording has to be made here too.
 */
#include "app/agenda/model/AgendaPanelModel.h"
#include "app/agenda/model/AgendaTexts.h"
#include "app/agenda/model/AgendaWidgetContent.h"

#include "FakeAgendaSource.h"
#include "core/text/BVLanguage.h"
#include "platform/defaults/Defaults.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace brevold;
using namespace brevold::agendapanel;

namespace {

QDateTime utc(int y, int mo, int d, int h = 0, int mi = 0) { return QDateTime(QDate(y, mo, d), QTime(h, mi), Qt::UTC); }

// The id doubles as the title, which is why the tile test can expect "r0" as a title.
ShelfAgendaReminder reminder(QString id, bool canComplete = true) {
    ShelfAgendaReminder r;
    r.id = id;
    r.title = id;
    r.canComplete = canComplete;
    return r;
}

// A connected store over a fake source, loaded by hand.
struct Loaded : FakeAgendaStore {
    // Loads `count` reminders with ids r0, r1 and so on. With `failing` set, one completion of
    // that id is made to fail afterwards, which leaves the store with a failure to show. The load
    // comes first so that the answer has a request to meet and the completion a list to work on.
    void reminders(int count, std::optional<QString> failing = std::nullopt) {
        std::vector<ShelfAgendaReminder> list;
        for (int i = 0; i < count; ++i)
            list.push_back(reminder(QStringLiteral("r%1").arg(i)));
        store->load(AgendaKind::reminders);
        source->answerReminders(list);
        if (failing) {
            // The error is set around this one call only, so completions a test makes later are
            // not failed by it.
            source->completionError = ShelfAgendaSourceError{ShelfAgendaSourceError::Code::write, {}};
            store->completeReminder(*failing);
            source->completionError.reset();
        }
    }
    // Gives a successful answer, also for an empty list. A failed load is a different answer,
    // std::nullopt, which a test hands to the source itself.
    void events(std::vector<ShelfAgendaEvent> list) {
        store->load(AgendaKind::calendar);
        source->answerEvents(std::move(list));
    }
};

TEST(AgendaPanelModelTest, Heights) {
    struct Case {
        int reminders;
        bool failure;
        double measured;
    };
    // One row measures 122 and each further row adds 33, up to four rows: 122 + 3 * 33 = 221, and
    // seven rows stay at 221. An empty list has its own height of 112. Two rows with a failed
    // completion give 122 + 33 = 155, plus 30 for the failure.
    const Case cases[] = {{0, false, 112}, {1, false, 122}, {4, false, 221}, {7, false, 221}, {2, true, 185}};
    for (const Case& c : cases) {
        Loaded loaded;
        // The optional is spelled out because "r0" and std::nullopt have no common type for the
        // conditional operator.
        loaded.reminders(c.reminders, c.failure ? std::optional<QString>("r0") : std::nullopt);
        const auto shown = displayedReminders(*loaded.store, {});
        EXPECT_EQ(measuredHeight(AgendaKind::reminders, 436, *loaded.store, shown.size()), c.measured) << c.reminders;
    }
    // Five rows are past the cap, so this is 221 plus the 30 for the failure. toolHeight takes no
    // row count and works from the store alone.
    Loaded five;
    five.reminders(5, QStringLiteral("r1"));
    EXPECT_EQ(toolHeight(AgendaKind::reminders, *five.store), 251);
    Loaded idle;
    EXPECT_EQ(toolHeight(AgendaKind::reminders, *idle.store), 112);
    EXPECT_EQ(toolHeight(AgendaKind::calendar, *idle.store), 244);
    // The calendar has two heights, picked by the second argument: 500 gives the low one, equal to
    // toolHeight, and 459 the tall one. Zero gives no value at all, so callers must check the
    // result before using it.
    EXPECT_EQ(measuredHeight(AgendaKind::calendar, 500, *idle.store, 0), 244);
    EXPECT_EQ(measuredHeight(AgendaKind::calendar, 459, *idle.store, 0), 348);
    EXPECT_FALSE(measuredHeight(AgendaKind::calendar, 0, *idle.store, 0));
}

TEST(AgendaPanelModelTest, CompletedRemindersStayInPlaceAndCount) {
    Loaded loaded;
    loaded.reminders(5);
    // Copies of the completed reminders, keyed by id, are kept apart from the store.
    // displayedReminders takes both, and r1 has to come back at index 1 rather than vanish or move
    // to the end.
    QHash<QString, ShelfAgendaReminder> completed;
    for (const QString id : {"r1", "r3"}) {
        completed.insert(id, reminder(id));
        loaded.store->completeReminder(id);
    }
    const auto shown = displayedReminders(*loaded.store, completed);
    ASSERT_EQ(shown.size(), 5u);
    EXPECT_EQ(shown[1].id, "r1");
    // The first argument counts all shown rows, completed ones included, so 5 shown and 2
    // completed leave 3 open. When nothing is open a fixed text replaces the counts, and when
    // nothing is completed the second part is dropped.
    EXPECT_EQ(reminderSummary(shown.size(), completed.size()), QStringLiteral("미완료 3개 · 완료 2개"));
    EXPECT_EQ(reminderSummary(2, 2), QStringLiteral("완료된 항목"));
    EXPECT_EQ(reminderSummary(2, 0), QStringLiteral("미완료 2개"));
}

TEST(AgendaPanelModelTest, FocusMovesToTheNextCompletableReminder) {
    const std::vector<ShelfAgendaReminder> three{reminder("A"), reminder("B", false), reminder("C")};
    QHash<QString, ShelfAgendaReminder> completed{{"A", three[0]}};
    // B is skipped because it can't be completed. Once C is completed as well, A and C are done
    // and B is still no target, so there is no focus to give.
    EXPECT_EQ(focusAfterCompletion("A", three, completed), QStringLiteral("C"));
    completed.insert("C", three[2]);
    EXPECT_FALSE(focusAfterCompletion("C", three, completed));
    std::vector<ShelfAgendaReminder> four = three;
    four.push_back(reminder("D"));
    // C would be a valid target here too; the fourth row alone makes the result empty.
    EXPECT_FALSE(focusAfterCompletion("A", four, {{"A", three[0]}})) << "a scrolling list loses the focus";
}

TEST(AgendaPanelModelTest, DayListFollowsAccessAndLoads) {
    Loaded loaded;
    const DateInterval today{utc(2024, 5, 1), utc(2024, 5, 2)};
    const DateInterval other{utc(2024, 5, 3), utc(2024, 5, 4)};
    // Nothing has been answered yet, so even today is loading. An empty but successful answer is
    // enough to turn it into the list.
    EXPECT_EQ(dayListState(*loaded.store, today, today), DayListState::loading);
    loaded.events({});
    EXPECT_EQ(dayListState(*loaded.store, today, today), DayListState::todayList);
    EXPECT_EQ(dayListState(*loaded.store, other, today), DayListState::loading);
    loaded.store->loadSelectedDay(DateInterval{utc(2024, 5, 5), utc(2024, 5, 6)});
    // The typed empty vector means "loaded, no events", in contrast to the std::nullopt below,
    // which means the load failed.
    loaded.source->answerEvents(std::vector<ShelfAgendaEvent>{});
    EXPECT_EQ(dayListState(*loaded.store, other, today), DayListState::loading)
        << "a result for another day does not count";
    loaded.store->loadSelectedDay(other);
    loaded.source->answerEvents(std::nullopt);
    EXPECT_EQ(dayListState(*loaded.store, other, today), DayListState::failed);
    // Today's events were loaded above, yet the access message wins over them. The fake's
    // permission is changed first and refreshAccess then makes the store take it up.
    loaded.source->permissions[AgendaKind::calendar] = ShelfAgendaPermission::denied;
    loaded.store->refreshAccess();
    EXPECT_EQ(dayListState(*loaded.store, today, today), DayListState::accessMessage);
    EXPECT_EQ(accessMessage(AgendaKind::calendar, ShelfAgendaAccess::denied),
              QStringLiteral("Brevold 설정의 연결에서 캘린더 접근을 허용해 주세요."));
}

// Access is held back here only while no calendar folder can be read: both panels say so and
// name the folder calendars are read from (the home folder written "~"), never "restricted".
TEST(AgendaPanelModelTest, NoCalendarFolderSaysWhereCalendarsAreRead) {
    // The variable belongs to the whole process, so it is put back at the end for the tests that
    // follow. The loop uses only EXPECT checks, which carry on after a failure; an ASSERT would
    // return early and skip the restore.
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    const struct {
        QString dataHome;
        QString shown;
    } cases[] = {
        {QDir::homePath() + QStringLiteral("/.local/share"), QStringLiteral("~/.local/share/calendars")},
        {QDir::homePath() + QStringLiteral("/data"), QStringLiteral("~/data/calendars")},
        {QStringLiteral("/srv/shared"), QStringLiteral("/srv/shared/calendars")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dataHome.toStdString());
        qputenv("XDG_DATA_HOME", c.dataHome.toUtf8());
        const QString text = noCalendarFolderText();
        EXPECT_TRUE(text.contains(QStringLiteral("캘린더 폴더를 찾지 못했습니다."))) << text.toStdString();
        EXPECT_TRUE(text.contains(c.shown + QStringLiteral(" 안의 vdir 폴더"))) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("제한"))) << text.toStdString();
        for (const AgendaKind kind : {AgendaKind::calendar, AgendaKind::reminders})
            EXPECT_EQ(accessMessage(kind, ShelfAgendaAccess::restricted), text);
    }
    // qgetenv gives a null array for an unset variable and an empty one for a variable set to
    // nothing, so isNull keeps the two apart.
    if (saved.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", saved);
}

TEST(AgendaPanelModelTest, MonthNavigation) {
    const AgendaCalendar calendar("Asia/Seoul", 1);
    const QDateTime now = utc(2024, 9, 10, 3); // 10 September, noon in Seoul
    MonthSelection selection;
    MonthView view = monthView(selection, now, calendar);
    EXPECT_FALSE(view.refreshDay) << "today is followed live";
    EXPECT_EQ(view.keyboardDay, view.today->start);

    // Paging changes the visible month and leaves the selected date empty, so the keyboard day
    // falls back to the 1st, here 1 October.
    showMonth(selection, view, 1, calendar);
    EXPECT_EQ(selection.visibleMonth, (ShelfCalendarDay{1, 2024, 10, 1}));
    EXPECT_FALSE(selection.selectedDate);
    view = monthView(selection, now, calendar);
    EXPECT_EQ(calendar.components(view.keyboardDay).day, 1) << "the focusable cell sits on the 1st of the shown month";
    EXPECT_FALSE(view.refreshDay) << "moving between months starts no load";

    // Left from 1 October crosses into September, and the visible month has to follow the
    // selection. It holds the selected day itself, 30 September, and is not reset to the 1st.
    ASSERT_TRUE(moveSelection(selection, view.keyboardDay, ArrowKey::left, calendar));
    EXPECT_EQ(selection.selectedDate, (ShelfCalendarDay{1, 2024, 9, 30}));
    EXPECT_EQ(selection.visibleMonth, selection.selectedDate);
    view = monthView(selection, now, calendar);
    ASSERT_TRUE(view.refreshDay);
    // Midnight of 30 September in Seoul, nine hours ahead of UTC, is 15:00 UTC on the 29th. A
    // selected day other than today needs its own load, so refreshDay is set.
    EXPECT_EQ(view.refreshDay->start, utc(2024, 9, 29, 15));

    selectDay(selection, ShelfCalendarDay{1, 2024, 8, 31}, false);
    EXPECT_EQ(selection.visibleMonth, (ShelfCalendarDay{1, 2024, 8, 31}));
    showToday(selection);
    // Today is represented by the default selection with no date stored, which is what lets the
    // view move on with the clock.
    EXPECT_EQ(selection, MonthSelection{});

    // The arguments are the column and the first weekday, counted from Sunday = 1, while the
    // symbols start with Sunday at index 0. Column 0 gives 0 + 2 - 1 = 1, and column 6 gives 7,
    // which wraps to 0.
    EXPECT_EQ(weekdaySymbolIndex(0, 2), 1) << "Monday-first starts with Monday's symbol";
    EXPECT_EQ(weekdaySymbolIndex(6, 2), 0);
}

TEST(AgendaPanelModelTest, SettingsRows) {
    struct Case {
        const char* name;
        ShelfAgendaPermission permission;
        bool enabled;
        QString status;
        SettingsControls controls;
    };
    // The last control flag is true in exactly the rows where the calendar is enabled, also when
    // access is denied, so a denied calendar can be told apart by whether it was switched on.
    const Case cases[] = {
        {"off", ShelfAgendaPermission::undetermined, false, "달력에서 선택한 날짜의 일정을 표시합니다.", {false, true, true, false}},
        {"needsPermission", ShelfAgendaPermission::undetermined, true, "달력에서 선택한 날짜의 일정을 표시합니다.", {false, true, true, true}},
        {"connected", ShelfAgendaPermission::granted, true, "선반에서 사용 중", {false, false, false, true}},
        {"denied, enabled", ShelfAgendaPermission::denied, true, "Brevold 설정 › 연결에서 허용해 주세요.", {false, false, false, true}},
        {"denied", ShelfAgendaPermission::denied, false, "Brevold 설정 › 연결에서 허용해 주세요.", {}},
        {"restricted", ShelfAgendaPermission::restricted, false, noCalendarFolderText(), {}},
    };
    for (const Case& c : cases) {
        FakeAgendaStore f(AgendaCalendar(), false, {}, [&](FakeAgendaSource& source, Defaults& defaults) {
            source.permissions[AgendaKind::calendar] = c.permission;
            // The key is written only for enabled rows, so the others cover a missing setting and
            // not a stored false.
            if (c.enabled)
                defaults.setValue(ShelfAgendaStore::calendarEnabledKey, true);
        });
        EXPECT_EQ(settingsStatusText(AgendaKind::calendar, *f.store), c.status) << c.name;
        EXPECT_EQ(settingsControls(AgendaKind::calendar, *f.store), c.controls) << c.name;
    }

    // While the calendar is asked for: a progress indicator there, the other grant disabled.
    FakeAgendaStore f(AgendaCalendar(), false);
    FakeAgendaSource* source = f.source;
    ShelfAgendaStore& store = *f.store;
    store.enable(AgendaKind::calendar);
    EXPECT_EQ(settingsControls(AgendaKind::calendar, store), (SettingsControls{true, false, false, false}));
    EXPECT_EQ(settingsControls(AgendaKind::reminders, store), (SettingsControls{false, true, false, false}));
    // The permission is as undetermined as in the "off" row, but a request has now been answered
    // without a decision, so the status asks for another try instead of describing the feature.
    source->answerAccess(false, ShelfAgendaPermission::undetermined);
    EXPECT_EQ(settingsStatusText(AgendaKind::calendar, store), QStringLiteral("권한을 확인하지 못했습니다. 다시 시도해 주세요."));
}

TEST(AgendaTextsTest, EventTimes) {
    const AgendaCalendar calendar("America/New_York");
    auto event = [&](QDateTime start, QDateTime end, bool allDay = false) {
        return ShelfAgendaEvent{"e", QStringLiteral("t"), start, end, allDay};
    };
    const QString locale = "en_US";
    // New York is four hours behind UTC in May, so 13:00 UTC is 9:00 local and 5400 seconds later
    // is 10:30 the same day, which needs no date.
    const auto nine = utc(2024, 5, 1, 13);
    const QString timed = agendatext::eventTimeText(event(nine, nine.addSecs(5400)), false, calendar, locale);
    EXPECT_TRUE(timed.contains(QStringLiteral(" – "))) << timed.toStdString();
    EXPECT_FALSE(timed.contains(QStringLiteral("2024"))) << timed.toStdString();
    // In local time this runs from 22:00 on 1 May to 1:00 on 2 May, although both UTC values fall
    // on 2 May. Passing true below puts the date of the start in front.
    const QString overnight = agendatext::eventTimeText(event(utc(2024, 5, 2, 2), utc(2024, 5, 2, 5)), false, calendar, locale);
    EXPECT_TRUE(overnight.contains(QStringLiteral("May 2"))) << "the end on the next day carries its date: " << overnight.toStdString();
    const QString secondDay = agendatext::eventTimeText(event(utc(2024, 5, 2, 2), utc(2024, 5, 2, 5)), true, calendar, locale);
    EXPECT_TRUE(secondDay.startsWith(QStringLiteral("May 1, 2024 · "))) << secondDay.toStdString();
    EXPECT_EQ(agendatext::eventTimeText(event(nine, nine), false, calendar, locale),
              agendatext::eventTimeText(event(nine, nine.addSecs(-60)), false, calendar, locale))
        << "no end after the start: the start time only";
    EXPECT_EQ(agendatext::eventTimeText(event(nine, nine, true), false, calendar, locale), QStringLiteral("종일"));

    ShelfAgendaReminder r = reminder("x");
    r.list = QStringLiteral("Home");
    r.due = ShelfAgendaReminder::Due{utc(2024, 5, 10, 4), false};
    // The due time is midnight of 10 May in New York, and the line gives the date without a time.
    // Dates follow the locale passed in, while the fixed words stay Korean.
    EXPECT_EQ(agendatext::reminderDetailLine(r, calendar, locale), QStringLiteral("Home · 기한 May 10, 2024"));
    r.canComplete = false;
    r.list.reset();
    r.due.reset();
    EXPECT_EQ(agendatext::reminderDetailLine(r, calendar, locale), QStringLiteral("읽기 전용"));
}

// The times of the day follow the app language, also on a Korean desktop set to English.
TEST(AgendaTextsTest, TimesFollowTheAppLanguage) {
    const AgendaCalendar calendar("Asia/Seoul");
    const ShelfAgendaEvent event{"e", QStringLiteral("t"), utc(2024, 5, 1, 0), utc(2024, 5, 1, 1, 30), false};
    const struct {
        BVLanguage language;
        const char* desktop;
        const char16_t* expected;
    } cases[] = {
        {BVLanguage::english, "ko_KR", u"9:00\u202fAM – 10:30\u202fAM"},
        {BVLanguage::english, "en_US", u"9:00\u202fAM – 10:30\u202fAM"},
        {BVLanguage::korean, "ko_KR", u"오전 9:00 – 오전 10:30"},
        {BVLanguage::korean, "en_US", u"오전 9:00 – 오전 10:30"},
    };
    // The desktop locale varies while the expected text depends on the language alone. The event
    // starts at 0:00 UTC, 9:00 in Seoul.
    for (const auto& c : cases) {
        const QString locale = BVLanguage::formattingLocale(c.language, {QStringLiteral("ko-KR")}, QString::fromLatin1(c.desktop));
        EXPECT_EQ(agendatext::eventTimeText(event, false, calendar, locale), QString::fromUtf16(c.expected))
            << locale.toStdString();
    }
}

TEST(AgendaWidgetContentTest, CalendarTileSummary) {
    Loaded loaded;
    const WidgetContentBuilder::Calendar tileCalendar{"gregorian", "Etc/UTC"};
    using Summary = NotchShelfWidgetContent::CalendarSummary;
    EXPECT_EQ(agendaCalendarSummary(*loaded.store, loaded.now, "en_US", tileCalendar), Summary(Summary::checking));
    // The all-day event comes first in the list, so picking the timed one can't be a matter of
    // order. The title's blank line has to collapse into a single space for the tile.
    loaded.events({ShelfAgendaEvent{"all", QStringLiteral("Holiday"), utc(2024, 5, 1), utc(2024, 5, 2), true},
                   ShelfAgendaEvent{"later", QStringLiteral("Line one\n\nline two"), utc(2024, 5, 1, 15), utc(2024, 5, 1, 16), false}});
    const Summary summary = agendaCalendarSummary(*loaded.store, loaded.now, "en_US", tileCalendar);
    ASSERT_EQ(summary.kind(), Summary::event);
    EXPECT_EQ(summary.title(), QStringLiteral("Line one line two")) << "the timed event wins over the all-day one";
    EXPECT_EQ(summary.timing(), QStringLiteral("3:00\u202FPM")) << "ICU's narrow space before the day period";
    // By 17:00 the timed event, which ended at 16:00, is over, so the all-day one takes its place.
    const Summary allDay = agendaCalendarSummary(*loaded.store, utc(2024, 5, 1, 17), "en_US", tileCalendar);
    EXPECT_EQ(allDay.timing(), QStringLiteral("종일"));
    // At 1:00 on 2 May the loaded events belong to the day before in the tile's own zone, so the
    // tile goes back to checking until a new load.
    EXPECT_EQ(agendaCalendarSummary(*loaded.store, utc(2024, 5, 2, 1), "en_US", tileCalendar), Summary(Summary::checking))
        << "yesterday's agenda";

    loaded.reminders(3);
    const auto tile = agendaRemindersContent(*loaded.store);
    EXPECT_EQ(tile.title, QStringLiteral("r0"));
    EXPECT_EQ(tile.subtitle, QStringLiteral("미완료 3개"));
}

} // namespace
