#pragma once

// The desktop's colour picker (the XDG desktop portal's PickColor): the user picks one pixel of
// the screen, or cancels.

#include <QColor>
#include <QObject>

#include <functional>
#include <optional>

namespace brevold {

class ShelfColorSampler {
public:
    // Shows the picker; `done` runs once on the main thread with the colour (sRGB), or none when
    // the user cancelled or no picker could be shown. Nothing runs once `context` is gone.
    static void pick(QObject* context, std::function<void(std::optional<QColor>)> done);
};

} // namespace brevold
