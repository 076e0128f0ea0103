/*
 * Replaces a real disable with a busy state kept in dynamic properties of the control, so Qt has
 * no reason to move the focus. setAvailable enters and leaves that state; an application-wide
 * event filter swallows presses meanwhile and disables the control for real once the keyboard has
 * left it. Separately, a focusChanged handler takes the keyboard back from a destructive control
 * that received it from one that went off or away.
 */
#include "app/shelf/ControlFocusKeeper.h"

#include "app/core/MainThread.h"
#include "app/shelf/ShelfControl.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QTimer>
#include <QVariant>
#include <QWidget>

namespace brevold {

namespace {

constexpr const char* kBusy = "brevoldBusy";
constexpr const char* kBusySignalsBlocked = "brevoldBusySignalsBlocked";
constexpr const char* kDestructive = "brevoldDestructive";
constexpr const char* kChanging = "brevoldChanging";

// Becomes null when the application deletes the keeper, its child, so install() can tell that none
// is left.
QPointer<ControlFocusKeeper>& installed() {
    static QPointer<ControlFocusKeeper> keeper;
    return keeper;
}

// Asks the control's window, not the application, so a control in an inactive window still counts
// as holding the keyboard.
bool holdsKeyboard(const QWidget* control) {
    return control->window()->focusWidget() == control;
}

// Shows the control on or off: the shelf's own buttons draw a busy control as off.
void refreshLook(QWidget* control) {
    if (auto* shelfControl = qobject_cast<ShelfControl*>(control))
        shelfControl->refreshAppearance();
    control->update();
}


} // namespace

void ControlFocusKeeper::install() {
    if (installed() || !qApp)
        return;
    auto* keeper = new ControlFocusKeeper(qApp);
    installed() = keeper;
    qApp->installEventFilter(keeper);
    connect(qApp, &QApplication::focusChanged, keeper, &ControlFocusKeeper::focusHandedOn);
}

void ControlFocusKeeper::setAvailable(QWidget* control, bool available) {
    assertMainThread();
    if (!control)
        return;
    install();
    if (available) {
        if (isBusy(control))
            endBusy(control);
        control->setEnabled(true);
        return;
    }
    // A second turn-off must stop here: it would save the already blocked signals as the state to
    // restore, and the button would stay mute after endBusy.
    if (!control->isEnabled() || isBusy(control))
        return;
    // Without the keyboard there is no focus to hand on, so a plain disable does.
    if (!control->isVisible() || !holdsKeyboard(control)) {
        control->setEnabled(false);
        return;
    }
    control->setProperty(kBusy, true);
    // Whatever presses the button (a key handler elsewhere, an accessibility action) reaches it
    // through its signals.
    if (qobject_cast<QAbstractButton*>(control)) {
        // Remembers a block set by someone else, so that endBusy restores it instead of lifting
        // it.
        control->setProperty(kBusySignalsBlocked, control->signalsBlocked());
        control->blockSignals(true);
    }
    refreshLook(control);
}

bool ControlFocusKeeper::isBusy(const QWidget* control) {
    return control && control->property(kBusy).toBool();
}

bool ControlFocusKeeper::isAvailable(const QWidget* control) {
    return control && control->isEnabled() && !isBusy(control);
}

void ControlFocusKeeper::markDestructive(QWidget* control) {
    if (control)
        control->setProperty(kDestructive, true);
}

bool ControlFocusKeeper::isDestructive(const QWidget* control) {
    return control && control->property(kDestructive).toBool();
}

void ControlFocusKeeper::markChanging(QWidget* control) {
    if (control)
        control->setProperty(kChanging, true);
}

bool ControlFocusKeeper::isChanging(const QWidget* control) {
    return control && control->property(kChanging).toBool();
}

void ControlFocusKeeper::endBusy(QWidget* control) {
    // An invalid QVariant removes the dynamic property, and a removed one reads as false.
    control->setProperty(kBusy, QVariant());
    if (qobject_cast<QAbstractButton*>(control)) {
        control->blockSignals(control->property(kBusySignalsBlocked).toBool());
        control->setProperty(kBusySignalsBlocked, QVariant());
    }
    refreshLook(control);
}

// The cast is unchecked: callers pass only key events.
bool ControlFocusKeeper::isPressKey(const QEvent* event) {
    switch (static_cast<const QKeyEvent*>(event)->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Select:
        return true;
    default:
        return false;
    }
}

bool ControlFocusKeeper::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Shortcut:
        if (watched->isWidgetType() && isBusy(static_cast<QWidget*>(watched)))
            return true;
        break;
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        // Other keys, such as Tab, pass through, so the user can still leave a busy control.
        if (watched->isWidgetType() && isBusy(static_cast<QWidget*>(watched)) && isPressKey(event))
            return true;
        break;
    case QEvent::FocusOut:
        if (watched->isWidgetType() && isBusy(static_cast<QWidget*>(watched))) {
            // Once the user has moved the keyboard on, the busy control turns off for real;
            // a window that merely went inactive keeps it where it was.
            QTimer::singleShot(0, this, [control = QPointer<QWidget>(static_cast<QWidget*>(watched))] {
                // By the time this runs the control may be deleted, available again or focused
                // again, so each is checked anew.
                if (control && isBusy(control) && !holdsKeyboard(control)) {
                    // Busy ends first, so the disabled control has its own signal state back and a
                    // later setAvailable(true) only has to enable it.
                    endBusy(control);
                    control->setEnabled(false);
                }
            });
        }
        break;
    default:
        break;
    }
    return false;
}

// Qt has already moved the focus when this runs, so the hand-over is corrected by moving it once
// more.
void ControlFocusKeeper::focusHandedOn(QWidget* old, QWidget* now) {
    // Only a hand-over is redirected: the control that had the keyboard went off or away.
    if (!old || !now || old == now || !isDestructive(now) || old->window() != now->window())
        return;
    // The old control could have kept the keyboard, so this was an ordinary move, by Tab or a
    // click for instance, and it stands.
    if (old->isEnabled() && old->isVisible())
        return;
    QWidget* keeper = old->parentWidget();
    // Climbs past containers that are off or hidden themselves: for a button in a hidden row it
    // reaches the list around the row. The climb ends at the window at the latest.
    while (keeper && !keeper->isWindow() && (!keeper->isEnabled() || !keeper->isVisible()))
        keeper = keeper->parentWidget();
    if (!keeper)
        keeper = now->window();
    keeper->setFocus(Qt::OtherFocusReason);
}

} // namespace brevold
