/*
 * Stands in for the real agenda source in store tests and builds a store around it. Access
 * requests and queries wait in queues with their callbacks until the test answers the oldest one,
 * so a test decides when each answer arrives and can look at the store in between. Completing a
 * reminder is the exception and is answered within the call. The store owns the source, and the
 * test reaches it through a plain pointer that is valid only while the store lives.
 */
#pragma once

#include "app/agenda/model/ShelfAgendaStore.h"
#include "platform/defaults/Defaults.h"

#include <deque>
#include <map>

namespace brevold {

// A source whose answers the test gives by hand, one pending call at a time.
class FakeAgendaSource final : public ShelfAgendaSource {
public:
    std::map<AgendaKind, ShelfAgendaPermission> permissions{{AgendaKind::calendar, ShelfAgendaPermission::undetermined},
                                                            {AgendaKind::reminders, ShelfAgendaPermission::undetermined}};
    std::deque<std::pair<AgendaKind, std::function<void(std::optional<bool>)>>> accessRequests;
    std::deque<std::pair<DateInterval, std::function<void(EventsResult)>>> eventQueries;
    std::deque<std::function<void(RemindersResult)>> reminderQueries;
    std::vector<QString> completed;
    // While this is set, each completion fails with it and the ID is not recorded in completed.
    std::optional<ShelfAgendaSourceError> completionError;

    ShelfAgendaPermission permission(AgendaKind kind) override { return permissions[kind]; }
    void requestAccess(AgendaKind kind, std::function<void(std::optional<bool>)> completion) override {
        accessRequests.emplace_back(kind, std::move(completion));
    }
    void events(const DateInterval& interval, std::function<void(EventsResult)> completion) override {
        eventQueries.emplace_back(interval, std::move(completion));
    }
    void incompleteReminders(const AgendaCalendar&, std::function<void(RemindersResult)> completion) override {
        reminderQueries.push_back(std::move(completion));
    }
    void completeReminder(const QString& id, std::function<void(std::optional<ShelfAgendaSourceError>)> completion) override {
        if (!completionError)
            completed.push_back(id);
        completion(completionError);
    }

    // A query must be pending, since front() on an empty deque is undefined.
    void answerEvents(EventsResult result) {
        // The entry is taken out before its callback runs, because the callback may start another
        // query and add to this queue.
        auto query = std::move(eventQueries.front());
        eventQueries.pop_front();
        query.second(std::move(result));
    }
    void answerReminders(RemindersResult result) {
        auto query = std::move(reminderQueries.front());
        reminderQueries.pop_front();
        query(std::move(result));
    }
    void answerAccess(std::optional<bool> granted, ShelfAgendaPermission after) {
        auto request = std::move(accessRequests.front());
        accessRequests.pop_front();
        // The permission changes before the callback, so code that asks for it from there sees the
        // new state.
        permissions[request.first] = after;
        request.second(granted);
    }
};

// A store over a fake source, with both kinds allowed and switched on unless told otherwise, an
// in-memory defaults store and a clock the test sets. Sleeps never end unless `sleep` is given;
// `prepare` sets permissions and opt-ins before the store reads them.
struct FakeAgendaStore {
    explicit FakeAgendaStore(AgendaCalendar calendar = AgendaCalendar("Etc/UTC"), bool connected = true,
                             ShelfAgendaStore::Sleep sleep = {},
                             std::function<void(FakeAgendaSource&, Defaults&)> prepare = {}) {
        auto fake = std::make_unique<FakeAgendaSource>();
        // Taken before the source moves into the store, after which fake is null.
        source = fake.get();
        if (connected) {
            source->permissions = {{AgendaKind::calendar, ShelfAgendaPermission::granted},
                                   {AgendaKind::reminders, ShelfAgendaPermission::granted}};
            defaults.setValue(ShelfAgendaStore::calendarEnabledKey, true);
            defaults.setValue(ShelfAgendaStore::remindersEnabledKey, true);
        }
        // Runs after the defaults above, so it can override them, and before the store exists.
        if (prepare)
            prepare(*source, defaults);
        // The callback is dropped without being called, so nothing that waits for a sleep goes on.
        if (!sleep)
            sleep = [](double, AgendaTask, std::function<void(bool)>) {};
        // The clock reads now through this, so setting now moves the store's time, and the struct
        // must stay where it was built.
        store = std::make_unique<ShelfAgendaStore>(std::move(fake), &defaults, [this] { return now; },
                                                   [calendar] { return calendar; }, std::move(sleep));
    }

    Defaults defaults{QString()};
    FakeAgendaSource* source = nullptr;
    QDateTime now = QDateTime(QDate(2024, 5, 1), QTime(9, 0), Qt::UTC);
    // Declared last so that it is destroyed first, while the defaults it points to and the clock
    // it reads still exist.
    std::unique_ptr<ShelfAgendaStore> store;
};

} // namespace brevold
