#pragma once

// Picking a colour of the screen: the desktop's colour picker (the XDG desktop portal's
// PickColor) where the desktop has one, else a pick of our own on X11 (a crosshair over the
// whole screen; a click picks the pixel under it, Escape cancels).

#include <QColor>
#include <QObject>

#include <functional>
#include <optional>

namespace brevold {

class ShelfColorSampler {
public:
    enum class Outcome {
        picked,
        cancelled,   // the user cancelled
        unavailable, // neither the desktop's picker nor one of our own could run
    };

    // Shows the picker; `done` runs once on the main thread with the outcome and, when picked, the
    // colour (sRGB). `ownPickShown` runs when our own pick has taken the screen and waits for the
    // user. Nothing runs once `context` is gone.
    static void pick(QObject* context, std::function<void(Outcome, std::optional<QColor>)> done,
                     std::function<void()> ownPickShown = {});
};

} // namespace brevold
