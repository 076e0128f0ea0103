#pragma once

#include <functional>

namespace brevold {

// The mirror's camera-prompt callback: it is told true when the consent prompt comes up and false
// when it goes. For the prompt's length the shelf is held open (`setHeld`). A settings window that
// was in front when the prompt came up is brought back once the prompt is gone, but only when the
// mirror has gone meanwhile (`mirrorShown` says whether it still shows): a mirror still on the
// shelf is where the user answered from, and bringing the window back would close the shelf and
// the mirror with it before its camera starts. The return `beginSettingsReturn` hands out at the
// start (none: nothing to bring back) runs at most once. Main thread only.
std::function<void(bool prompting)> mirrorPermissionPrompt(std::function<void(bool held)> setHeld,
                                                           std::function<std::function<void()>()> beginSettingsReturn,
                                                           std::function<bool()> mirrorShown = {});

} // namespace brevold
