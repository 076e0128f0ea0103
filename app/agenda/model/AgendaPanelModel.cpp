/*
 * Derives what the agenda panel and its settings rows show from the store, the month selection and
 * the calendar. The functions mostly read their arguments and return plain values: heights, list
 * states, texts and a MonthView. Only the selection functions change anything, and they write to
 * the MonthSelection passed in. A selection change takes effect when monthView is called again, as
 * it turns the selection and the current time into the active day, the shown month, the day to
 * load and the keyboard day.
 */
#include "app/agenda/model/AgendaPanelModel.h"

#include "core/text/Localization.h"
#include "platform/calendar/CalendarReader.h"

#include <algorithm>

namespace brevold::agendapanel {

namespace {

// Grows by 33 per row up to four rows: one row gives 122, four or more give 221, and the extra
// line makes that 251. An empty list has a fixed height, whatever `extra` says.
double remindersHeight(std::size_t rows, bool extra) {
    if (rows == 0)
        return 112;
    return 89 + 33 * static_cast<double>(std::min<std::size_t>(rows, 4)) + (extra ? 30 : 0);
}

} // namespace

// Works from the store alone, with no width or locally completed reminders to go by. The calendar
// therefore gets the height that measuredHeight gives a wide panel.
double toolHeight(AgendaKind kind, const ShelfAgendaStore& store) {
    if (kind == AgendaKind::calendar)
        return 244;
    const auto* loaded = store.reminders().value();
    if (store.access(AgendaKind::reminders) != ShelfAgendaAccess::connected || !loaded || loaded->empty())
        return 112;
    return remindersHeight(loaded->size(), store.completionFailure().has_value());
}

std::optional<double> measuredHeight(AgendaKind kind, double width, const ShelfAgendaStore& store,
                                     std::size_t displayedReminders) {
    // Without a positive width there is nothing to choose a layout by, so no height is reported.
    if (width <= 0)
        return std::nullopt;
    if (kind == AgendaKind::calendar)
        return width >= kWideWidth ? 244 : 348;
    if (store.access(AgendaKind::reminders) != ShelfAgendaAccess::connected)
        return 112;
    // A failed load adds the extra line as well, not only a completion that couldn't be saved.
    const bool extra = store.completionFailure().has_value() || store.reminders().isFailed();
    return remindersHeight(displayedReminders, extra);
}

std::vector<ShelfAgendaReminder> displayedReminders(const ShelfAgendaStore& store,
                                                    const QHash<QString, ShelfAgendaReminder>& completed) {
    std::vector<ShelfAgendaReminder> list;
    if (const auto* loaded = store.reminders().value())
        list = *loaded;
    if (completed.isEmpty())
        return list;
    // Dropping the stored copy first keeps a completed reminder from appearing twice; the copy in
    // `completed` wins. It also stays listed when the store no longer returns it.
    std::erase_if(list, [&](const ShelfAgendaReminder& reminder) { return completed.contains(reminder.id); });
    for (const ShelfAgendaReminder& reminder : completed)
        list.push_back(reminder);
    // QHash iterates in no fixed order, so the appended reminders only find their place through
    // this sort.
    std::stable_sort(list.begin(), list.end(), &ShelfAgendaReminder::agendaOrder);
    return list;
}

// Access is checked first, since without it the load states don't matter. Today reads the live
// agenda; any other day reads the events stored for exactly that interval.
DayListState dayListState(const ShelfAgendaStore& store, const DateInterval& activeDay, const DateInterval& today) {
    if (store.access(AgendaKind::calendar) != ShelfAgendaAccess::connected)
        return DayListState::accessMessage;
    if (activeDay == today) {
        const auto& agenda = store.calendarAgenda();
        if (agenda.isFailed())
            return DayListState::failed;
        // A loaded agenda may still belong to another day, for example just after midnight, and
        // counts as loading until its day matches. The isLoaded check has to come first because
        // value() is dereferenced after it.
        if (!agenda.isLoaded() || !(agenda.value()->day == activeDay))
            return DayListState::loading;
        return DayListState::todayList;
    }
    const auto selected = store.selectedEvents(activeDay);
    if (!selected || selected->isIdle())
        return DayListState::loading;
    return selected->isFailed() ? DayListState::failed : DayListState::selectedDayList;
}

QString noCalendarFolderText() {
    return localizedFormat(QStringLiteral("캘린더 폴더를 찾지 못했습니다. 일정과 미리 알림은 %@ 안의 vdir 폴더(vdirsyncer, khal이 "
                                          "만드는 형식)에서 읽습니다."),
                           {CalendarReader::standardRootForDisplay()});
}

QString accessMessage(AgendaKind kind, ShelfAgendaAccess access) {
    const QString title = agendaKindTitle(kind);
    switch (access) {
    case ShelfAgendaAccess::off:
    case ShelfAgendaAccess::needsPermission:
        return localizedFormat(QStringLiteral("연결 설정에서 %@ 접근을 허용하세요."), {title});
    case ShelfAgendaAccess::denied:
        return localizedFormat(QStringLiteral("Brevold 설정의 연결에서 %@ 접근을 허용해 주세요."), {title});
    case ShelfAgendaAccess::restricted:
        return noCalendarFolderText();
    case ShelfAgendaAccess::connected:
        // With access in place the only message left is the load failure after the switch.
        break;
    }
    return localized(QStringLiteral("캘린더를 불러오지 못했습니다. 새로 고침해 주세요."));
}

QString loadingText(AgendaKind kind) {
    return localizedFormat(QStringLiteral("%@ 불러오는 중"), {agendaKindTitle(kind)});
}

QString reminderSummary(std::size_t displayed, std::size_t completed) {
    // `displayed` includes the completed reminders. The comparison guards the unsigned
    // subtraction: 5 displayed and 2 completed leave 3 open, while 1 and 2 give 0 instead of
    // wrapping to a huge number.
    const std::size_t open = displayed > completed ? displayed - completed : 0;
    if (open > 0 && completed > 0)
        return localizedFormat(QStringLiteral("미완료 %d개 · 완료 %d개"), {open, completed});
    if (open > 0)
        return localizedFormat(QStringLiteral("미완료 %d개"), {open});
    return localized(QStringLiteral("완료된 항목"));
}

// A failure is reported even while rows are displayed; otherwise rows suppress the status. With no
// rows, the load state tells an empty list from one that is still loading.
RemindersStatus remindersStatus(const ShelfAgendaStore& store, std::size_t displayed) {
    const auto& reminders = store.reminders();
    if (reminders.isFailed())
        return RemindersStatus::failed;
    if (displayed > 0)
        return RemindersStatus::none;
    return reminders.isLoaded() ? RemindersStatus::empty : RemindersStatus::loading;
}

std::optional<QString> completionBanner(const ShelfAgendaStore& store) {
    const auto& failed = store.completionFailure();
    const auto* loaded = store.reminders().value();
    if (!failed || !loaded)
        return std::nullopt;
    // The banner needs the reminder's title, so it disappears once the failed reminder is no
    // longer in the loaded list.
    for (const ShelfAgendaReminder& reminder : *loaded) {
        if (reminder.id == *failed)
            return localizedFormat(QStringLiteral("%@ 완료를 저장하지 못했습니다. 다시 시도해 주세요."),
                                   {reminder.displayTitle()});
    }
    return std::nullopt;
}

// Looks only below the completed row and doesn't wrap around. With A, B and C displayed, B already
// completed and A just completed, focus goes to C; completing C gives none. Lists of more than
// three rows give none as well.
std::optional<QString> focusAfterCompletion(const QString& id, const std::vector<ShelfAgendaReminder>& displayed,
                                            const QHash<QString, ShelfAgendaReminder>& completed) {
    if (displayed.size() > 3)
        return std::nullopt;
    auto position = std::find_if(displayed.begin(), displayed.end(), [&](const auto& r) { return r.id == id; });
    if (position == displayed.end())
        return std::nullopt;
    for (auto it = std::next(position); it != displayed.end(); ++it) {
        if (it->canComplete && !completed.contains(it->id))
            return it->id;
    }
    return std::nullopt;
}

MonthView monthView(const MonthSelection& selection, const QDateTime& now, const AgendaCalendar& calendar) {
    MonthView view;
    view.today = calendar.dayInterval(now);
    // Falls back in two steps: no usable selected date means now, and no usable visible month
    // means the month of the active date.
    std::optional<QDateTime> selected = selection.selectedDate ? selection.selectedDate->date(calendar) : std::nullopt;
    view.activeDate = selected.value_or(now);
    view.activeDay = calendar.dayInterval(view.activeDate);
    std::optional<QDateTime> shown = selection.visibleMonth ? selection.visibleMonth->date(calendar) : std::nullopt;
    view.month = ShelfCalendarMonth::make(shown.value_or(view.activeDate), calendar);
    // Two missing intervals count as the same day. `refreshDay` is set only when the active day
    // differs from today, so today needs no load of its own.
    const bool same = (!view.activeDay && !view.today) || (view.activeDay && view.today && *view.activeDay == *view.today);
    if (!same)
        view.refreshDay = view.activeDay;
    // When the shown month doesn't contain the active day, the keyboard starts on the month's
    // first day: with 10 February active and March shown, that is 1 March.
    if (view.month && view.activeDay && view.month->contains(view.activeDay->start))
        view.keyboardDay = view.activeDay->start;
    else if (view.month)
        view.keyboardDay = view.month->interval.start;
    return view;
}

// Left and right move a day, up and down a week. The visible month follows the new day, so
// crossing a month's edge turns the page. If the date can't be computed, the selection stays
// untouched and the result is false.
bool moveSelection(MonthSelection& selection, const QDateTime& from, ArrowKey key, const AgendaCalendar& calendar) {
    const int days = key == ArrowKey::left ? -1 : key == ArrowKey::right ? 1 : key == ArrowKey::up ? -7 : 7;
    const auto moved = calendar.addingDays(days, from);
    if (!moved)
        return false;
    const ShelfCalendarDay day = ShelfCalendarDay::make(*moved, calendar);
    selection.selectedDate = day;
    selection.visibleMonth = day;
    return true;
}

void showMonth(MonthSelection& selection, const MonthView& view, int offset, const AgendaCalendar& calendar) {
    if (!view.month)
        return;
    // Counting from the month's first day avoids the pinning that a late day would cause, such as
    // 31 January landing on 28 February. The selected date stays as it was.
    const auto moved = calendar.addingMonths(offset, view.month->interval.start);
    if (moved)
        selection.visibleMonth = ShelfCalendarDay::make(*moved, calendar);
}

// Clearing both fields makes monthView fall back to the current time, so the panel follows today
// again instead of holding a fixed date.
void showToday(MonthSelection& selection) { selection = MonthSelection{}; }

// The visible month changes only for a day outside the shown month, so picking a day inside it
// doesn't turn the page.
void selectDay(MonthSelection& selection, const ShelfCalendarDay& day, bool inShownMonth) {
    selection.selectedDate = day;
    if (!inShownMonth)
        selection.visibleMonth = day;
}

// Maps a grid column to a zero-based index with Sunday at 0. With Monday first (2), column 0 gives
// 1 and column 6 gives 0. `firstWeekday` must be at least 1, or the index could be negative.
int weekdaySymbolIndex(int column, int firstWeekday) { return (firstWeekday - 1 + column) % 7; }

QString settingsStatusText(AgendaKind kind, const ShelfAgendaStore& store) {
    // A failed request for this kind takes precedence over any access state.
    if (store.requestFailure() == kind)
        return localized(QStringLiteral("권한을 확인하지 못했습니다. 다시 시도해 주세요."));
    switch (store.access(kind)) {
    case ShelfAgendaAccess::connected:
        return localized(QStringLiteral("선반에서 사용 중"));
    case ShelfAgendaAccess::denied:
        return localized(QStringLiteral("Brevold 설정 › 연결에서 허용해 주세요."));
    case ShelfAgendaAccess::restricted:
        return noCalendarFolderText();
    case ShelfAgendaAccess::off:
    case ShelfAgendaAccess::needsPermission:
        break;
    }
    return kind == AgendaKind::calendar ? localized(QStringLiteral("달력에서 선택한 날짜의 일정을 표시합니다."))
                                        : localized(QStringLiteral("미완료 항목을 표시하며 직접 완료할 수 있습니다."));
}

// While this kind's own request runs, only the progress shows, with neither grant nor turn-off.
// While a request for the other kind runs, the grant button is still shown but disabled, so a
// second request can't be started from here.
SettingsControls settingsControls(AgendaKind kind, const ShelfAgendaStore& store) {
    SettingsControls controls;
    const ShelfAgendaAccess access = store.access(kind);
    if (store.requesting() == kind) {
        controls.progress = true;
    } else if (access == ShelfAgendaAccess::off || access == ShelfAgendaAccess::needsPermission) {
        controls.grant = true;
        controls.grantEnabled = !store.requesting().has_value();
    }
    controls.turnOff = store.isEnabled(kind) && store.requesting() != kind;
    return controls;
}

} // namespace brevold::agendapanel
