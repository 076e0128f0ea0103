#include "app/notch/NotchBayControllerFactory.h"

#include "app/notch/NotchShelfViewAdapter.h"
#include "app/notch/SystemNotchPlatform.h"

namespace brevold {

std::unique_ptr<NotchBayController> makeNotchBayController(NotchBayCallbacks callbacks, ShelfPages pages) {
    return std::make_unique<NotchBayController>(std::move(callbacks), std::make_shared<SystemNotchPlatform>(),
                                                makeNotchShelfViewFactory(std::move(pages)));
}

} // namespace brevold
