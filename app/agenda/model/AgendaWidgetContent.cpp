/*
 * Turns what a ShelfAgendaStore holds into the text of two dashboard tiles without changing the
 * store. Both functions ask for access first, then for the state of the load, and read records
 * last, so every state before a successful load has its own answer. The calendar tile picks a
 * single event for the given moment, and the reminders tile shows the head of the list with a
 * count.
 */
#include "app/agenda/model/AgendaWidgetContent.h"

#include "core/text/Localization.h"

#include <QRegularExpression>

namespace brevold {

namespace {

using Summary = NotchShelfWidgetContent::CalendarSummary;

// Runs of line breaks collapse into one space because empty pieces are skipped: "A\r\n\nB" becomes
// "A B". A title with nothing left after trimming gets the untitled text.
QString tileTitle(const ShelfAgendaEvent& event) {
    const QStringList pieces =
        event.displayTitle().split(QRegularExpression(QStringLiteral("[\\n\\r\\x0B\\x0C\\x{85}\\x{2028}\\x{2029}]")),
                                   Qt::SkipEmptyParts);
    QString joined = pieces.join(QLatin1Char(' '));
    // Trim whitespace other than line breaks (they are gone already).
    joined = joined.trimmed();
    return joined.isEmpty() ? localized(QStringLiteral("제목 없는 일정")) : joined;
}

} // namespace

Summary agendaCalendarSummary(const ShelfAgendaStore& store, const QDateTime& now, const QString& locale,
                              const WidgetContentBuilder::Calendar& calendar) {
    switch (store.access(AgendaKind::calendar)) {
    case ShelfAgendaAccess::off:
        return Summary::notConnected;
    case ShelfAgendaAccess::needsPermission:
    case ShelfAgendaAccess::denied:
        return Summary::needsPermission;
    case ShelfAgendaAccess::restricted:
        return Summary::restricted;
    case ShelfAgendaAccess::connected:
        break;
    }
    const auto& load = store.calendarAgenda();
    if (load.isIdle())
        return Summary::checking;
    if (load.isFailed())
        return Summary::failed;
    const ShelfTodayAgenda& agenda = *load.value();
    // An agenda loaded yesterday is still in the store just after midnight. It says nothing about
    // the new day, so the tile waits for the reload.
    if (!agenda.day.contains(now))
        return Summary::checking;
    if (agenda.today.empty())
        return Summary::noEvents;
    const ShelfAgendaEvent* chosen = nullptr;
    for (const ShelfAgendaEvent& event : agenda.today) {
        // The second test keeps an event of zero length that starts right now: with start and end
        // both 10:00 at 10:00, end > now fails but start >= now holds.
        if (!(event.end > now || event.start >= now))
            continue;
        // The first unfinished timed event ends the search, even after an all-day one was noted.
        // An all-day event is therefore shown only when no timed event is left.
        if (!event.isAllDay) {
            chosen = &event;
            break;
        }
        if (!chosen)
            chosen = &event;
    }
    if (!chosen)
        return Summary::finished;
    QString timing;
    // An event starting exactly at now still shows its clock time; it counts as in progress from
    // the next instant.
    if (chosen->isAllDay)
        timing = localized(QStringLiteral("종일"));
    else if (chosen->start < now)
        timing = localized(QStringLiteral("진행 중"));
    else
        timing = tiletime::format(chosen->start, QStringLiteral("jmm"), locale, calendar);
    return Summary::makeEvent(tileTitle(*chosen), timing);
}

NotchShelfWidgetContent agendaRemindersContent(const ShelfAgendaStore& store) {
    NotchShelfWidgetContent content;
    content.title = localized(QStringLiteral("미리 알림 보기"));
    if (store.access(AgendaKind::reminders) != ShelfAgendaAccess::connected)
        return content;
    const auto& load = store.reminders();
    // With neither a failure nor a value the generic title set above stays.
    if (load.isFailed()) {
        content.title = localized(QStringLiteral("미리 알림을 불러올 수 없음"));
    } else if (const auto* list = load.value()) {
        if (list->empty()) {
            content.title = localized(QStringLiteral("남은 미리 알림 없음"));
        } else {
            // The store sorts the list before keeping it, so the front is the first in agenda
            // order. The count includes this reminder.
            content.title = list->front().displayTitle();
            content.subtitle = localizedFormat(QStringLiteral("미완료 %d개"), {list->size()});
        }
    }
    return content;
}

} // namespace brevold
