#include "app/shelf/KeyboardGuide.h"

#include "app/shelf/ControlFocusKeeper.h"
#include "app/shelf/ShelfKeyboardSurface.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QRadioButton>
#include <QScrollArea>
#include <QWidget>

namespace brevold {

namespace {

bool isModifier(int key) {
    return key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt || key == Qt::Key_Meta ||
           key == Qt::Key_AltGr || key == Qt::Key_Super_L || key == Qt::Key_Super_R || key == Qt::Key_CapsLock;
}

// A button that Return presses: a push, tool or shelf button, not a box or a radio.
QAbstractButton* pressableButton(QObject* object) {
    auto* button = qobject_cast<QAbstractButton*>(object);
    if (!button || qobject_cast<QCheckBox*>(button) || qobject_cast<QRadioButton*>(button))
        return nullptr;
    return button;
}

// Tab that comes into a scrolled page from outside it (the settings' list of panes) is not seen by
// the page's scroll area, which scrolls only for moves within it: every area that holds the
// control brings it into view.
void revealInScrollAreas(QWidget* widget) {
    for (QWidget* w = widget->parentWidget(); w && !w->isWindow(); w = w->parentWidget())
        if (auto* area = qobject_cast<QScrollArea*>(w); area && area->widget() && area->widget()->isAncestorOf(widget))
            area->ensureWidgetVisible(widget, 8, 8);
}

const char* const kRingFrame = "brevoldKeyboardRingFrame";

// The boxes round `widget` that draw its ring.
void updateRingFrames(QWidget* widget) {
    for (QWidget* w = widget; w && !w->isWindow(); w = w->parentWidget())
        if (w->property(kRingFrame).toBool())
            w->update();
}

} // namespace

void KeyboardGuide::install() {
    static QPointer<KeyboardGuide> installed;
    if (installed || !qApp)
        return;
    installed = new KeyboardGuide(qApp);
    qApp->installEventFilter(installed);
}

bool KeyboardGuide::pressesButton(const QKeyEvent& event) {
    const Qt::KeyboardModifiers held =
        event.modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    return held == Qt::NoModifier && (event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter);
}

void KeyboardGuide::markRingFrame(QWidget* frame) { frame->setProperty(kRingFrame, true); }

void KeyboardGuide::paintRing(QPainter& painter, const QWidget* frame, const QRectF& rect, double radius) {
    const QWidget* focused = QApplication::focusWidget();
    if (!focused || (focused != frame && !frame->isAncestorOf(focused)) ||
        !frame->window()->testAttribute(Qt::WA_KeyboardFocusChange))
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(frame->palette().color(QPalette::Highlight), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(rect.adjusted(1, 1, -1, -1), radius, radius);
    painter.restore();
}

void KeyboardGuide::showKeyboardFocus(QWidget* window, bool shown) {
    if (!window)
        return;
    if (auto* surface = dynamic_cast<ShelfKeyboardSurface*>(window); surface && surface->acceptsKeyboard())
        surface->setKeyboardFocusVisible(shown);
    if (window->testAttribute(Qt::WA_KeyboardFocusChange) == shown)
        return;
    window->setAttribute(Qt::WA_KeyboardFocusChange, shown);
    if (QWidget* focused = window->focusWidget()) {
        focused->update();
        updateRingFrames(focused);
    }
}

bool KeyboardGuide::eventFilter(QObject* watched, QEvent* event) {
    if (!watched->isWidgetType())
        return false;
    auto* widget = static_cast<QWidget*>(watched);
    switch (event->type()) {
    case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        if (isModifier(key->key()))
            return false;
        // Before the control handles the key: a control the key moves the focus to draws its ring
        // at once.
        showKeyboardFocus(widget->window(), true);
        QAbstractButton* button = pressableButton(widget);
        if (button && button == QApplication::focusWidget() && pressesButton(*key)) {
            event->accept();
            // A busy button, or any in the moment after a removal, takes no press.
            if (ControlFocusKeeper::holdsPresses(button))
                return true;
            // A held key repeats; the button is pressed once.
            if (!key->isAutoRepeat() && button->isEnabled() && button->isVisible())
                button->click();
            return true;
        }
        return false;
    }
    case QEvent::FocusOut:
        updateRingFrames(widget);
        return false;
    case QEvent::FocusIn: {
        updateRingFrames(widget);
        // Focus moved by a shortcut or by Tab from code (a panel that hands the keyboard on).
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason) {
            showKeyboardFocus(widget->window(), true);
            revealInScrollAreas(widget);
        }
        return false;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        showKeyboardFocus(widget->window(), false);
        return false;
    default:
        return false;
    }
}

} // namespace brevold
