/*
 * Catches key events meant for one window, keeps copies of them and sends them on later. hold()
 * installs an application-wide filter, eventFilter() swallows and stores, and releaseSoon() queues
 * deliver() on the event loop. drop() removes the filter and clears both the keys and the release
 * flag that deliver() checks first.
 */
#include "app/notch/NotchHeldKeys.h"

#include <QApplication>
#include <QKeyEvent>

namespace brevold {

NotchHeldKeys::NotchHeldKeys() = default;

NotchHeldKeys::~NotchHeldKeys() { drop(); }

void NotchHeldKeys::hold(QWidget* window) {
    drop();
    if (!window)
        return;
    m_window = window;
    if (!m_filtering) {
        qApp->installEventFilter(this);
        m_filtering = true;
    }
}

void NotchHeldKeys::releaseSoon() {
    if (!m_window || m_releasing)
        return;
    m_releasing = true;
    QMetaObject::invokeMethod(this, &NotchHeldKeys::deliver, Qt::QueuedConnection);
}

void NotchHeldKeys::drop() {
    m_window = nullptr;
    m_keys.clear();
    m_releasing = false;
    if (m_filtering) {
        qApp->removeEventFilter(this);
        m_filtering = false;
    }
}

bool NotchHeldKeys::eventFilter(QObject* watched, QEvent* event) {
    if (m_delivering || !m_window || (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) ||
        !watched->isWidgetType() || static_cast<QWidget*>(watched)->window() != m_window)
        return false;
    // Qt owns the event only during its dispatch, so a copy is stored.
    m_keys.emplace_back(static_cast<QKeyEvent*>(event)->clone());
    return true;
}

void NotchHeldKeys::deliver() {
    if (!m_releasing)
        return;
    QPointer<QWidget> window = m_window;
    std::vector<std::unique_ptr<QKeyEvent>> keys = std::move(m_keys);
    drop();
    if (!window || !window->isVisible())
        return;
    // A key's handler may call hold() again; the flag lets the remaining keys through instead of
    // catching them a second time.
    m_delivering = true;
    for (const auto& key : keys) {
        // Each key goes where the keyboard is now: a Tab before it may have moved it.
        if (!window || !window->isVisible())
            break;
        QWidget* focus = QApplication::focusWidget();
        QCoreApplication::sendEvent(focus && focus->window() == window ? focus : window.data(), key.get());
    }
    m_delivering = false;
}

} // namespace brevold
