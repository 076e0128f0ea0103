#include "app/shelf/DestructiveActionGuard.h"

#include "app/core/MainThread.h"
#include "app/shelf/ControlFocusKeeper.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QWidget>

namespace brevold {

namespace {

QPointer<DestructiveActionGuard>& installedGuard() {
    static QPointer<DestructiveActionGuard> guard;
    return guard;
}

quint32 lastInputTime() {
    const DestructiveActionGuard* guard = installedGuard();
    return guard ? guard->inputTime() : 0;
}

// Hidden on purpose, itself or a container of it (a control just made, not shown yet, is not).
bool hiddenAway(const QWidget* control) {
    for (const QWidget* w = control; w; w = w->isWindow() ? nullptr : w->parentWidget())
        if (w->isHidden() && w->testAttribute(Qt::WA_WState_ExplicitShowHide))
            return true;
    return false;
}

// Gives `target` the keyboard and scrolls it into view in every area that holds it.
void landOn(QWidget* target, Qt::FocusReason reason = Qt::OtherFocusReason) {
    target->setFocus(reason);
    for (QWidget* w = target->parentWidget(); w && !w->isWindow(); w = w->parentWidget())
        if (auto* area = qobject_cast<QScrollArea*>(w); area && area->widget() && area->widget()->isAncestorOf(target))
            area->ensureWidgetVisible(target, 8, 8);
}

// The moment after an act in one window, kept by the window itself (it goes with the window).
class DestructiveMoment : public QObject {
public:
    static constexpr const char* name = "brevoldDestructiveMoment";

    explicit DestructiveMoment(QWidget* window) : QObject(window) { setObjectName(QString::fromLatin1(name)); }

    static DestructiveMoment* of(const QWidget* window) {
        return window ? window->findChild<DestructiveMoment*>(QString::fromLatin1(name), Qt::FindDirectChildrenOnly) : nullptr;
    }

    void start(QWidget* control, DestructiveActionGuard::Landing landing) {
        m_until = QDeadlineTimer(DestructiveActionGuard::momentMs);
        m_inputTime = lastInputTime();
        m_control = control;
        m_landing = std::move(landing);
        m_landed = false;
    }
    bool active() const { return !m_until.hasExpired(); }
    // Whether the input taken last falls within the moment: by the clock of this process, or by
    // the input's own times when the act's input and this one both carry one.
    bool holdsInput() const {
        if (active())
            return true;
        const quint32 now = lastInputTime();
        return m_inputTime != 0 && now != 0 && static_cast<qint32>(now - m_inputTime) < DestructiveActionGuard::momentMs;
    }
    void noteLanded() { m_landed = true; }

    // The keyboard had left its window's destructive control for the landing: when it is lost
    // meanwhile (the landing was built again, or went), it goes to the landing again. (A control
    // that goes away never hands it to a destructive one: ControlFocusKeeper sees to that.)
    void keepLanding() {
        if (!m_landed || !active())
            return;
        auto* window = static_cast<QWidget*>(parent());
        if (QWidget* focus = window->focusWidget(); focus && !hiddenAway(focus))
            return;
        if (QWidget* target = land())
            landOn(target);
    }

    QWidget* land() const {
        if (m_landing)
            if (QWidget* target = m_landing())
                return target;
        return m_control ? DestructiveActionGuard::nearestSafeControl(m_control) : nullptr;
    }

private:
    QDeadlineTimer m_until{0};
    quint32 m_inputTime = 0;
    QPointer<QWidget> m_control;
    DestructiveActionGuard::Landing m_landing;
    bool m_landed = false;
};

// The pane a control belongs to: the nearest scroll area that holds it, else its window.
const QWidget* paneOf(const QWidget* control) {
    for (const QWidget* w = control->parentWidget(); w && !w->isWindow(); w = w->parentWidget())
        if (qobject_cast<const QScrollArea*>(w))
            return w;
    return control->window();
}

bool safeStop(const QWidget* w, const QWidget* pane, const QWidget* control) {
    return w != control && (w->focusPolicy() & Qt::TabFocus) && !w->focusProxy() && w->isEnabled() &&
           w->isVisible() && !ControlFocusKeeper::isBusy(w) && !ControlFocusKeeper::isDestructive(w) &&
           pane->isAncestorOf(w);
}

} // namespace

void DestructiveActionGuard::install() {
    if (installedGuard() || !qApp)
        return;
    auto* guard = new DestructiveActionGuard(qApp);
    installedGuard() = guard;
    qApp->installEventFilter(guard);
    QObject::connect(qApp, &QApplication::focusChanged, guard, [](QWidget*, QWidget* now) {
        // The control that lost the keyboard may be on its way out: only the one that has it now,
        // or else the active window, is looked at.
        QWidget* window = now ? now->window() : QApplication::activeWindow();
        DestructiveMoment* moment = DestructiveMoment::of(window);
        if (!moment || !moment->active())
            return;
        // After the widgets of the change have settled (a list built again, a control hidden).
        QTimer::singleShot(0, moment, [moment] { moment->keepLanding(); });
    });
}

void DestructiveActionGuard::connect(QAbstractButton* control, std::function<void()> act, Landing landing) {
    if (!control)
        return;
    install();
    ControlFocusKeeper::markDestructive(control);
    QObject::connect(control, &QAbstractButton::clicked, control,
                     [control, act = std::move(act), landing = std::move(landing)] {
                         assertMainThread();
                         if (holdsPress(control))
                             return;
                         begin(control, landing);
                         if (act)
                             act();
                     });
}

void DestructiveActionGuard::acted(QWidget* control, Landing landing) {
    if (!control)
        return;
    assertMainThread();
    install();
    begin(control, landing);
}

void DestructiveActionGuard::settleOn(QWidget* neighbour) {
    if (!neighbour)
        return;
    assertMainThread();
    install();
    QWidget* window = neighbour->window();
    DestructiveMoment* moment = DestructiveMoment::of(window);
    if (!moment)
        moment = new DestructiveMoment(window);
    moment->start(neighbour, [target = QPointer<QWidget>(neighbour)]() -> QWidget* { return target; });
    moment->noteLanded();
    // As the keyboard moved it: the panel keeps showing its ring where it is.
    landOn(neighbour, Qt::TabFocusReason);
}

void DestructiveActionGuard::begin(QWidget* control, const Landing& landing) {
    QWidget* window = control->window();
    DestructiveMoment* moment = DestructiveMoment::of(window);
    if (!moment)
        moment = new DestructiveMoment(window);
    moment->start(control, landing);
    if (window->focusWidget() != control)
        return;
    moment->noteLanded();
    if (QWidget* target = moment->land())
        landOn(target);
}

QWidget* DestructiveActionGuard::nearestSafeControl(const QWidget* control) {
    if (!control)
        return nullptr;
    const QWidget* pane = paneOf(control);
    for (QWidget* w = control->nextInFocusChain(); w && w != control; w = w->nextInFocusChain())
        if (safeStop(w, pane, control))
            return w;
    for (QWidget* w = control->previousInFocusChain(); w && w != control; w = w->previousInFocusChain())
        if (safeStop(w, pane, control))
            return w;
    return nullptr;
}

bool DestructiveActionGuard::holdsPress(const QWidget* target) {
    const DestructiveMoment* moment = target ? DestructiveMoment::of(target->window()) : nullptr;
    return moment && moment->holdsInput();
}

void DestructiveActionGuard::noteInput(const QEvent* event) {
    install();
    DestructiveActionGuard* guard = installedGuard();
    if (!guard)
        return;
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
        if (const auto time = static_cast<quint32>(static_cast<const QInputEvent*>(event)->timestamp()); time != 0)
            guard->m_inputTime = time;
        break;
    default:
        break;
    }
}

bool DestructiveActionGuard::eventFilter(QObject* watched, QEvent* event) {
    noteInput(event);
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        if (ControlFocusKeeper::isPressKey(event) && watched->isWidgetType() && holdsPress(static_cast<QWidget*>(watched))) {
            event->accept();
            return true;
        }
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
        if (watched->isWidgetType() && ControlFocusKeeper::isDestructive(static_cast<QWidget*>(watched)) &&
            holdsPress(static_cast<QWidget*>(watched)))
            return true;
        break;
    default:
        break;
    }
    return false;
}

} // namespace brevold
