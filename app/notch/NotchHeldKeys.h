#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <vector>

class QKeyEvent;

namespace brevold {

// Keys pressed in a window while its keyboard has no place yet (the shelf's pages coming back from
// a panel): they wait, and once the keyboard has landed they go to it in the order they were
// pressed, each to where the one before left the keyboard. A Tab pressed right after Escape thus
// goes on from the control the keyboard comes back to, instead of starting from the window's first
// control and being undone when the keyboard lands. Main thread only.
class NotchHeldKeys : public QObject {
public:
    NotchHeldKeys();
    ~NotchHeldKeys() override;

    // Holds the keys pressed in `window` from now on.
    void hold(QWidget* window);
    // The keyboard has landed: the keys held go to it once the event loop turns (keys pressed
    // meanwhile join them).
    void releaseSoon();
    // Forgets the keys held (the window went, or something else took its keyboard).
    void drop();
    bool holding() const { return m_window != nullptr; }
    // Keys are waiting to be delivered.
    bool hasKeys() const { return !m_keys.empty(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void deliver();

    QPointer<QWidget> m_window;
    std::vector<std::unique_ptr<QKeyEvent>> m_keys;
    bool m_filtering = false;
    bool m_releasing = false;
    bool m_delivering = false;
};

} // namespace brevold
