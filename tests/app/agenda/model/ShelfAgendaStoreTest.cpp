/*
 * Drives a ShelfAgendaStore through permission requests, loads, day picks, the follow loop and
 * reminder completion, and checks the state it exposes. Time and input are scripted: the fake
 * source holds each query until a test answers it, oldest first, and a sleep ends when the test
 * wakes or cancels it. The fixture builds the store on first use, so a test can prepare the source
 * and defaults before that. Tests that cross a start time or midnight move the clock first and
 * then wake the sleep, because the store reads the clock again on waking.
 */
#include "app/agenda/model/ShelfAgendaStore.h"

#include "FakeAgendaSource.h"
#include "core/text/BVLanguage.h"
#include "platform/defaults/Defaults.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace brevold;

namespace {

QDateTime utc(int y, int mo, int d, int h = 0, int mi = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi), Qt::UTC);
}

ShelfAgendaEvent event(QString id, QDateTime start, QDateTime end) {
    return ShelfAgendaEvent{std::move(id), QStringLiteral("t"), start, end, false};
}

ShelfAgendaReminder reminder(QString id, bool canComplete = true) {
    ShelfAgendaReminder r;
    r.id = id;
    r.title = id;
    r.canComplete = canComplete;
    return r;
}

// A store over a fake source, an in-memory defaults store, a hand-moved clock in UTC and a sleep
// that the test wakes.
class StoreTest : public ::testing::Test {
protected:
    // The raw pointer is taken before ownership moves on, so a test can still script the fake once
    // the store owns it.
    StoreTest() {
        auto fake = std::make_unique<FakeAgendaSource>();
        source = fake.get();
        made = std::move(fake);
    }

    // Built lazily and once: the first call moves the source out of the fixture, and later calls
    // return the same store. The clock lambda reads the member at call time, so assigning a new
    // time takes effect at once.
    ShelfAgendaStore& store() {
        if (!m_store)
            m_store = std::make_unique<ShelfAgendaStore>(
                std::move(made), &defaults, [this] { return now; }, [] { return AgendaCalendar("Etc/UTC"); },
                [this](double seconds, AgendaTask task, std::function<void(bool)> completion) {
                    // No real time passes here. The requested length is recorded for the test to
                    // check, and the completion is parked until wake() or a cancel runs it.
                    sleeps.push_back(seconds);
                    pendingSleep = completion;
                    // A cancelled sleep reports false, an elapsed one true. The check makes a
                    // cancel after wake() do nothing, so a completion runs once at most.
                    task.onCancel([this] {
                        if (pendingSleep) {
                            auto c = std::move(pendingSleep);
                            // Cleared before the call, since the completion may start another
                            // sleep and park a new one here; clearing afterwards would lose it.
                            pendingSleep = nullptr;
                            c(false);
                        }
                    });
                });
        return *m_store;
    }

    // Does not move the clock; set the time first. The slot is emptied before the call because the
    // follow loop may go back to sleep inside it.
    void wake() {
        ASSERT_TRUE(pendingSleep);
        auto c = std::move(pendingSleep);
        pendingSleep = nullptr;
        c(true);
    }

    // Grants permission up front, so enabling connects straight away with no request to answer.
    void connectKind(AgendaKind kind) {
        source->permissions[kind] = ShelfAgendaPermission::granted;
        store().enable(kind);
        ASSERT_EQ(store().access(kind), ShelfAgendaAccess::connected);
    }

    // Declared ahead of the store, which holds a pointer to it, so that it is destroyed after the
    // store.
    Defaults defaults{QString()};
    // Not owned; valid for as long as the fixture or the store holds the fake.
    FakeAgendaSource* source;
    std::unique_ptr<ShelfAgendaSource> made;
    std::unique_ptr<ShelfAgendaStore> m_store;
    QDateTime now = utc(2024, 5, 1, 13);
    std::vector<double> sleeps;
    std::function<void(bool)> pendingSleep;
};

TEST_F(StoreTest, AccessFollowsPermissionAndOptIn) {
    struct Case {
        ShelfAgendaPermission permission;
        bool enabled;
        ShelfAgendaAccess access;
    };
    // Denied shows whether or not the user opted in. The opt-in decides the result for granted and
    // undetermined, where a missing one gives off.
    const Case cases[] = {
        {ShelfAgendaPermission::granted, true, ShelfAgendaAccess::connected},
        {ShelfAgendaPermission::granted, false, ShelfAgendaAccess::off},
        {ShelfAgendaPermission::undetermined, true, ShelfAgendaAccess::needsPermission},
        {ShelfAgendaPermission::undetermined, false, ShelfAgendaAccess::off},
        {ShelfAgendaPermission::denied, true, ShelfAgendaAccess::denied},
        {ShelfAgendaPermission::denied, false, ShelfAgendaAccess::denied},
        {ShelfAgendaPermission::restricted, false, ShelfAgendaAccess::restricted},
    };
    for (const Case& c : cases) {
        // Fresh defaults for each row keep one row's opt-in from leaking into the next.
        Defaults prefs{QString()};
        if (c.enabled)
            prefs.setValue(ShelfAgendaStore::calendarEnabledKey, true);
        auto fake = std::make_unique<FakeAgendaSource>();
        fake->permissions[AgendaKind::calendar] = c.permission;
        ShelfAgendaStore s(std::move(fake), &prefs, [] { return QDateTime::currentDateTimeUtc(); },
                           [] { return AgendaCalendar(); }, ShelfAgendaStore::defaultSleep());
        EXPECT_EQ(s.access(AgendaKind::calendar), c.access) << int(c.permission) << c.enabled;
        EXPECT_EQ(s.access(AgendaKind::reminders), ShelfAgendaAccess::off);
    }
}

TEST_F(StoreTest, RevokedPermissionClearsDataAndDropsTheWaitingLoad) {
    connectKind(AgendaKind::calendar);
    store().load(AgendaKind::calendar);
    source->answerEvents(std::vector<ShelfAgendaEvent>{});
    ASSERT_TRUE(store().calendarAgenda().isLoaded());
    // Left unanswered on purpose, so that a load is in flight when the permission goes away.
    store().load(AgendaKind::calendar);
    source->permissions[AgendaKind::calendar] = ShelfAgendaPermission::denied;
    QSignalSpy changes(&store(), &ShelfAgendaStore::changed);
    store().refreshAccess();
    EXPECT_EQ(store().access(AgendaKind::calendar), ShelfAgendaAccess::denied);
    EXPECT_TRUE(store().calendarAgenda().isIdle());
    // This event lies within the current day, so an idle agenda shows that the answer was
    // discarded, not that the event was filtered out.
    source->answerEvents(std::vector<ShelfAgendaEvent>{event("x", now, now.addSecs(60))});
    EXPECT_TRUE(store().calendarAgenda().isIdle()) << "the stale result is dropped";
    // wait() counts signals that arrive while it spins the event loop, so the change must be
    // published from the loop and not inside refreshAccess().
    ASSERT_TRUE(changes.wait(1000));
    changes.clear();
    store().refreshAccess();
    QCoreApplication::processEvents();
    EXPECT_TRUE(changes.isEmpty()) << "unchanged access publishes nothing";
}

TEST_F(StoreTest, PermissionFlows) {
    int hookCalls = 0;
    int completions = 0;
    // The store calls the hook when a request starts and runs the function it returns when that
    // request ends, whatever the outcome.
    store().beginPermissionRequest = [&] {
        ++hookCalls;
        return std::function<void()>([&] {
            ++completions;
            EXPECT_FALSE(store().requesting()) << "requesting ends before the completion runs";
        });
    };

    // Grant: requesting ends, the kind is enabled and written.
    store().enable(AgendaKind::calendar);
    EXPECT_EQ(store().requesting(), AgendaKind::calendar);
    store().enable(AgendaKind::reminders);
    EXPECT_TRUE(source->accessRequests.size() == 1) << "one request at a time for both kinds";
    // Disabling during an open request does not withdraw it: the grant that follows still connects
    // the kind and writes its key.
    store().disable(AgendaKind::calendar);
    source->answerAccess(true, ShelfAgendaPermission::granted);
    EXPECT_EQ(hookCalls, 1);
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(store().access(AgendaKind::calendar), ShelfAgendaAccess::connected);
    EXPECT_EQ(defaults.boolValue(ShelfAgendaStore::calendarEnabledKey), true);

    // Refusal: denied, no failure.
    store().enable(AgendaKind::reminders);
    source->answerAccess(false, ShelfAgendaPermission::denied);
    EXPECT_EQ(store().access(AgendaKind::reminders), ShelfAgendaAccess::denied);
    EXPECT_FALSE(store().requestFailure());
    EXPECT_FALSE(store().isEnabled(AgendaKind::reminders));

    // Undecided and failed requests leave a failure until the next attempt.
    source->permissions[AgendaKind::reminders] = ShelfAgendaPermission::undetermined;
    store().enable(AgendaKind::reminders);
    source->answerAccess(false, ShelfAgendaPermission::undetermined);
    EXPECT_EQ(store().requestFailure(), AgendaKind::reminders);
    store().enable(AgendaKind::reminders);
    // The old failure is cleared as the new attempt starts, before any answer arrives.
    EXPECT_FALSE(store().requestFailure());
    source->answerAccess(std::nullopt, ShelfAgendaPermission::undetermined);
    EXPECT_EQ(store().requestFailure(), AgendaKind::reminders);
    EXPECT_EQ(completions, 4) << "grant, refusal, undecided, error";

    store().disable(AgendaKind::calendar);
    EXPECT_FALSE(defaults.contains(ShelfAgendaStore::calendarEnabledKey)) << "disabling removes the key";
    EXPECT_EQ(store().access(AgendaKind::calendar), ShelfAgendaAccess::off);
}

TEST_F(StoreTest, NewerLoadsVoidOlderOnes) {
    connectKind(AgendaKind::calendar);
    const DateInterval day1{utc(2024, 5, 3), utc(2024, 5, 4)};
    const DateInterval day2{utc(2024, 5, 4), utc(2024, 5, 5)};
    store().loadSelectedDay(day1);
    store().loadSelectedDay(day2);
    source->answerEvents(std::vector<ShelfAgendaEvent>{event("one", day1.start, day1.end)});
    // An empty optional means the day is not the selected one; an idle value means it is selected
    // but has no result yet.
    EXPECT_TRUE(store().selectedEvents(day2).has_value());
    EXPECT_TRUE(store().selectedEvents(day2)->isIdle()) << "the first pick's answer is dropped";
    EXPECT_FALSE(store().selectedEvents(day1));
    // The source returns two events, but the second lies on 3 May, outside the selected day, so
    // the store keeps one.
    source->answerEvents(std::vector<ShelfAgendaEvent>{event("two", day2.start.addSecs(3600), day2.start.addSecs(7200)),
                                                       event("outside", day1.start, day1.start.addSecs(60))});
    ASSERT_TRUE(store().selectedEvents(day2)->isLoaded());
    ASSERT_EQ(store().selectedEvents(day2)->value()->size(), 1u);

    // Picking the same day again keeps its events while reloading.
    store().loadSelectedDay(day2);
    EXPECT_TRUE(store().selectedEvents(day2)->isLoaded());
    source->answerEvents(std::nullopt);
    EXPECT_TRUE(store().selectedEvents(day2)->isFailed());

    // A failed reload replaces a loaded summary.
    store().load(AgendaKind::calendar);
    source->answerEvents(std::vector<ShelfAgendaEvent>{});
    EXPECT_TRUE(store().calendarAgenda().isLoaded());
    store().load(AgendaKind::calendar);
    source->answerEvents(std::nullopt);
    EXPECT_TRUE(store().calendarAgenda().isFailed());
}

TEST_F(StoreTest, FollowWakesAtEachStartAndAtMidnight) {
    connectKind(AgendaKind::calendar);
    AgendaTask task;
    bool ended = false;
    store().follow(AgendaKind::calendar, task, [&] { ended = true; });
    ASSERT_EQ(source->eventQueries.size(), 1u);
    EXPECT_EQ(source->eventQueries.front().first.end, utc(2024, 5, 31, 13)) << "the window is 30 days from now";
    // Given out of order. At 13:00 A is already running and B starts at 14:00, so the first sleep
    // is 3600 seconds.
    source->answerEvents(std::vector<ShelfAgendaEvent>{event("B", utc(2024, 5, 1, 14), utc(2024, 5, 1, 15)),
                                                       event("A", utc(2024, 5, 1, 12), utc(2024, 5, 1, 14))});
    ASSERT_EQ(sleeps.size(), 1u);
    EXPECT_DOUBLE_EQ(sleeps[0], 3600);
    now = utc(2024, 5, 1, 14);
    wake();
    EXPECT_FALSE(store().calendarAgenda().value()->next) << "the event starting now is no longer next";
    ASSERT_EQ(sleeps.size(), 2u);
    EXPECT_DOUBLE_EQ(sleeps[1], 10 * 3600) << "then it sleeps until midnight";
    now = utc(2024, 5, 2);
    wake();
    // The first query was removed when it was answered, so a size of one means exactly one new
    // query.
    ASSERT_EQ(source->eventQueries.size(), 1u) << "the new day is loaded";
    EXPECT_EQ(source->eventQueries.front().first.start, utc(2024, 5, 2));
    source->answerEvents(std::vector<ShelfAgendaEvent>{});
    EXPECT_EQ(store().calendarAgenda().value()->day.start, utc(2024, 5, 2));
    EXPECT_FALSE(ended);
    task.cancel();
    EXPECT_TRUE(ended);
}

TEST_F(StoreTest, ADayWithTenLaterEventsWakesElevenTimes) {
    connectKind(AgendaKind::calendar);
    now = utc(2024, 5, 1, 8);
    AgendaTask task;
    store().follow(AgendaKind::calendar, task);
    std::vector<ShelfAgendaEvent> events;
    for (int i = 0; i < 10; ++i)
        events.push_back(event(QStringLiteral("e%1").arg(i), utc(2024, 5, 1, 9 + i, i), utc(2024, 5, 1, 9 + i, 30)));
    source->answerEvents(events);
    int wakeUps = 0;
    // Stops once a wake has sent a query, which is the load at midnight. From 08:00 the sleeps are
    // 3600 seconds, nine of 3660, then 21060 from 18:09.
    while (pendingSleep && source->eventQueries.empty()) {
        now = now.addMSecs(static_cast<qint64>(sleeps.back() * 1000));
        ++wakeUps;
        wake();
    }
    EXPECT_EQ(wakeUps, 11) << "one at each start and one at midnight";
    ASSERT_EQ(source->eventQueries.size(), 1u) << "midnight loads the new day";
    EXPECT_EQ(now, utc(2024, 5, 2));
    task.cancel();
}

TEST_F(StoreTest, AnotherLoadEndsTheSleepingLoopWithoutWriting) {
    connectKind(AgendaKind::calendar);
    AgendaTask task;
    bool ended = false;
    store().follow(AgendaKind::calendar, task, [&] { ended = true; });
    source->answerEvents(std::vector<ShelfAgendaEvent>{event("B", utc(2024, 5, 1, 14), utc(2024, 5, 1, 15))});
    // The load leaves the loop's sleep pending. The loop finds out that it was replaced when it
    // wakes, and then ends without touching the newer result.
    store().load(AgendaKind::calendar);
    source->answerEvents(std::vector<ShelfAgendaEvent>{});
    const auto other = store().calendarAgenda();
    now = utc(2024, 5, 1, 14);
    wake();
    EXPECT_TRUE(ended);
    EXPECT_EQ(store().calendarAgenda(), other);
}

TEST_F(StoreTest, CompletionRules) {
    connectKind(AgendaKind::reminders);
    store().load(AgendaKind::reminders);
    source->answerReminders(std::vector<ShelfAgendaReminder>{reminder("a"), reminder("ro", false), reminder("b")});
    // Starts empty, so the first check also proves that the callback ran before completeReminder()
    // returned.
    std::optional<bool> result;
    store().completeReminder("ro", [&](bool ok) { result = ok; });
    EXPECT_EQ(result, false);
    EXPECT_TRUE(source->completed.empty()) << "a read-only reminder never reaches the source";
    store().completeReminder("missing", [&](bool ok) { result = ok; });
    EXPECT_EQ(result, false);

    // A load started before a completion does not bring the reminder back.
    store().load(AgendaKind::reminders);
    store().completeReminder("a", [&](bool ok) { result = ok; });
    EXPECT_EQ(result, true);
    // The answer still lists "a", as a source would that was read before the completion. The store
    // drops it and keeps two, with "b" ahead of "ro" although it was answered later.
    source->answerReminders(std::vector<ShelfAgendaReminder>{reminder("a"), reminder("ro", false), reminder("b")});
    ASSERT_EQ(store().reminders().value()->size(), 2u);
    EXPECT_EQ(store().reminders().value()->front().id, "b");

    // A failing source must leave the reminder in the list and record its id as the failure.
    source->completionError = ShelfAgendaSourceError{ShelfAgendaSourceError::Code::changedOnDisk, {}};
    store().completeReminder("b", [&](bool ok) { result = ok; });
    EXPECT_EQ(result, false);
    EXPECT_EQ(store().completionFailure(), QStringLiteral("b"));
    EXPECT_EQ(store().reminders().value()->size(), 2u) << "the list is unchanged";
}

} // namespace

// A custom main is needed because the signal spy's wait and processEvents() rely on a
// QCoreApplication.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Texts are checked in Korean, the language they are written in.
    auto defaults = std::make_shared<Defaults>(QString());
    defaults->setValue(BVLanguage::defaultsKey, QStringLiteral("korean"));
    // Installed before the tests run, so that code reading the standard defaults finds the
    // language already set.
    Defaults::setStandard(defaults);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
