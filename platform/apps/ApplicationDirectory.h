#pragma once

// Other applications, named by the bundle identifiers the app's own texts use for them
// ("com.apple.clock", "com.spotify.client"), found among the desktop's installed applications
// (freedesktop desktop entries in the XDG data folders) and launched through GIO.
// Qt-free and blocking: call it off the UI thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brevold::ApplicationDirectory {

// The desktop entry ids that stand for the identifier on this desktop, in order of preference;
// empty for an identifier that no desktop entry stands for.
const std::vector<std::string>& desktopIds(const std::string& bundleIdentifier);

// The first of those entries that is installed and may be shown; none when there is none.
std::optional<std::string> installedDesktopId(const std::string& bundleIdentifier);

// Whether the process `pid` runs the program of one of the identifier's installed entries (its
// executable, its first argument, or its command name, as /proc reports them). False for a
// process that is gone or that cannot be read.
bool isRunningAs(std::int64_t pid, const std::string& bundleIdentifier);

enum class LaunchResult { launched, notFound, failed };

// Launches the application of the identifier (no file or URL arguments).
LaunchResult launch(const std::string& bundleIdentifier);

// Hands a URI to the desktop's default application for its scheme; false when none took it.
bool openWithDefaultApplication(const std::string& uri);

} // namespace brevold::ApplicationDirectory
