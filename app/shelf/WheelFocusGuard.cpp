#include "app/shelf/WheelFocusGuard.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QPointer>
#include <QWheelEvent>

namespace brevold {

namespace {

bool valueControl(const QObject* object) {
    return qobject_cast<const QComboBox*>(object) || qobject_cast<const QAbstractSpinBox*>(object) ||
           qobject_cast<const QAbstractSlider*>(object);
}

// A scroll bar is the page's own scrolling, not a value the user sets.
bool guarded(const QObject* object) {
    if (!object->isWidgetType() || !valueControl(object))
        return false;
    const auto* widget = static_cast<const QWidget*>(object);
    if (widget->inherits("QScrollBar"))
        return false;
    return true;
}

} // namespace

void WheelFocusGuard::install() {
    static QPointer<WheelFocusGuard> installed;
    if (installed || !qApp)
        return;
    installed = new WheelFocusGuard(qApp);
    qApp->installEventFilter(installed);
}

bool WheelFocusGuard::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::Polish:
        // Pickers and spin boxes take the keyboard on a wheel turn by default: only a click or
        // Tab gives it to them here.
        if (guarded(watched)) {
            auto* widget = static_cast<QWidget*>(watched);
            if (widget->focusPolicy() == Qt::WheelFocus)
                widget->setFocusPolicy(Qt::StrongFocus);
        }
        break;
    case QEvent::Wheel:
        if (guarded(watched) && !static_cast<QWidget*>(watched)->hasFocus()) {
            // Ignored and filtered out: Qt offers the turn to the parents, up to the scroll area.
            event->ignore();
            return true;
        }
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace brevold
