#include "app/shelf/DestructiveActionGuard.h"

#include "app/core/MainThread.h"
#include "app/shelf/ControlFocusKeeper.h"
#include "app/shelf/KeyboardInView.h"

#include "platform/clock/Clock.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeySequence>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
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

const Clock& systemUptime() {
    static const UptimeClock clock;
    return clock;
}

bool isModifierKey(int key) {
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
        return true;
    default:
        return false;
    }
}

// What a key is to the press moment's rule.
PressMoment::Key kindOf(const QKeyEvent* key) {
    switch (key->key()) {
    // Moving through a window, a list or a menu chooses nothing yet: the user moves on.
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        return PressMoment::Key::moves;
    case Qt::Key_Escape:
    case Qt::Key_unknown:
    case Qt::Key_Pause:
        return PressMoment::Key::neutral;
    default:
        break;
    }
    if (key->key() >= Qt::Key_F1 && key->key() <= Qt::Key_F35)
        return PressMoment::Key::neutral;
    // A shortcut is chosen on purpose.
    if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return PressMoment::Key::neutral;
    switch (key->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
    case Qt::Key_Select:
        return PressMoment::Key::activation;
    default:
        return PressMoment::Key::typed;
    }
}

// The key goes into `receiver`'s text as text (a space typed, a line broken), pressing nothing. A
// Return in a field of one line acts (it adds, searches, submits).
bool typesText(const QWidget* receiver, const QKeyEvent* key) {
    const bool space = key->key() == Qt::Key_Space;
    if (auto* text = qobject_cast<const QPlainTextEdit*>(receiver))
        return !text->isReadOnly();
    if (auto* text = qobject_cast<const QTextEdit*>(receiver))
        return !text->isReadOnly();
    if (auto* line = qobject_cast<const QLineEdit*>(receiver))
        return space && !line->isReadOnly();
    if (auto* combo = qobject_cast<const QComboBox*>(receiver))
        return space && combo->isEditable();
    if (qobject_cast<const QAbstractSpinBox*>(receiver))
        return space;
    return false;
}

bool takesKeyboard(const QWidget* window) {
    const Qt::WindowType type = window->windowType();
    return type != Qt::ToolTip && type != Qt::SplashScreen && type != Qt::Desktop;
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
    KeyboardInView::reveal(target);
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
           !ControlFocusKeeper::isChanging(w) &&
           pane->isAncestorOf(w);
}

} // namespace

DestructiveActionGuard::DestructiveActionGuard(QObject* parent) : QObject(parent), m_moment(systemUptime()) {
    m_open.setSingleShot(true);
    QObject::connect(&m_open, &QTimer::timeout, this, [this] {
        if (const double left = m_moment.secondsUntilOpen(); left > 0) {
            m_open.start(static_cast<int>(left * 1000) + 1);
            return;
        }
        if (m_trace)
            m_trace(QStringLiteral("keys-open"));
    });
}

void DestructiveActionGuard::watchFirst() {
    install();
    if (DestructiveActionGuard* guard = installedGuard()) {
        guard->m_pressRule = true;
        qApp->installEventFilter(guard); // installed again: called first
    }
}

void DestructiveActionGuard::setPressRule(bool on) {
    install();
    if (DestructiveActionGuard* guard = installedGuard())
        guard->m_pressRule = on;
}

void DestructiveActionGuard::setTrace(std::function<void(const QString&)> trace) {
    install();
    if (DestructiveActionGuard* guard = installedGuard())
        guard->m_trace = std::move(trace);
}

void DestructiveActionGuard::setClock(const Clock& clock) {
    install();
    if (DestructiveActionGuard* guard = installedGuard())
        guard->m_moment.setClock(clock);
}

bool DestructiveActionGuard::holdsKeys() {
    const DestructiveActionGuard* guard = installedGuard();
    return guard && guard->m_moment.secondsUntilOpen() > 0;
}

void DestructiveActionGuard::momentBegan() {
    if (m_open.isActive())
        return;
    if (m_trace)
        m_trace(QStringLiteral("keys-held"));
    m_open.start(static_cast<int>(m_moment.secondsUntilOpen() * 1000) + 1);
}

bool DestructiveActionGuard::keyHeld(QWidget* receiver, QKeyEvent* key) {
    const KeyIdentity identity{key->key(), key->timestamp(), key->nativeScanCode(), key->isAutoRepeat()};
    // A key that no control took is handed on to the parents of the one it was aimed at, and a
    // popup hands the keys it does not use to its field (a completion list): the same press,
    // decided once. (Its release ends it.)
    if (key == m_lastEvent && identity == m_lastKey)
        return m_lastKeyHeld;
    // The override event asked before a key press, and the press, are one press too.
    const bool pressOfOverride = key->type() == QEvent::KeyPress && m_overridePending && identity == m_lastKey;
    m_overridePending = key->type() == QEvent::ShortcutOverride;
    m_lastEvent = key;
    m_lastReceiver = receiver;
    if (pressOfOverride)
        return m_lastKeyHeld;
    m_lastKey = identity;
    // A new press of a key ends an earlier press of it that was held back, whether or not its
    // release came here (it may go astray while the window it was aimed at goes): a release held
    // over from it would swallow this press's own, and a button pressed by Space would never click.
    if (!key->isAutoRepeat())
        m_heldKeys.remove(key->key());
    if (isModifierKey(key->key())) {
        m_lastKeyHeld = false;
        return false;
    }
    const PressMoment::Key kind = kindOf(key);
    const bool asText = kind == PressMoment::Key::activation && typesText(receiver, key);
    bool held = m_pressRule && m_moment.press({key->key(), kind, receiver, receiver->window(), asText, key->isAutoRepeat(),
                                                     static_cast<quint32>(key->timestamp())});
    // A control that removed something holds its window's presses for a moment of its own (a
    // space or a line break typed into text presses nothing).
    if (!held && kind == PressMoment::Key::activation && !asText && holdsPress(receiver))
        held = true;
    m_lastKeyHeld = held;
    if (!held)
        return false;
    // The release of a press held back is held back too; a held key's last release ends the press
    // it began with (Space clicks the button it went down on).
    if (!key->isAutoRepeat())
        m_heldKeys.insert(key->key());
    if (m_trace)
        m_trace(QStringLiteral("key-held ") + QKeySequence(key->key()).toString(QKeySequence::PortableText));
    return true;
}

void DestructiveActionGuard::keyboardTo(QWidget* control) {
    if (!m_pressRule || !control)
        return;
    m_moment.keyboardTo(control);
    if (m_moment.secondsUntilOpen() > 0)
        momentBegan();
}

void DestructiveActionGuard::install() {
    if (installedGuard() || !qApp)
        return;
    auto* guard = new DestructiveActionGuard(qApp);
    installedGuard() = guard;
    qApp->installEventFilter(guard);
    QObject::connect(qApp, &QApplication::focusChanged, guard, [guard](QWidget*, QWidget* now) {
        guard->keyboardTo(now);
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

void DestructiveActionGuard::handedAway(QWidget* control) {
    if (DestructiveActionGuard* guard = installedGuard())
        guard->keyboardTo(control);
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
    case QEvent::ShortcutOverride: // a key's first sight: it is pressed now, not at the last key's time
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
    case QEvent::ShortcutOverride:
    case QEvent::KeyPress:
        if (watched->isWidgetType() && keyHeld(static_cast<QWidget*>(watched), static_cast<QKeyEvent*>(event))) {
            // Taken and done with: no shortcut fires and no control sees it.
            event->accept();
            return true;
        }
        break;
    case QEvent::KeyRelease: {
        auto* key = static_cast<QKeyEvent*>(event);
        m_lastEvent = nullptr;
        if (!key->isAutoRepeat())
            m_moment.released(key->key(), static_cast<quint32>(key->timestamp()));
        if (!key->isAutoRepeat() && m_heldKeys.remove(key->key())) {
            event->accept();
            return true;
        }
        if (ControlFocusKeeper::isPressKey(event) && watched->isWidgetType() && holdsPress(static_cast<QWidget*>(watched))) {
            event->accept();
            return true;
        }
        break;
    }
    case QEvent::Show:
        if (watched->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(watched);
            if (m_pressRule && widget->isWindow() && takesKeyboard(widget)) {
                m_moment.windowShown(widget, widget->property(firmWindow).toBool());
                momentBegan();
            }
        }
        break;
    case QEvent::Hide:
        if (watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow())
            m_moment.windowGone(static_cast<QWidget*>(watched));
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
        // A click: the user chose where to be.
        if (event->type() != QEvent::MouseButtonRelease && event->spontaneous())
            m_moment.clicked();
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
