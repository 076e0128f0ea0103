#pragma once

#include <QObject>

namespace brevold {

// A wheel turned over a picker, spin box or slider that does not have the keyboard scrolls what
// holds it (the settings page, a panel) instead of changing its value, and gives it no focus: a
// value changes by the wheel only once the control has the keyboard. Installed once on the
// application, it covers every such control of every window.
class WheelFocusGuard : public QObject {
    Q_OBJECT
public:
    explicit WheelFocusGuard(QObject* parent = nullptr) : QObject(parent) {}

    // Installs one guard on the running application (a second call does nothing).
    static void install();

    bool eventFilter(QObject* watched, QEvent* event) override;
};

} // namespace brevold
