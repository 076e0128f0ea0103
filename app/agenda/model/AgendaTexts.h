#pragma once

#include "app/agenda/model/AgendaRecords.h"

#include <QDateTime>
#include <QString>

namespace brevold {

// Date texts of the agenda, in a locale, a calendar and that calendar's zone.
namespace agendatext {

enum class DateStyle { omitted, abbreviated, complete };
enum class TimeStyle { omitted, shortened };

// The platform's date and time styles ("Mar 5, 2024", "9:00 AM"; "2024. 3. 5.", "오전 9:00").
QString format(const QDateTime& date, DateStyle dateStyle, TimeStyle timeStyle, const QString& locale,
               const AgendaCalendar& calendar);
// The best pattern of a skeleton ("EEEEMMMd", "yMMMM", "jm", "d").
QString formatSkeleton(const QDateTime& date, const QString& skeleton, const QString& locale,
                       const AgendaCalendar& calendar);
// Short stand-alone weekday symbols, Sunday first.
QStringList shortWeekdaySymbols(const QString& locale, const AgendaCalendar& calendar);

// "9:00 AM – 10:30 AM", "종일", "Mar 4 · 10:00 PM – Mar 5, 1:00 AM" (with `showsDate`).
QString eventTimeText(const ShelfAgendaEvent& event, bool showsDate, const AgendaCalendar& calendar,
                      const QString& locale);
// "기한 %@" with the due date (its time only when it has one), in the system's calendar.
QString dueText(const ShelfAgendaReminder::Due& due, const AgendaCalendar& systemCalendar, const QString& locale);
// List name, due text and "읽기 전용", joined with " · "; empty when none applies.
QString reminderDetailLine(const ShelfAgendaReminder& reminder, const AgendaCalendar& systemCalendar,
                           const QString& locale);

} // namespace agendatext

} // namespace brevold
