#pragma once

// Widgets, stores and the tray model are used on the main thread only. The check is active in
// builds with assertions (the debug and sanitizer builds); without an application object there
// is no main thread to compare with and any thread passes.

#include <QCoreApplication>
#include <QThread>

namespace brevold {

inline bool onMainThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

inline void assertMainThread() { Q_ASSERT(onMainThread()); }

} // namespace brevold
