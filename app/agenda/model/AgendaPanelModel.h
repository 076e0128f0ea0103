#pragma once

#include "app/agenda/model/ShelfAgendaStore.h"

#include <QHash>
#include <QString>

#include <optional>
#include <vector>

namespace brevold {

// The decisions of the calendar and reminders panels that need no screen: heights, what the day
// list and the reminders section show, their texts, the month calendar's navigation and where
// the keyboard focus goes after a completion.
namespace agendapanel {

inline constexpr double kWideWidth = 460;

// Content height before the panel exists (the opener sizes the tool panel with it).
double toolHeight(AgendaKind kind, const ShelfAgendaStore& store);
// Content height at a measured width; none for a width of 0 or less.
std::optional<double> measuredHeight(AgendaKind kind, double width, const ShelfAgendaStore& store,
                                     std::size_t displayedReminders);

// The loaded reminders with the ones completed in the panel kept in place (reminder order).
std::vector<ShelfAgendaReminder> displayedReminders(const ShelfAgendaStore& store,
                                                    const QHash<QString, ShelfAgendaReminder>& completed);

enum class DayListState { accessMessage, loading, failed, todayList, selectedDayList };
DayListState dayListState(const ShelfAgendaStore& store, const DateInterval& activeDay, const DateInterval& today);

// "연결 설정에서 %@ 접근을 허용하세요." and the others, with the kind's title.
QString accessMessage(AgendaKind kind, ShelfAgendaAccess access);
// What the panels and settings say while no calendar folder can be read (the only way access is
// restricted here): none was found, and where calendars are read from.
QString noCalendarFolderText();
// "%@ 불러오는 중".
QString loadingText(AgendaKind kind);
// "미완료 %d개 · 완료 %d개", "미완료 %d개" or "완료된 항목".
QString reminderSummary(std::size_t displayed, std::size_t completed);

enum class RemindersStatus { none, failed, empty, loading };
RemindersStatus remindersStatus(const ShelfAgendaStore& store, std::size_t displayed);

// The completion banner's text, when the failed reminder is in the loaded list.
std::optional<QString> completionBanner(const ShelfAgendaStore& store);

// Where the focus goes after the reminder `id` was completed from a focused row: the next
// reminder that can still be completed, or nowhere (none). `completed` includes `id`.
std::optional<QString> focusAfterCompletion(const QString& id, const std::vector<ShelfAgendaReminder>& displayed,
                                            const QHash<QString, ShelfAgendaReminder>& completed);

// The month calendar's view state: the chosen day and a day of the month shown.
struct MonthSelection {
    std::optional<ShelfCalendarDay> selectedDate;
    std::optional<ShelfCalendarDay> visibleMonth;
    bool operator==(const MonthSelection&) const = default;
};

// The dates the panel derives from the selection; any may be missing.
struct MonthView {
    std::optional<DateInterval> today;
    QDateTime activeDate;
    std::optional<DateInterval> activeDay;
    std::optional<ShelfCalendarMonth> month;
    // The active day, or none when it is today (a live panel follows today).
    std::optional<DateInterval> refreshDay;
    // The one day cell that can hold keyboard focus.
    QDateTime keyboardDay;
};
MonthView monthView(const MonthSelection& selection, const QDateTime& now, const AgendaCalendar& calendar);

enum class ArrowKey { left, right, up, down };
// False (nothing changes) when the step gives no date.
bool moveSelection(MonthSelection& selection, const QDateTime& from, ArrowKey key, const AgendaCalendar& calendar);
void showMonth(MonthSelection& selection, const MonthView& view, int offset, const AgendaCalendar& calendar);
void showToday(MonthSelection& selection);
void selectDay(MonthSelection& selection, const ShelfCalendarDay& day, bool inShownMonth);

// The weekday symbol index (0 = Sunday) of a grid column.
int weekdaySymbolIndex(int column, int firstWeekday);

// Access settings: the status line of a kind, and which controls its row shows.
QString settingsStatusText(AgendaKind kind, const ShelfAgendaStore& store);
struct SettingsControls {
    bool progress = false;     // "권한 확인 중"
    bool grant = false;        // "접근 허용…"
    bool grantEnabled = false;
    bool turnOff = false;      // "끄기"
    bool operator==(const SettingsControls&) const = default;
};
SettingsControls settingsControls(AgendaKind kind, const ShelfAgendaStore& store);

} // namespace agendapanel

} // namespace brevold
