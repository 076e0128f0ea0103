/*
 * Answers the agenda store's questions from two platform stores: consent decides whether a kind
 * may be read, and the calendar store delivers occurrences and to-dos that are converted into
 * agenda records here. Reading reminders also notes the revision of each one in m_revisions, and
 * completing a reminder hands that revision back, so a reminder has to be listed before it can be
 * completed. Both stores are held through QPointer and belong to someone else, so the methods
 * check that they still exist. Read failures are logged and passed on as an empty optional.
 */
#include "app/agenda/model/IcsAgendaSource.h"

#include "platform/calendar/CalendarStore.h"
#include "platform/consent/ConsentStore.h"

#include <QCoreApplication>

namespace brevold {

namespace {

ConsentKind consentKind(AgendaKind kind) {
    return kind == AgendaKind::calendar ? ConsentKind::calendar : ConsentKind::reminders;
}

std::optional<QDateTime> midnight(const QDate& date, const AgendaCalendar& calendar) {
    CalendarComponents parts;
    parts.year = date.year();
    parts.month = date.month();
    parts.day = date.day();
    parts.hour = 0;
    // A skipped midnight resolves to the first instant after it (the day's start, or the next
    // day's for a day the zone skipped whole), so no all-day event is lost.
    return calendar.date(parts);
}

} // namespace

IcsAgendaSource::IcsAgendaSource(CalendarStore& calendars, ConsentStore& consent,
                                 std::function<AgendaCalendar()> calendar, std::function<QDateTime()> now)
    : m_calendars(&calendars), m_consent(&consent), m_calendar(std::move(calendar)), m_now(std::move(now)) {}

// Reads the consent store anew on each call and keeps no copy, so a change of consent shows at the
// next call. Without a consent store the answer is restricted, which stops the reads and the
// completion below.
ShelfAgendaPermission IcsAgendaSource::permission(AgendaKind kind) {
    if (!m_consent)
        return ShelfAgendaPermission::restricted;
    switch (m_consent->status(consentKind(kind))) {
    case ConsentStatus::notDetermined:
        return ShelfAgendaPermission::undetermined;
    case ConsentStatus::restricted:
        return ShelfAgendaPermission::restricted;
    case ConsentStatus::denied:
        return ShelfAgendaPermission::denied;
    case ConsentStatus::authorized:
        return ShelfAgendaPermission::granted;
    }
    // Reached only by a status outside the listed ones, which is treated as no access.
    return ShelfAgendaPermission::restricted;
}

void IcsAgendaSource::requestAccess(AgendaKind kind, std::function<void(std::optional<bool>)> completion) {
    if (!m_consent) {
        completion(std::nullopt);
        return;
    }
    // The plain bool becomes a filled optional, so a refusal (false) stays distinct from a request
    // that could not be made (none).
    m_consent->requestAccess(consentKind(kind), [completion = std::move(completion)](bool granted) { completion(granted); });
}

// All-day occurrences carry dates and need the calendar to become instants, while timed ones are
// already instants and ignore it. An all-day occurrence with startDate 3 May and endDate 4 May
// runs from midnight on the 3rd to midnight on the 4th in the calendar's zone.
std::optional<ShelfAgendaEvent> IcsAgendaSource::event(const CalendarOccurrence& occurrence,
                                                       const AgendaCalendar& calendar) {
    ShelfAgendaEvent event;
    event.identifier = occurrence.identifier;
    event.title = occurrence.title;
    event.isAllDay = occurrence.isAllDay;
    if (occurrence.isAllDay) {
        const auto start = midnight(occurrence.startDate, calendar);
        const auto end = midnight(occurrence.endDate, calendar);
        if (!start || !end)
            return std::nullopt;
        event.start = *start;
        event.end = *end;
    } else {
        event.start = QDateTime::fromMSecsSinceEpoch(occurrence.startMs, Qt::UTC);
        event.end = QDateTime::fromMSecsSinceEpoch(occurrence.endMs, Qt::UTC);
    }
    return event;
}

void IcsAgendaSource::events(const DateInterval& interval, std::function<void(EventsResult)> completion) {
    // The refusal is queued so that the completion runs after this method has returned, as the
    // interface promises its callers.
    if (!m_calendars || permission(AgendaKind::calendar) != ShelfAgendaPermission::granted) {
        QMetaObject::invokeMethod(QCoreApplication::instance(), [completion] { completion(std::nullopt); }, Qt::QueuedConnection);
        return;
    }
    // Fetched once and captured, so the zone given to the calendar store and the zone that places
    // all-day dates are the same even if m_calendar would answer differently by the time the
    // result arrives.
    const AgendaCalendar calendar = m_calendar();
    m_calendars->events(interval.start.toMSecsSinceEpoch(), interval.end.toMSecsSinceEpoch(), calendar.timeZone(),
                        [completion, calendar, interval](CalendarResult<std::vector<CalendarOccurrence>> result) {
                            if (!result.value) {
                                qWarning("agenda: events not read: %s",
                                         qPrintable(result.failure ? result.failure->detail : QString()));
                                completion(std::nullopt);
                                return;
                            }
                            std::vector<ShelfAgendaEvent> events;
                            events.reserve(result.value->size());
                            for (const CalendarOccurrence& occurrence : *result.value) {
                                // An all-day occurrence gets its instants only in this conversion,
                                // so the overlap with the interval is tested afterwards.
                                // Occurrences that cannot be placed are left out, and the rest of
                                // the list is still delivered.
                                auto made = event(occurrence, calendar);
                                if (made && made->overlaps(interval))
                                    events.push_back(std::move(*made));
                            }
                            completion(std::move(events));
                        });
}

// The due date's own time zone travels along, so Due::make sees it next to the reading calendar.
CalendarComponents IcsAgendaSource::components(const CalendarDue& due) {
    CalendarComponents parts;
    parts.year = due.year;
    parts.month = due.month;
    parts.day = due.day;
    parts.hour = due.hour;
    parts.minute = due.minute;
    parts.second = due.second;
    parts.timeZone = due.timeZone;
    return parts;
}

void IcsAgendaSource::incompleteReminders(const AgendaCalendar& calendar,
                                          std::function<void(RemindersResult)> completion) {
    if (!m_calendars || permission(AgendaKind::reminders) != ShelfAgendaPermission::granted) {
        QMetaObject::invokeMethod(QCoreApplication::instance(), [completion] { completion(std::nullopt); }, Qt::QueuedConnection);
        return;
    }
    // The result may arrive after this source is destroyed. The shared flag outlives the object
    // and its destructor sets it to false, so the callback must test it before touching a member;
    // the list itself is built from captured values and is delivered either way.
    auto alive = m_alive;
    m_calendars->incompleteTodos(calendar.timeZone(), [this, alive, completion, calendar](
                                                          CalendarResult<std::vector<CalendarTodo>> result) {
        if (!result.value) {
            qWarning("agenda: reminders not read: %s", qPrintable(result.failure ? result.failure->detail : QString()));
            completion(std::nullopt);
            return;
        }
        std::vector<ShelfAgendaReminder> reminders;
        reminders.reserve(result.value->size());
        for (const CalendarTodo& todo : *result.value) {
            ShelfAgendaReminder reminder;
            reminder.id = todo.id;
            reminder.title = todo.title;
            reminder.list = todo.list;
            if (todo.due)
                reminder.due = ShelfAgendaReminder::Due::make(components(*todo.due), calendar);
            reminder.canComplete = todo.canComplete;
            // Inserting an id again replaces its older revision, so a completion is always checked
            // against the latest read.
            if (*alive)
                m_revisions.insert(todo.id, todo.revision);
            reminders.push_back(std::move(reminder));
        }
        completion(std::move(reminders));
    });
}

void IcsAgendaSource::completeReminder(const QString& id,
                                       std::function<void(std::optional<ShelfAgendaSourceError>)> completion) {
    using Code = ShelfAgendaSourceError::Code;
    if (!m_calendars || permission(AgendaKind::reminders) != ShelfAgendaPermission::granted) {
        completion(ShelfAgendaSourceError{Code::permission, {}});
        return;
    }
    // Without a noted revision there is nothing to compare the file with, so no write is attempted
    // for an id this source has not listed.
    const auto revision = m_revisions.find(id);
    if (revision == m_revisions.end()) {
        completion(ShelfAgendaSourceError{Code::reminderUnavailable, id});
        return;
    }
    // The calendar store compares the revision with the file and reports changedOnDisk when they
    // differ. The time passed is the moment of completion in milliseconds since the epoch.
    m_calendars->completeTodo(id, revision.value(), m_now().toMSecsSinceEpoch(),
                              [completion](std::optional<CalendarFailure> failure) {
                                  if (!failure) {
                                      completion(std::nullopt);
                                      return;
                                  }
                                  qWarning("agenda: reminder not completed: %s", qPrintable(failure->detail));
                                  // Starting from write gives a failure code outside the switch a
                                  // meaning too.
                                  Code code = Code::write;
                                  switch (failure->code) {
                                  case CalendarFailure::Code::changedOnDisk:
                                      code = Code::changedOnDisk;
                                      break;
                                  // These three are alike for the caller: this reminder cannot be
                                  // completed as it stands. A changed file keeps its own code
                                  // because the reminder itself may still be open.
                                  case CalendarFailure::Code::notFound:
                                  case CalendarFailure::Code::readOnly:
                                  case CalendarFailure::Code::malformed:
                                      code = Code::reminderUnavailable;
                                      break;
                                  case CalendarFailure::Code::unreadable:
                                  case CalendarFailure::Code::writeFailed:
                                      code = Code::write;
                                      break;
                                  }
                                  completion(ShelfAgendaSourceError{code, failure->detail});
                              });
}

} // namespace brevold
