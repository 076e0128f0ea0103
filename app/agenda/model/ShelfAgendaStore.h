#pragma once

#include "app/agenda/model/AgendaRecords.h"
#include "app/agenda/model/AgendaTask.h"
#include "app/agenda/model/ShelfAgendaSource.h"

#include <QDateTime>
#include <QObject>
#include <QUuid>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

namespace brevold {

class Defaults;

// The single owner of what the agenda shows: per kind the opt-in and the access the calendar
// store allows, today's summary with its next event, the events of a picked day and the
// incomplete reminders. Main thread only; `changed` follows every change (queued, merged within
// one turn of the event loop). Loads are voided by a per-kind token, so an older result never
// overwrites a newer one.
class ShelfAgendaStore : public QObject {
    Q_OBJECT
public:
    using Access = ShelfAgendaAccess;
    template <typename T>
    using Load = ShelfAgendaLoad<T>;
    struct SelectedAgenda {
        DateInterval day;
        Load<std::vector<ShelfAgendaEvent>> events;
        bool operator==(const SelectedAgenda&) const = default;
    };
    // Suspends for that many seconds; the completion gets false when the task was cancelled.
    using Sleep = std::function<void(double seconds, AgendaTask task, std::function<void(bool)> completion)>;
    // Run just before the user is asked; the action it returns runs once the question is over.
    using PermissionHook = std::function<std::function<void()>()>;

    static inline const QString calendarEnabledKey = QStringLiteral("shelfAgendaCalendarEnabled");
    static inline const QString remindersEnabledKey = QStringLiteral("shelfAgendaRemindersEnabled");

    ShelfAgendaStore(std::unique_ptr<ShelfAgendaSource> source, Defaults* defaults, std::function<QDateTime()> now,
                     std::function<AgendaCalendar()> calendar, Sleep sleep, QObject* parent = nullptr);
    ~ShelfAgendaStore() override;

    // Sleeps on CLOCK_BOOTTIME (it keeps counting while the machine sleeps).
    static Sleep defaultSleep();

    PermissionHook beginPermissionRequest;

    Access access(AgendaKind kind) const;
    bool isEnabled(AgendaKind kind) const { return m_enabled.contains(kind); }
    std::optional<AgendaKind> requesting() const { return m_requesting; }
    std::optional<AgendaKind> requestFailure() const { return m_requestFailure; }
    const Load<ShelfTodayAgenda>& calendarAgenda() const { return m_calendarAgenda; }
    const std::optional<SelectedAgenda>& selectedAgenda() const { return m_selectedAgenda; }
    const Load<std::vector<ShelfAgendaReminder>>& reminders() const { return m_reminders; }
    const std::optional<QString>& completionFailure() const { return m_completionFailure; }
    QDateTime now() const { return m_now(); }
    AgendaCalendar calendar() const { return m_calendar(); }
    ShelfAgendaSource& source() { return *m_source; }

    void refreshAccess();
    void clearData(AgendaKind kind);
    void enable(AgendaKind kind, std::function<void()> done = {});
    void disable(AgendaKind kind);
    void load(AgendaKind kind, AgendaTask task = {}, std::function<void()> done = {});
    void fetch(AgendaKind kind, AgendaTask task, std::function<void(std::optional<QUuid>)> completion);
    bool isCurrent(AgendaKind kind, const QUuid& token, const AgendaTask& task);
    void loadSelectedDay(const DateInterval& day, AgendaTask task = {}, std::function<void()> done = {});
    std::optional<Load<std::vector<ShelfAgendaEvent>>> selectedEvents(const DateInterval& day) const;
    // Loads the kind and, for the calendar, keeps today's summary current until the task is
    // cancelled or another load takes over; `done` runs when the loop ends.
    void follow(AgendaKind kind, AgendaTask task, std::function<void()> done = {});
    // Completes a loaded reminder that can be completed; the completion gets true once it is
    // saved and gone from the list.
    void completeReminder(const QString& id, std::function<void(bool)> completion = {});

signals:
    void changed();

private:
    void publish();
    void setAccess(AgendaKind kind, Access access);
    Access derive(AgendaKind kind);
    void followLoop(QUuid token, AgendaTask task, std::function<void()> done);
    void followWake(QUuid token, ShelfTodayAgenda summary, QDateTime target, AgendaTask task, std::function<void()> done);
    void writeOptIn(AgendaKind kind, bool enabled);

    template <typename T>
    void assign(T& field, T value) {
        if (field == value)
            return;
        field = std::move(value);
        publish();
    }

    std::unique_ptr<ShelfAgendaSource> m_source;
    Defaults* m_defaults;
    std::function<QDateTime()> m_now;
    std::function<AgendaCalendar()> m_calendar;
    Sleep m_sleep;

    std::map<AgendaKind, Access> m_access;
    std::optional<AgendaKind> m_requesting;
    std::optional<AgendaKind> m_requestFailure;
    Load<ShelfTodayAgenda> m_calendarAgenda;
    std::optional<SelectedAgenda> m_selectedAgenda;
    Load<std::vector<ShelfAgendaReminder>> m_reminders;
    std::optional<QString> m_completionFailure;
    std::set<AgendaKind> m_enabled;
    std::map<AgendaKind, QUuid> m_refreshes;
    bool m_publishPending = false;
};

} // namespace brevold
