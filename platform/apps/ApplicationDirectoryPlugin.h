#pragma once

// The app takes ApplicationDirectory (GIO) from the bundle's "apps" plugin, loaded by the first
// call (always off the UI thread), so that launching does not map GIO; tests link it.

#include "platform/apps/ApplicationDirectory.h"

namespace brevold::ApplicationDirectory {

// What the plugin's entry point returns: its ApplicationDirectory.
struct Functions {
    const std::vector<std::string>& (*desktopIds)(const std::string&);
    std::optional<std::string> (*installedDesktopId)(const std::string&);
    bool (*isRunningAs)(std::int64_t, const std::string&);
    LaunchResult (*launch)(const std::string&);
    bool (*openWithDefaultApplication)(const std::string&);
};
inline constexpr const char* kFunctionsEntry = "brevold_application_directory_v1";

} // namespace brevold::ApplicationDirectory
