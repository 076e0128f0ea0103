#pragma once

#include <functional>

namespace brevold {

// The mirror's camera-prompt callback: it is told true when the consent prompt comes up and false
// when it goes. For the prompt's length the shelf is held open (`setHeld`), and a settings window
// that was in front when the prompt came up is brought back once the prompt is gone: the return
// `beginSettingsReturn` hands out at the start (none: nothing to bring back) runs at the end, once.
// Main thread only.
std::function<void(bool prompting)> mirrorPermissionPrompt(std::function<void(bool held)> setHeld,
                                                           std::function<std::function<void()>()> beginSettingsReturn);

} // namespace brevold
