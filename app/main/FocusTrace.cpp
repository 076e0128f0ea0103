#include "app/main/FocusTrace.h"

#include "app/main/AppTrace.h"
#include "app/shelf/ShelfControl.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QButtonGroup>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRadioButton>
#include <QTextEdit>
#include <QTimer>
#include <QWidget>

namespace brevold::AppTrace {

namespace {

QString place(const QWidget* widget) {
    const QPoint at = widget->mapToGlobal(QPoint(0, 0));
    return QStringLiteral("%1,%2,%3,%4").arg(at.x()).arg(at.y()).arg(widget->width()).arg(widget->height());
}

// The group of choices a control is one of (radio buttons, segments), or null.
const QObject* choiceGroup(const QWidget* widget) {
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget);
        button && button->isCheckable() && button->group() && button->group()->exclusive())
        return button->group();
    if (qobject_cast<const QRadioButton*>(widget))
        return widget->parentWidget();
    const auto* control = qobject_cast<const ShelfControl*>(widget);
    if (control && control->accessibilityRole() == ShelfControl::AccessibilityRole::radioButton)
        return widget->parentWidget();
    return nullptr;
}

QString hex(const void* pointer) { return QString::number(reinterpret_cast<quintptr>(pointer), 16); }

// A stop's identity for the controls Tab should reach: the control, or the group it is one of.
QString stopKey(const QWidget* widget) {
    const QObject* group = choiceGroup(widget);
    return group ? QStringLiteral("g") + hex(group) : QStringLiteral("w") + hex(widget);
}

bool shows(const QWidget* widget) {
    return widget->isVisible() && !widget->visibleRegion().isEmpty() && widget->width() > 1 && widget->height() > 1;
}

QString kind(const QWidget* widget) {
    if (qobject_cast<const QCheckBox*>(widget) || qobject_cast<const QRadioButton*>(widget))
        return QStringLiteral("check");
    if (qobject_cast<const QAbstractButton*>(widget))
        return QStringLiteral("button");
    if (qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QPlainTextEdit*>(widget) ||
        qobject_cast<const QTextEdit*>(widget))
        return QStringLiteral("field");
    if (qobject_cast<const QComboBox*>(widget))
        return QStringLiteral("picker");
    if (qobject_cast<const QAbstractItemView*>(widget))
        return QStringLiteral("list");
    return QStringLiteral("other");
}

QString accessibleName(QWidget* widget) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    QString name = face ? face->text(QAccessible::Name) : widget->accessibleName();
    name.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return name.trimmed();
}

// The controls of `window` that Tab should reach.
QStringList stops(QWidget* window) {
    QStringList keys;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!(w->focusPolicy() & Qt::TabFocus) || !w->isEnabled() || w->focusProxy() || !shows(w))
            continue;
        // The parts of a picker or a spin box are the control's own.
        if (w->parentWidget() && w->parentWidget()->focusProxy() == w)
            continue;
        const QString key = stopKey(w);
        if (!keys.contains(key))
            keys << key;
    }
    return keys;
}

class FocusWatch : public QObject {
public:
    FocusWatch() : QObject(qApp) {
        qApp->installEventFilter(this);
        connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
            if (!now)
                return;
            if (old && old != now)
                m_was = old;
            m_pending = now;
            ++m_serial;
            // A control that does not paint again with the focus is reported all the same.
            QTimer::singleShot(400, this, [this, serial = m_serial] {
                if (serial == m_serial && m_pending)
                    report();
            });
        });
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint || !m_pending || !watched->isWidgetType())
            return false;
        auto* widget = static_cast<QWidget*>(watched);
        if (widget == m_pending || m_pending->isAncestorOf(widget)) {
            // After the frame reached the screen.
            QMetaObject::invokeMethod(this, [this, serial = m_serial] {
                if (serial == m_serial && m_pending)
                    report();
            }, Qt::QueuedConnection);
        }
        return false;
    }

private:
    void report() {
        QWidget* now = m_pending;
        m_pending = nullptr;
        if (!now || QApplication::focusWidget() != now)
            return;
        QWidget* window = now->window();
        const QString name = window->objectName().isEmpty() ? QStringLiteral("-") : window->objectName();
        line(QStringLiteral("focus n=%1 id=%2 win=%3 at=%4 seen=%5 kind=%6 key=%7 was=%8 stops=%9 name=%10")
                 .arg(m_serial)
                 .arg(hex(now), name, place(now), shows(now) ? QStringLiteral("1") : QStringLiteral("0"), kind(now), stopKey(now),
                      m_was && m_was->window() == window && m_was->isVisible() ? place(m_was) : QStringLiteral("-"),
                      stops(window).join(QLatin1Char(',')), accessibleName(now)));
    }

    QPointer<QWidget> m_pending;
    QPointer<QWidget> m_was;
    int m_serial = 0;
};

} // namespace

void watchFocus() {
    if (enabled())
        new FocusWatch();
}

} // namespace brevold::AppTrace
