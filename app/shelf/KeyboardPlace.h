#pragma once

#include <QPointer>
#include <QString>

class QWidget;

namespace brevold {

// Where the keyboard stands among rows that a view makes anew (a settings section that follows a
// store): the row holding it, told by the row's object name, and the control in it, by its own.
// Made anew, the rows would hand the keyboard to whatever Qt finds next (the settings' list of
// panes); restore() puts it back on the row of the same meaning instead. This holds while the
// window is not active as well (a prompt over it): the window's own focus is what comes back.
// Main thread only.
class KeyboardPlace {
public:
    // The place of the keyboard of `container`'s window when it lies inside `container`; a place
    // that holds nothing otherwise.
    static KeyboardPlace of(QWidget* container);

    bool holds() const { return m_held; }

    // Once the rows are made anew: unless the control that had the keyboard is still there and
    // shown, the keyboard goes to the control of the same name in the row of the same name, else
    // to the row's first control that takes Tab, else to `fallback`. Whether it was put anywhere.
    bool restore(QWidget* container, QWidget* fallback = nullptr) const;

private:
    bool m_held = false;
    QPointer<QWidget> m_control;
    QString m_row;
    QString m_name;
};

} // namespace brevold
