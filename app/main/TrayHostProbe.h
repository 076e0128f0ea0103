#pragma once

#include <QObject>

#include <functional>

namespace brevold {

// Whether the desktop can show a tray icon: a StatusNotifierItem host registered with the
// session's watcher, or an XEmbed system tray on the X screen. The D-Bus question is asked
// without blocking; `done` runs once on the main thread, unless `context` is gone by then.
void probeTrayHost(QObject* context, std::function<void(bool)> done);

} // namespace brevold
