#pragma once

// A key pressed and let go as the display server hands it over: with the input's own time, so
// that what counts inputs by their times sees them as a user made them, however late a loaded
// machine delivers them.

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

namespace brevold::test {

// A start for input times that no real display server clock is near in a test.
inline constexpr quint32 kFirstInputTime = 1'000'000;

inline void pressAt(QWidget* widget, Qt::Key key, Qt::KeyboardModifiers modifiers, quint32 time) {
    const QString text = key == Qt::Key_Space                          ? QStringLiteral(" ")
                         : key == Qt::Key_Return || key == Qt::Key_Enter ? QStringLiteral("\r")
                                                                        : QString();
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    press.setTimestamp(time);
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
    release.setTimestamp(time + 60);
    QApplication::sendEvent(widget, &release);
}

} // namespace brevold::test
