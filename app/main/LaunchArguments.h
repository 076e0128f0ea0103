#pragma once

#include <string>
#include <vector>

namespace brevold {

// What the command line asks of the app: `--autostart` (started by the session as a login item),
// "brevold:" links, and files (`--add-files FILE...`, or file paths and URLs as plain arguments, as
// the desktop entry's %U passes them), and `--reset-consent KIND`. Options the app does not know
// are ignored.
struct LaunchArguments {
    bool asLoginItem = false;
    std::vector<std::string> links;
    std::vector<std::string> files;
    // `--reset-consent KIND`: forget the answer to the access question of a kind and quit.
    std::vector<std::string> resetConsent;

    static LaunchArguments parse(int argc, const char* const* argv);
    bool operator==(const LaunchArguments&) const = default;
};

} // namespace brevold
