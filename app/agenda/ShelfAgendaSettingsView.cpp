/*
 * Shows one settings row for each agenda kind and throws all the rows away and rebuilds them
 * whenever the store reports a change. A press changes nothing on screen by itself: it goes to the
 * store's enable or disable, and the store's changed signal leads back into render(). Being shown,
 * a change of the calendar store and the app turning active only ask the store to refresh its
 * access. While a trace hook is set, each rebuild also queues a report of where the buttons are,
 * and later paint events report those that moved.
 */
#include "app/agenda/ShelfAgendaSettingsView.h"

#include "app/agenda/AgendaStyle.h"
#include "app/agenda/model/AgendaPanelModel.h"
#include "core/text/Localization.h"
#include "app/shelf/ControlFocusKeeper.h"
#include "app/shelf/KeyboardPlace.h"
#include "app/shelf/ShelfLabel.h"

#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace brevold {

ShelfAgendaSettingsView::ShelfAgendaSettingsView(ShelfAgendaStore& store, QWidget* parent)
    : QWidget(parent), m_store(store), m_rebuildGate(new AgendaRebuildGate(this, [this] { render(); })) {
    setObjectName(QStringLiteral("agendaSettings"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* header = new ShelfTextLabel(localized(QStringLiteral("일정 및 미리 알림")), this);
    header->setFont(agendastyle::font(13, QFont::DemiBold));
    header->setMinimumHeight(QFontMetrics(header->font()).lineSpacing());
    layout->addWidget(header);
    // The rows get a container of their own, so that render() can empty m_rows without touching
    // the header above it.
    auto* rows = new QWidget(this);
    m_rows = new QVBoxLayout(rows);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(10);
    layout->addWidget(rows);
    connect(&m_store, &ShelfAgendaStore::changed, this, &ShelfAgendaSettingsView::render);
    // Passing this as the context ends the connection with the view, though the application object
    // lives longer.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            m_store.refreshAccess();
    });
    render();
}

// Whatever is not calendar gets the reminders name, so a further kind would need a branch here to
// keep the row names distinct.
QString ShelfAgendaSettingsView::rowName(AgendaKind kind) {
    return QStringLiteral("agendaAccess-") +
           (kind == AgendaKind::calendar ? QStringLiteral("calendar") : QStringLiteral("reminders"));
}

void ShelfAgendaSettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_store.refreshAccess();
}

void ShelfAgendaSettingsView::calendarStoreChanged() { m_store.refreshAccess(); }

void ShelfAgendaSettingsView::allowAccess(AgendaKind kind) { m_store.enable(kind); }

void ShelfAgendaSettingsView::turnOff(AgendaKind kind) { m_store.disable(kind); }

void ShelfAgendaSettingsView::render() {
    // The gate is asked before anything is touched, so a postponed rebuild leaves the old rows
    // whole and usable.
    if (m_rebuildGate->postpone())
        return;
    // The rows are made anew: the keyboard stays on the row of the kind it was on ("끄기" gone, on
    // the control that took its place), not on whatever Qt finds next.
    const KeyboardPlace keyboard = KeyboardPlace::of(this);
    // "접근 허용…" pressed turns busy while the prompt is up: it stays, keeps the keyboard and
    // ignores presses, so that the answer finds the keyboard on its row again, not on the list of
    // panes that Qt would hand it to.
    QList<QPushButton*> busy;
    // takeAt() hands the item over but deletes neither it nor its widget, so both are deleted
    // here, the widget first because it is reached through the item. The widget goes at once
    // rather than by deleteLater(), so no old row with the same object name stands beside its
    // successor.
    while (QLayoutItem* item = m_rows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (AgendaKind kind : kAllAgendaKinds) {
        auto* row = new QWidget;
        row->setObjectName(rowName(kind));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* title = new ShelfTextLabel(agendaKindTitle(kind), row);
        title->setFont(agendastyle::font(13));
        title->setMinimumHeight(QFontMetrics(title->font()).lineSpacing());
        texts->addWidget(title);
        auto* status = new ShelfTextLabel(agendapanel::settingsStatusText(kind, m_store), row);
        status->setObjectName(QStringLiteral("status"));
        status->setFont(agendastyle::font(11));
        status->setMaximumLines(2);
        // Room for two lines is kept even when the status needs one, so a longer status does not
        // push the rows below it down.
        status->setMinimumHeight(QFontMetrics(status->font()).lineSpacing() * 2);
        status->setTextColor(ShelfColorRole::secondaryLabel);
        texts->addWidget(status);
        line->addLayout(texts, 1);

        const agendapanel::SettingsControls controls = agendapanel::settingsControls(kind, m_store);
        if (controls.progress) {
            auto* bar = new QProgressBar(row);
            // A range from 0 to 0 makes the bar indeterminate.
            bar->setRange(0, 0);
            bar->setTextVisible(false);
            bar->setFixedSize(40, 6);
            bar->setAccessibleName(localized(QStringLiteral("권한 확인 중")));
            line->addWidget(bar);
            auto* checking = new ShelfTextLabel(localized(QStringLiteral("권한 확인 중")), row);
            checking->setFont(agendastyle::font(11));
            line->addWidget(checking);
            // This button gets no clicked connection, so a press on it cannot ask for access a
            // second time. It is made unavailable only at the end of render().
            auto* grant = new QPushButton(localized(QStringLiteral("접근 허용…")), row);
            grant->setObjectName(QStringLiteral("grant"));
            grant->setAccessibleName(localizedFormat(QStringLiteral("%@ 접근 허용"), {agendaKindTitle(kind)}));
            line->addWidget(grant);
            busy << grant;
        } else if (controls.grant) {
            auto* grant = new QPushButton(localized(QStringLiteral("접근 허용…")), row);
            grant->setObjectName(QStringLiteral("grant"));
            ControlFocusKeeper::setAvailable(grant, controls.grantEnabled);
            grant->setAccessibleName(localizedFormat(QStringLiteral("%@ 접근 허용"), {agendaKindTitle(kind)}));
            connect(grant, &QPushButton::clicked, this, [this, kind] { allowAccess(kind); });
            line->addWidget(grant);
        }
        // Tested apart from the branches above, so this button can stand beside the grant button,
        // beside the progress bar or alone.
        if (controls.turnOff) {
            auto* off = new QPushButton(localized(QStringLiteral("끄기")), row);
            off->setObjectName(QStringLiteral("turnOff"));
            off->setAccessibleName(localizedFormat(QStringLiteral("선반에서 %@ 끄기"), {agendaKindTitle(kind)}));
            connect(off, &QPushButton::clicked, this, [this, kind] { turnOff(kind); });
            line->addWidget(off);
        }
        m_rows->addWidget(row);
        // A widget added to a parent that is already visible does not appear at once by itself,
        // and the layout pass below skips hidden widgets.
        row->show();
    }
    // Shown and laid out now, not when the layout's request comes round: a press that the app takes
    // in the same turn as the rebuild lands on the new buttons.
    layout()->activate();
    keyboard.restore(this);
    // This must follow restore(), so that the keyboard is put back while the button still counts
    // as an ordinary one.
    for (QPushButton* grant : busy)
        ControlFocusKeeper::setAvailable(grant, false);
    if (agendastyle::traceHook()) {
        // The keys point to buttons that were just deleted. A new button may get the same address
        // and would then pass for one already traced.
        m_traced.clear();
        // Queued, so the positions are read after the current turn. The buttons are looked up when
        // the call runs instead of being captured, so another rebuild in between leaves no
        // dangling pointer.
        QMetaObject::invokeMethod(this, [this] {
            for (QPushButton* button : findChildren<QPushButton*>()) {
                button->installEventFilter(this);
                traceControl(button);
            }
        }, Qt::QueuedConnection);
    }
}

void ShelfAgendaSettingsView::traceControl(QWidget* button) {
    if (!button->isVisible() || !button->isEnabled())
        return;
    // Global coordinates are compared because scrolling moves a button on the screen while its
    // place within its row stays the same.
    const QPoint place = button->mapToGlobal(button->rect().center());
    if (m_traced.value(button) == place)
        return;
    m_traced.insert(button, place);
    // The parent is the kind's row, so a traced name reads, for example, "agenda-control
    // agendaAccess-calendar/turnOff".
    agendastyle::traceWidget(QStringLiteral("agenda-control ") + button->parentWidget()->objectName() + QLatin1Char('/') +
                                 button->objectName(),
                             button);
}

bool ShelfAgendaSettingsView::eventFilter(QObject* watched, QEvent* event) {
    // A button painted where it was not traced (the pane scrolled or grew above it) is traced anew.
    if (event->type() == QEvent::Paint && agendastyle::traceHook())
        if (auto* button = qobject_cast<QPushButton*>(watched))
            traceControl(button);
    // The event is only watched: passing it on to the base class lets the button paint as usual.
    return QWidget::eventFilter(watched, event);
}

} // namespace brevold
