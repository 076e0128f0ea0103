/*
 * Draws the agenda panel of one kind, either a month grid with the events of a day or a list of
 * reminders, above a footer of buttons. Store changes, selections, resizes and answers to
 * callbacks all end in render(), which first restarts the loading task if its key changed and then
 * compares a snapshot of what would be shown with the last one. Only a difference, or a focus move
 * asked for by complete(), replaces the body; the month grid is carried over from one body to the
 * next. The keyboard is put back by object name, so the names given to the buttons matter.
 * Callbacks that may arrive late test a shared flag before they touch the view.
 */
#include "app/agenda/ShelfAgendaView.h"

#include "app/agenda/AgendaMonthCalendar.h"
#include "app/agenda/AgendaRows.h"
#include "app/agenda/AgendaStyle.h"
#include "app/agenda/model/AgendaTexts.h"
#include "core/text/BVLanguage.h"
#include "core/text/Localization.h"
#include "app/dashboard/content/SystemTimeNotifier.h"
#include "app/shelf/ShelfAppearance.h"
#include "app/shelf/ShelfLabel.h"
#include "platform/apps/ApplicationDirectory.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QScrollArea>
#include <QThreadPool>
#include <QVBoxLayout>

namespace brevold {

namespace {

// A thin separator line in the appearance's separator colour.
class Divider : public QWidget {
public:
    Divider(Qt::Orientation orientation, QWidget* parent) : QWidget(parent), m_orientation(orientation) {
        if (orientation == Qt::Horizontal)
            setFixedHeight(1);
        else
            setFixedWidth(1);
    }

protected:
    // The colour is looked up at each paint, so a change of appearance needs a repaint and no new
    // widget.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), shelfColors(effectiveShelfAppearance(this)).separator);
    }

private:
    Qt::Orientation m_orientation;
};

// A small indeterminate indicator with its title, for loads in progress.
QWidget* progress(const QString& title, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    auto* bar = new QProgressBar(box);
    // A range from 0 to 0 makes the bar indeterminate.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(40, 6);
    row->addWidget(bar);
    auto* text = AgendaLabel::muted(title, agendastyle::kCaption, box);
    row->addWidget(text, 1);
    box->setAccessibleName(title);
    return box;
}

// Wraps content in a vertically scrolling area, which takes ownership of it and fits it to the
// area's width. buildCalendarContent() recognises a scrolling list by this return type.
QScrollArea* scrolling(QWidget* content, const QString& label, QWidget* parent) {
    auto* area = new QScrollArea(parent);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setWidget(content);
    area->viewport()->setAutoFillBackground(false);
    // This has to come after setWidget(), which turns the content's background filling on;
    // otherwise the list would cover the panel's background.
    content->setAutoFillBackground(false);
    area->setAccessibleName(label);
    return area;
}

const char* bundleIdentifierOf(AgendaKind kind) { return kind == AgendaKind::calendar ? "com.apple.iCal" : "com.apple.reminders"; }

} // namespace

// The launch runs on a pool thread so that the interface does not wait for it. Its result is
// queued to the application object, so completion runs on that object's thread and may touch
// widgets.
ShelfAgendaView::AppOpener ShelfAgendaView::defaultAppOpener() {
    return [](AgendaKind kind, std::function<void(bool)> completion) {
        auto* context = QCoreApplication::instance();
        QThreadPool::globalInstance()->start([kind, completion = std::move(completion), context] {
            const bool ok = ApplicationDirectory::launch(bundleIdentifierOf(kind)) == ApplicationDirectory::LaunchResult::launched;
            QMetaObject::invokeMethod(context, [completion, ok] { completion(ok); }, Qt::QueuedConnection);
        });
    };
}

ShelfAgendaView::ShelfAgendaView(ShelfAgendaStore& store, AgendaKind kind, std::function<void()> openConnections,
                                 std::function<void(double)> onContentHeightChange, AppOpener openApp, QWidget* parent)
    : QWidget(parent), m_store(store), m_kind(kind), m_openConnections(std::move(openConnections)),
      m_onContentHeightChange(std::move(onContentHeightChange)), m_openApp(std::move(openApp)),
      m_rebuildGate(new AgendaRebuildGate(this, [this] { render(); })) {
    setObjectName(kind == AgendaKind::calendar ? QStringLiteral("agendaCalendarPanel") : QStringLiteral("agendaRemindersPanel"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(6, 4, 6, 0);
    m_layout->setSpacing(0);
    // Only the calendar kind has a month grid. For reminders m_month stays null, which is why
    // render() tests it.
    if (kind == AgendaKind::calendar) {
        m_month = new AgendaMonthCalendar(this);
        m_month->changed = [this](const agendapanel::MonthSelection& selection) { setSelection(selection); };
        connect(&SystemTimeNotifier::shared(), &SystemTimeNotifier::changed, this, [this](SystemTimeNotifier::Change change) {
            if (change == SystemTimeNotifier::Change::day) {
                // The month view is worked out anew with the store's present time. If it names no
                // day to load and the agenda is connected and loaded, drawing again is enough. In
                // all other cases, and for time changes other than a new day, refresh() starts the
                // loading again.
                const auto view = agendapanel::monthView(m_selection, m_store.now(), m_store.calendar());
                if (!view.refreshDay && m_store.access(AgendaKind::calendar) == ShelfAgendaAccess::connected &&
                    m_store.calendarAgenda().isLoaded()) {
                    render(); // the live loop loads the new day by itself
                    return;
                }
            }
            refresh();
        });
    }
    connect(&m_store, &ShelfAgendaStore::changed, this, &ShelfAgendaView::storeChanged);
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            calendarStoreChanged();
    });
    // Both values are taken before the first render, so storeChanged() compares the first signal
    // with what the panel started from.
    m_lastAccess = m_store.access(m_kind);
    m_lastReminders = m_store.reminders();
    render();
}

ShelfAgendaView::~ShelfAgendaView() {
    *m_alive = false;
    // The flag above falls first: complete() and openApp() gave their callbacks a copy of the
    // pointer, and an answer that comes after this point returns before it uses the view. The task
    // is cancelled before the store is told to clear this kind's data.
    m_task.cancel();
    m_completed.clear();
    m_store.clearData(m_kind);
}

// The refresh follows even if access stayed the same, because the events or reminders themselves
// may have changed.
void ShelfAgendaView::calendarStoreChanged() {
    m_store.refreshAccess();
    refresh();
}

void ShelfAgendaView::refresh() {
    // The count is part of the key in restartTask(). Raising it is what makes the next render()
    // cancel the running task and load again, even with the same kind, access and day.
    ++m_refreshCount;
    render();
}

void ShelfAgendaView::setSelection(const agendapanel::MonthSelection& selection) {
    // The refresh count stays as it is, so picking a day restarts the loading only if it changes
    // the day that monthView() asks to load.
    m_selection = selection;
    render();
}

void ShelfAgendaView::storeChanged() {
    const ShelfAgendaAccess access = m_store.access(m_kind);
    // Completed reminders are forgotten only when access has just changed to something other than
    // connected. A repeated signal with the same access keeps them.
    if (m_lastAccess && access != *m_lastAccess && access != ShelfAgendaAccess::connected)
        m_completed.clear();
    m_lastAccess = access;
    // The comparison matters: a signal that comes with the same list must not undo the completed
    // mark of a reminder that this list still holds.
    if (m_kind == AgendaKind::reminders && !(m_store.reminders() == m_lastReminders)) {
        m_lastReminders = m_store.reminders();
        // A reminder found in a newly loaded list loses its completed mark, so its row follows the
        // store again. A list that is not loaded says nothing about single reminders and leaves
        // the marks alone.
        if (!m_completed.isEmpty() && m_lastReminders.isLoaded()) {
            for (const ShelfAgendaReminder& reminder : *m_lastReminders.value())
                m_completed.remove(reminder.id);
        }
    }
    render();
}

// Keeps one loading task running for as long as its key stays the same. A render after a resize
// finds an equal key and leaves the task alone; a refresh that raises the count from 4 to 5 makes
// the keys differ, so the old task is cancelled and a new one started.
void ShelfAgendaView::restartTask(const agendapanel::MonthView& view) {
    const RefreshKey key{m_kind, m_store.access(m_kind), m_refreshCount,
                         m_kind == AgendaKind::calendar ? view.refreshDay : std::nullopt};
    if (m_key && *m_key == key)
        return;
    m_key = key;
    m_task.cancel();
    // The cancelled task is replaced by a fresh one before the store gets it, so the new loading
    // does not start out cancelled.
    m_task = AgendaTask();
    // With a day in the key the store loads that day; without one, and for reminders, it follows
    // the whole kind.
    if (m_kind == AgendaKind::calendar && key.day)
        m_store.loadSelectedDay(*key.day, m_task);
    else
        m_store.follow(m_kind, m_task);
}

QWidget* ShelfAgendaView::mutedText(const QString& text, double size) {
    // Made without a parent: the layout the caller adds it to gives it one.
    auto* label = AgendaLabel::muted(text, size);
    label->setMaximumLines(0);
    return label;
}

void ShelfAgendaView::render() {
    // The first render, called from the constructor, has no body yet and must not be postponed, or
    // the panel would start empty.
    if (m_body && m_rebuildGate->postpone())
        return;
    const AgendaCalendar calendar = m_store.calendar();
    const QString locale = BVLanguage(BVLanguage::current()).formattingLocale();
    const auto view = agendapanel::monthView(m_selection, m_store.now(), calendar);
    // This comes before the comparison below, because a refresh has to restart the loading even
    // when the panel would look the same.
    restartTask(view);

    if (m_month)
        m_month->setState(m_selection, view, calendar, locale);
    // The snapshot decides whether the body is rebuilt. A pinned focus forces the rebuild, since
    // complete() has chosen a control that is to get the keyboard.
    Shown now = shown(view, calendar, locale);
    if (m_body && !m_focusPinned && m_shown && *m_shown == now) {
        // Nothing the panel shows changed (a refresh, the app turning active again): the controls
        // stay, and so does the keyboard on them.
        reportHeight();
        return;
    }
    m_shown = std::move(now);

    // What holds the keyboard in the window now. The view's own focus child is not it: that one
    // stays set after the keyboard has gone on to the window's other controls.
    QWidget* focused = window()->focusWidget();
    const bool inBody = focused && m_body && m_body->isAncestorOf(focused);
    // The month grid outlives the rebuild; a control of it gets the keyboard back as it is.
    QPointer<QWidget> monthFocus = inBody && m_month && (focused == m_month || m_month->isAncestorOf(focused)) ? focused : nullptr;
    // When the focus is pinned, m_focused already names the control chosen by complete() and must
    // not be overwritten by what holds the keyboard now.
    if (!m_focusPinned) {
        // A reminder's button or a footer button, found again by its name in the new body.
        m_focused.reset();
        if (inBody && !monthFocus && !focused->objectName().isEmpty())
            m_focused = focused->objectName();
    }
    // The pin counts for one rebuild only.
    m_focusPinned = false;
    // The grid is a child of the old body's content. It has to be moved back to the view before
    // the body is deleted, or it would be deleted with it.
    if (m_month) {
        m_month->setParent(this);
        m_month->hide();
    }
    if (m_body)
        delete m_body.data();
    auto* body = new QWidget(this);
    m_body = body;
    auto* stack = new QVBoxLayout(body);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(7);

    // Takes in the reminders completed here as well, so that their rows can be drawn as completed.
    const auto displayed = agendapanel::displayedReminders(m_store, m_completed);
    // buildCalendarContent() dereferences the day values without testing them, so this condition
    // must hold before it is called. A calendar panel that lacks one of them shows the access
    // message instead.
    if (m_kind == AgendaKind::calendar && view.today && view.activeDay && view.month) {
        stack->addWidget(buildCalendarContent(view, calendar, locale, body), 1);
    } else if (m_kind == AgendaKind::reminders) {
        stack->addWidget(buildReminders(displayed, AgendaCalendar::autoupdatingCurrent(), locale, body), 1);
    } else {
        stack->addWidget(mutedText(agendapanel::accessMessage(m_kind, m_store.access(m_kind)), agendastyle::kCallout));
        stack->addStretch(1);
    }
    if (m_kind == AgendaKind::reminders) {
        if (const auto banner = agendapanel::completionBanner(m_store)) {
            auto* row = new QWidget(body);
            auto* layout = new QHBoxLayout(row);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->setSpacing(5);
            auto* glyph = new AgendaButton(row);
            glyph->setGlyph(QStringLiteral("exclamationmark.circle"), QSizeF(12, 12));
            glyph->setMinimumHitSize(QSize(14, 14));
            // The glyph does nothing when pressed, so it is kept out of the keyboard's path.
            glyph->setFocusPolicy(Qt::NoFocus);
            glyph->setColorProvider([this] { return agendastyle::primaryColor(this); });
            layout->addWidget(glyph, 0, Qt::AlignTop);
            auto* text = new ShelfTextLabel(*banner, row);
            text->setFont(agendastyle::font(agendastyle::kCaption));
            text->setMaximumLines(2);
            layout->addWidget(text, 1);
            stack->addWidget(row);
        }
    }
    stack->addWidget(new Divider(Qt::Horizontal, body));
    // For the calendar kind, buildCalendarContent() puts this text into the day column.
    if (m_kind == AgendaKind::reminders && m_openFailed)
        stack->addWidget(mutedText(localizedFormat(QStringLiteral("%@ 앱을 열 수 없습니다."), {agendaKindTitle(m_kind)}),
                                   agendastyle::kCaption));
    stack->addWidget(buildFooter(body));
    m_layout->addWidget(body);
    // The new body needs an explicit show, since its parent is usually visible already; a control
    // can take the keyboard at once only when it is visible.
    body->show();

    // The focus returns to what held it before the rebuild.
    if (monthFocus && monthFocus->isVisible())
        monthFocus->setFocus();
    // The name is looked up in the new body. If no control there bears it, for example "refresh"
    // after access was lost, the keyboard is not placed.
    if (m_focused) {
        if (auto* control = body->findChild<QWidget*>(*m_focused))
            control->setFocus();
    }
    reportHeight();
    // Queued, so that positions are read after the layout has settled.
    if (agendastyle::traceHook())
        QMetaObject::invokeMethod(this, &ShelfAgendaView::trace, Qt::QueuedConnection);
}

// Collects the values the body is built from, so that render() can tell whether anything visible
// changed. A value that newly affects the body has to be added here too, or a change of it alone
// would leave the old body standing.
ShelfAgendaView::Shown ShelfAgendaView::shown(const agendapanel::MonthView& view, const AgendaCalendar& calendar,
                                               const QString& locale) const {
    Shown shown;
    shown.access = m_store.access(m_kind);
    shown.openFailed = m_openFailed;
    shown.locale = locale;
    shown.language = BVLanguage::current().rawValue();
    shown.calendar = calendar;
    if (m_kind == AgendaKind::calendar) {
        shown.today = view.today;
        shown.activeDay = view.activeDay;
        shown.hasMonth = view.month.has_value();
        shown.agenda = m_store.calendarAgenda();
        // The events of the active day are kept beside the agenda, since a day picked in the grid
        // draws its list from them.
        if (view.activeDay)
            shown.dayEvents = m_store.selectedEvents(*view.activeDay);
        shown.wide = m_wide;
    } else {
        shown.reminders = m_store.reminders();
        shown.displayed = agendapanel::displayedReminders(m_store, m_completed);
        shown.completed = m_completed.keys();
        // Sorted, so that the same set of completed reminders compares equal whatever order the
        // keys come in.
        shown.completed.sort();
        shown.banner = agendapanel::completionBanner(m_store);
        shown.systemCalendar = AgendaCalendar::autoupdatingCurrent();
    }
    return shown;
}

void ShelfAgendaView::trace() {
    // The call was queued, so the panel may have been hidden in the meantime.
    if (!isVisible() || !m_body)
        return;
    // Serves as the index into states: 1 for loaded, 2 for failed and 0 for everything else, so a
    // load still in progress is reported as "idle".
    const int data = m_kind == AgendaKind::calendar ? (m_store.calendarAgenda().isLoaded() ? 1 : m_store.calendarAgenda().isFailed() ? 2 : 0)
                                                      : (m_store.reminders().isLoaded() ? 1 : m_store.reminders().isFailed() ? 2 : 0);
    static const char* states[] = {"idle", "loaded", "failed"};
    agendastyle::traceHook()(QStringLiteral("agenda-panel %1 %2 %3")
                                 .arg(m_kind == AgendaKind::calendar ? "calendar" : "reminders")
                                 .arg(static_cast<int>(m_store.access(m_kind)))
                                 .arg(QString::fromLatin1(states[data])));
    for (QWidget* child : m_body->findChildren<QWidget*>()) {
        const QString name = child->objectName();
        if (name.startsWith(QStringLiteral("complete:")) || name == QStringLiteral("openConnections"))
            agendastyle::traceWidget(QStringLiteral("agenda-control ") + name, child);
    }
}

// Sets the month grid and the day's list side by side when the panel is wide and one above the
// other when it is narrow. It relies on render() having checked that today, the active day and the
// month are present.
QWidget* ShelfAgendaView::buildCalendarContent(const agendapanel::MonthView& view, const AgendaCalendar& calendar,
                                               const QString& locale, QWidget* parent) {
    auto* content = new QWidget(parent);
    QBoxLayout* layout = nullptr;
    if (m_wide) {
        layout = new QHBoxLayout(content);
        layout->setSpacing(13);
        m_month->setFixedWidth(223);
    } else {
        layout = new QVBoxLayout(content);
        layout->setSpacing(7);
        // The grid outlives the body, and setFixedWidth() in the wide layout set both limits. Both
        // must be undone here, or the grid would keep its 223 points in the narrow layout.
        m_month->setMinimumWidth(0);
        m_month->setMaximumWidth(QWIDGETSIZE_MAX);
    }
    layout->setContentsMargins(0, 0, 0, 0);
    m_month->setParent(content);
    m_month->setFixedHeight(m_month->sizeHint().height());
    layout->addWidget(m_month, 0, Qt::AlignTop);
    // render() hid the grid explicitly, and an explicitly hidden widget does not come back when
    // its parent is shown.
    m_month->show();
    layout->addWidget(new Divider(m_wide ? Qt::Vertical : Qt::Horizontal, content));

    auto* day = new QWidget(content);
    auto* column = new QVBoxLayout(day);
    column->setContentsMargins(0, m_wide ? 3 : 0, 0, 0);
    column->setSpacing(7);
    auto* header = new QVBoxLayout;
    header->setSpacing(2);
    if (*view.activeDay == *view.today) {
        auto* today = new AgendaLabel(localized(QStringLiteral("오늘")), [](const QWidget* w) {
            return agendastyle::isDark(w) ? QColor(255, 69, 58) : QColor::fromRgbF(0.6f, 0.04f, 0.11f);
        }, day);
        today->setFont(agendastyle::font(agendastyle::kCaption, QFont::DemiBold));
        header->addWidget(today);
    }
    auto* date = new ShelfTextLabel(
        agendatext::formatSkeleton(view.activeDay->start, QStringLiteral("EEEEMMMd"), locale, calendar), day);
    date->setFont(agendastyle::font(agendastyle::kTitle3, QFont::DemiBold));
    date->setMaximumLines(2);
    // The visible date is a short form; assistive tools get the date in its complete style,
    // without a time.
    date->setAccessibleName(agendatext::format(view.activeDay->start, agendatext::DateStyle::complete,
                                               agendatext::TimeStyle::omitted, locale, calendar));
    header->addWidget(date);
    column->addLayout(header);
    if (m_openFailed)
        column->addWidget(mutedText(localizedFormat(QStringLiteral("%@ 앱을 열 수 없습니다."), {agendaKindTitle(m_kind)}),
                                    agendastyle::kCaption));
    QWidget* list = buildDayList(view, calendar, locale, day);
    // A scrolling list takes all the height left over. A short one keeps its own height, and the
    // stretch below holds it at the top.
    const bool scrolls = qobject_cast<QScrollArea*>(list) != nullptr;
    column->addWidget(list, scrolls ? 1 : 0);
    if (!scrolls)
        column->addStretch(1);
    layout->addWidget(day, 1);
    return content;
}

QWidget* ShelfAgendaView::buildDayList(const agendapanel::MonthView& view, const AgendaCalendar& calendar,
                                       const QString& locale, QWidget* parent) {
    using agendapanel::DayListState;
    // The first three states return a single message or indicator. Only the two list states go on,
    // and the code below relies on them to mean that the matching value is loaded.
    const DayListState state = agendapanel::dayListState(m_store, *view.activeDay, *view.today);
    switch (state) {
    case DayListState::accessMessage:
        return mutedText(agendapanel::accessMessage(m_kind, m_store.access(m_kind)), agendastyle::kCallout);
    case DayListState::loading:
        return progress(agendapanel::loadingText(m_kind), this);
    case DayListState::failed:
        return mutedText(localized(QStringLiteral("캘린더를 불러오지 못했습니다. 새로 고침해 주세요.")), agendastyle::kCallout);
    case DayListState::todayList:
    case DayListState::selectedDayList:
        break;
    }
    std::vector<ShelfAgendaEvent> rows;
    std::optional<ShelfAgendaEvent::Occurrence> next;
    std::optional<ShelfAgendaEvent> nextAfterDay;
    QString listLabel, emptyText;
    if (state == DayListState::todayList) {
        const ShelfTodayAgenda& agenda = *m_store.calendarAgenda().value();
        rows = agenda.today;
        if (agenda.next) {
            // The next event is remembered by its id, so that its row can be marked if it is in
            // today's list. It gets a block of its own below the list only when it does not
            // overlap the active day.
            next = agenda.next->id();
            if (!agenda.next->overlaps(*view.activeDay))
                nextAfterDay = agenda.next;
        }
        listLabel = localized(QStringLiteral("오늘 일정"));
        emptyText = localized(QStringLiteral("오늘 일정이 없습니다."));
    } else {
        rows = *m_store.selectedEvents(*view.activeDay)->value();
        listLabel = localized(QStringLiteral("선택한 날짜의 일정"));
        emptyText = localized(QStringLiteral("선택한 날짜에 일정이 없습니다."));
    }
    auto* list = new QWidget(parent);
    auto* layout = new QVBoxLayout(list);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(9);
    // This text can stand together with the next event's block, when today is empty but a later
    // event is known.
    if (rows.empty())
        layout->addWidget(mutedText(emptyText, agendastyle::kCallout));
    for (const ShelfAgendaEvent& event : rows) {
        AgendaEventRow::Options options;
        options.isNext = next && *next == event.id();
        options.showsDate = AgendaEventRow::showsDate(event, *view.activeDay);
        auto* row = new AgendaEventRow(event, calendar, locale, options, list);
        row->setMinimumHeight(row->sizeHint().height());
        layout->addWidget(row);
    }
    if (nextAfterDay) {
        auto* block = new QWidget(list);
        auto* blockLayout = new QVBoxLayout(block);
        // The block itself counts as one entry. With two rows the sum is 2 + 1 = 3, the size at
        // which the list scrolls, and the block gets 7 above and 3 below; with one row it gets
        // neither.
        blockLayout->setContentsMargins(0, rows.size() + 1 >= 3 ? 7 : 0, 0, rows.size() + 1 >= 3 ? 3 : 0);
        blockLayout->setSpacing(5);
        auto* heading = new ShelfTextLabel(localized(QStringLiteral("다음 일정")), block);
        heading->setFont(agendastyle::font(agendastyle::kSubheadline, QFont::DemiBold));
        blockLayout->addWidget(heading);
        AgendaEventRow::Options options;
        options.showsBadge = false;
        options.showsDate = true;
        blockLayout->addWidget(new AgendaEventRow(*nextAfterDay, calendar, locale, options, block));
        layout->addWidget(block);
    }
    layout->addStretch(1);
    // Two rows alone give 2 and stay a plain widget; two rows and the next event's block give 3
    // and are wrapped in a scroll area.
    const std::size_t count = rows.size() + (nextAfterDay ? 1 : 0);
    if (count >= 3)
        return scrolling(list, listLabel, this);
    return list;
}

QWidget* ShelfAgendaView::buildReminders(const std::vector<ShelfAgendaReminder>& displayed,
                                         const AgendaCalendar& systemCalendar, const QString& locale, QWidget* parent) {
    auto* section = new QWidget(parent);
    auto* layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    const bool connected = m_store.access(AgendaKind::reminders) == ShelfAgendaAccess::connected;
    if (connected && !displayed.empty()) {
        auto* summary = new ShelfTextLabel(agendapanel::reminderSummary(displayed.size(), m_completed.size()), section);
        summary->setFont(agendastyle::font(agendastyle::kSubheadline, QFont::DemiBold));
        layout->addWidget(summary);
    }
    // Without access neither a status nor rows are built, whatever the store or m_completed may
    // still hold.
    if (!connected) {
        layout->addWidget(mutedText(agendapanel::accessMessage(m_kind, m_store.access(m_kind)), agendastyle::kCallout));
        layout->addStretch(1);
        return section;
    }
    // The switch does not end the method: a message, such as the one for a failed load, can stand
    // above reminders that are still displayed.
    switch (agendapanel::remindersStatus(m_store, displayed.size())) {
    case agendapanel::RemindersStatus::failed:
        layout->addWidget(mutedText(localized(QStringLiteral("미리 알림을 불러오지 못했습니다. 새로 고침해 주세요.")),
                                    agendastyle::kCallout));
        break;
    case agendapanel::RemindersStatus::empty:
        layout->addWidget(mutedText(localized(QStringLiteral("완료할 미리 알림이 없습니다.")), agendastyle::kCallout));
        break;
    case agendapanel::RemindersStatus::loading:
        layout->addWidget(progress(agendapanel::loadingText(m_kind), section));
        break;
    case agendapanel::RemindersStatus::none:
        break;
    }
    if (!displayed.empty()) {
        auto* rows = new QWidget(section);
        auto* rowLayout = new QVBoxLayout(rows);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        // Up to three rows stand 7 points apart with their divider between them, so that they fit
        // the height the panel asks for (89 + 33 a row).
        rowLayout->setSpacing(displayed.size() > 3 ? 8 : 0);
        for (std::size_t i = 0; i < displayed.size(); ++i) {
            const ShelfAgendaReminder& reminder = displayed[i];
            // Short lists have no layout spacing; 3 + 1 + 3 gives the 7 points around each
            // divider. Three rows get two dividers, since none stands before the first row. Longer
            // lists have spacing alone.
            if (i > 0 && displayed.size() <= 3) {
                rowLayout->addSpacing(3);
                rowLayout->addWidget(new Divider(Qt::Horizontal, rows));
                rowLayout->addSpacing(3);
            }
            const bool completed = m_completed.contains(reminder.id);
            // The callback holds its own copy of the reminder, because the list passed in is a
            // local of render() and is gone by the time the button is pressed.
            auto* row = new AgendaReminderRow(reminder, completed,
                                              agendatext::reminderDetailLine(reminder, systemCalendar, locale),
                                              [this, reminder] { complete(reminder); }, rows);
            row->setMinimumHeight(row->sizeHint().height());
            rowLayout->addWidget(row);
        }
        rowLayout->addStretch(1);
        // Four reminders or more scroll; up to three are placed directly and stay at the top
        // through the stretch added above.
        if (displayed.size() > 3)
            layout->addWidget(scrolling(rows, localized(QStringLiteral("미리 알림 목록")), section), 1);
        else
            layout->addWidget(rows, 1);
    } else {
        layout->addStretch(1);
    }
    return section;
}

// The left button depends on access: refresh when connected, the way to the connection settings
// when access is off or needs permission, and none in other states. The button that opens the app
// is there in each case.
QWidget* ShelfAgendaView::buildFooter(QWidget* parent) {
    auto* footer = new QWidget(parent);
    footer->setMinimumHeight(24);
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    const ShelfAgendaAccess access = m_store.access(m_kind);
    if (access == ShelfAgendaAccess::connected) {
        auto* refreshButton = new AgendaButton(footer);
        refreshButton->setObjectName(QStringLiteral("refresh"));
        refreshButton->setGlyph(QStringLiteral("arrow.clockwise"), QSizeF(13, 13));
        refreshButton->setColorProvider([this] { return agendastyle::mutedTextColor(this); });
        refreshButton->setAccessibleName(localized(QStringLiteral("새로 고침")));
        refreshButton->setToolTip(localized(QStringLiteral("새로 고침")));
        connect(refreshButton, &QAbstractButton::clicked, this, &ShelfAgendaView::refresh);
        row->addWidget(refreshButton);
    } else if (access == ShelfAgendaAccess::off || access == ShelfAgendaAccess::needsPermission) {
        auto* connections = new AgendaButton(footer);
        connections->setObjectName(QStringLiteral("openConnections"));
        connections->setText(localized(QStringLiteral("연결 설정 열기")));
        connections->setColorProvider(
            [this] { return agendastyle::isDark(this) ? agendastyle::accentColor() : agendastyle::primaryColor(this); });
        // The callback is optional; without one the press does nothing.
        connect(connections, &QAbstractButton::clicked, this, [this] {
            if (m_openConnections)
                m_openConnections();
        });
        row->addWidget(connections);
    }
    row->addStretch(1);
    auto* open = new AgendaButton(footer);
    open->setObjectName(QStringLiteral("openApp"));
    open->setText(localizedFormat(QStringLiteral("%@ 앱 열기"), {agendaKindTitle(m_kind)}));
    open->setTrailingGlyph(QStringLiteral("arrow.up.right"));
    open->setColorProvider([this] { return agendastyle::mutedTextColor(this); });
    connect(open, &QAbstractButton::clicked, this, &ShelfAgendaView::openApp);
    row->addWidget(open);
    return footer;
}

void ShelfAgendaView::complete(const ShelfAgendaReminder& reminder) {
    QWidget* focused = focusWidget();
    // Noted before the store is asked, since the keyboard may be elsewhere by the time the answer
    // comes. The name is the one the row's button is found by: "complete:" followed by the
    // reminder's id.
    const bool wasFocused = focused && focused->objectName() == QStringLiteral("complete:") + reminder.id;
    auto alive = m_alive;
    // A failed completion changes nothing here; the banner in render() is drawn from the store.
    // The flag is tested before any member is used, because the view may be gone when the answer
    // arrives.
    m_store.completeReminder(reminder.id, [this, alive, reminder, wasFocused](bool ok) {
        if (!*alive || !ok)
            return;
        m_completed.insert(reminder.id, reminder);
        // Raised so that the render() below also loads the reminders again.
        ++m_refreshCount;
        if (wasFocused) {
            // Asked after the insertion above, so the choice already takes this reminder as
            // completed. If there is no next one, m_focused is empty and the pin keeps render()
            // from naming the old button again.
            const std::optional<QString> next = agendapanel::focusAfterCompletion(
                reminder.id, agendapanel::displayedReminders(m_store, m_completed), m_completed);
            m_focused = next ? std::optional<QString>(QStringLiteral("complete:") + *next) : std::nullopt;
            m_focusPinned = true;
        }
        render();
    });
}

void ShelfAgendaView::openApp() {
    if (!m_openApp)
        return;
    auto alive = m_alive;
    m_openApp(m_kind, [this, alive](bool ok) {
        if (!*alive)
            return;
        // A later success clears the message of an earlier failure. The flag is part of the
        // snapshot, so render() rebuilds only if it changed.
        m_openFailed = !ok;
        render();
    });
}

// Tells the owner the height the content asks for, and only when it differs from the last one
// reported. If no height can be measured, nothing is sent and the last one stays valid.
void ShelfAgendaView::reportHeight() {
    const auto displayed = agendapanel::displayedReminders(m_store, m_completed);
    const auto height = agendapanel::measuredHeight(m_kind, width(), m_store, displayed.size());
    if (!height || (m_reportedHeight && *m_reportedHeight == *height))
        return;
    m_reportedHeight = height;
    if (m_onContentHeightChange)
        m_onContentHeightChange(*height);
}

void ShelfAgendaView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const bool wide = width() >= agendapanel::kWideWidth;
    // Crossing the width limit swaps the side by side layout for the stacked one or back, which
    // needs a rebuild. m_wide is set first because both the snapshot and the layout read it.
    if (m_kind == AgendaKind::calendar && wide != m_wide) {
        m_wide = wide;
        render();
        return;
    }
    // The measured height depends on the width, so it is checked again even when the layout stays
    // the same.
    reportHeight();
}

void ShelfAgendaView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // A repaint is asked for here, not a rebuild, so the controls and the keyboard stay where they
    // are.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        update();
}

} // namespace brevold
