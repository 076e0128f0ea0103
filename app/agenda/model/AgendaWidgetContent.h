#pragma once

#include "app/agenda/model/ShelfAgendaStore.h"
#include "app/dashboard/content/WidgetContentBuilder.h"
#include "app/core/widgets/NotchShelfWidgetContent.h"

namespace brevold {

// What the dashboard's calendar tile has to say about today, from the store at `now`; the event
// timing is the start time in the locale and the calendar's zone.
NotchShelfWidgetContent::CalendarSummary agendaCalendarSummary(const ShelfAgendaStore& store, const QDateTime& now,
                                                               const QString& locale,
                                                               const WidgetContentBuilder::Calendar& calendar);

// The reminders tile: "미리 알림 보기", or the first open reminder over "미완료 %d개", and so on.
NotchShelfWidgetContent agendaRemindersContent(const ShelfAgendaStore& store);

} // namespace brevold
