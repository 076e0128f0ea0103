/*
 * Builds a notch controller on the system platform, with the caller's callbacks and a view factory
 * made from the given pages. Before that it registers a default display options source for shelf
 * views, which reads the same platform.
 */
#include "app/notch/NotchBayControllerFactory.h"

#include "app/notch/NotchShelfViewAdapter.h"
#include "app/notch/SystemNotchPlatform.h"
#include "app/shelf/ShelfTheme.h"

namespace brevold {

std::unique_ptr<NotchBayController> makeNotchBayController(NotchBayCallbacks callbacks, ShelfPages pages) {
    auto platform = std::make_shared<SystemNotchPlatform>();
    // Shelf views follow the desktop's motion and contrast preferences.
    std::weak_ptr<SystemNotchPlatform> weak = platform;
    NotchShelfView::setDefaultDisplayOptionsSource([weak] {
        ShelfDisplayOptions options;
        // Once the platform is gone, the source still answers, with default options.
        if (auto platform = weak.lock()) {
            options.reduceMotion = platform->reduceMotion();
            options.increaseContrast = platform->increaseContrast();
        }
        return options;
    });
    return std::make_unique<NotchBayController>(std::move(callbacks), std::move(platform),
                                                makeNotchShelfViewFactory(std::move(pages)));
}

} // namespace brevold
