/*
 * Pairs the two calls of a camera prompt: true holds the shelf and stores the way back to the
 * settings window in a slot that copies of the callback share, false releases the shelf and
 * empties that slot.
 */
#include "app/main/MirrorPermissionPrompt.h"

#include <memory>
#include <utility>

namespace brevold {

std::function<void(bool)> mirrorPermissionPrompt(std::function<void(bool)> setHeld,
                                                 std::function<std::function<void()>()> beginSettingsReturn,
                                                 std::function<bool()> mirrorShown) {
    // The one return of the prompt on screen; a new prompt replaces one that never ended.
    auto pendingReturn = std::make_shared<std::function<void()>>();
    return [setHeld = std::move(setHeld), beginSettingsReturn = std::move(beginSettingsReturn),
            mirrorShown = std::move(mirrorShown), pendingReturn](bool prompting) {
        if (setHeld)
            setHeld(prompting);
        if (prompting) {
            *pendingReturn = beginSettingsReturn ? beginSettingsReturn() : std::function<void()>();
            return;
        }
        // Emptied before the call, so a second false finds nothing to run. While the mirror still
        // shows, the return is dropped, not kept for later.
        const std::function<void()> settingsReturn = std::exchange(*pendingReturn, std::function<void()>());
        if (settingsReturn && !(mirrorShown && mirrorShown()))
            settingsReturn();
    };
}

} // namespace brevold
