#pragma once

#include "app/agenda/model/ShelfAgendaSource.h"

#include <QHash>
#include <QPointer>

#include <functional>

namespace brevold {

class CalendarStore;
class ConsentStore;
struct CalendarOccurrence;
struct CalendarDue;

// The agenda source over the iCalendar folders: access comes from the consent store (the kinds
// "calendar" and "reminders"), events and reminders from the calendar store's worker. All-day
// events start and end at midnight of the reading calendar.
class IcsAgendaSource final : public ShelfAgendaSource {
public:
    IcsAgendaSource(CalendarStore& calendars, ConsentStore& consent, std::function<AgendaCalendar()> calendar,
                    std::function<QDateTime()> now);

    ShelfAgendaPermission permission(AgendaKind kind) override;
    void requestAccess(AgendaKind kind, std::function<void(std::optional<bool>)> completion) override;
    void events(const DateInterval& interval, std::function<void(EventsResult)> completion) override;
    void incompleteReminders(const AgendaCalendar& calendar, std::function<void(RemindersResult)> completion) override;
    void completeReminder(const QString& id,
                          std::function<void(std::optional<ShelfAgendaSourceError>)> completion) override;

    // The record of one occurrence read in `calendar` (none for an all-day date it cannot place).
    static std::optional<ShelfAgendaEvent> event(const CalendarOccurrence& occurrence, const AgendaCalendar& calendar);
    static CalendarComponents components(const CalendarDue& due);

private:
    QPointer<CalendarStore> m_calendars;
    QPointer<ConsentStore> m_consent;
    std::function<AgendaCalendar()> m_calendar;
    std::function<QDateTime()> m_now;
    // The file revision each listed reminder was read at: completion needs the file unchanged.
    QHash<QString, quint64> m_revisions;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

public:
    ~IcsAgendaSource() override { *m_alive = false; }
};

} // namespace brevold
