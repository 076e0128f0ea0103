#pragma once

#include "app/notch/NotchBayController.h"
#include "app/shelf/ShelfPages.h"

#include <memory>

namespace brevold {

// The notch controller on this desktop: the system platform (X11, D-Bus, sound server) and the
// real shelf view with the given pages (the installed ones when empty). Call start() once.
std::unique_ptr<NotchBayController> makeNotchBayController(NotchBayCallbacks callbacks, ShelfPages pages = {});

} // namespace brevold
