#pragma once

// The screen-capture launcher: starts the desktop's capture tool and waits until its capture
// window has come and gone.

#include <QObject>

#include <functional>

namespace brevold {

class ShelfScreenCapture {
public:
    // Starts the first capture tool found in PATH (the current desktop's first) without a shell,
    // with nothing of ours inherited, and waits for its window. `done` runs once on the main
    // thread: false when no tool could be started or it failed before showing a window. Nothing
    // runs once `context` is gone. The tool is reaped whenever it ends.
    static void present(QObject* context, std::function<void(bool succeeded)> done);
};

} // namespace brevold
