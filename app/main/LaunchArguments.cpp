/*
 * Sorts the command line in one pass from left to right into the login flag, links, files and
 * consent kinds. A plain argument is a link or a file depending on isLink, until a marker turns
 * all that follows into files.
 */
#include "app/main/LaunchArguments.h"

#include <cctype>
#include <string_view>

namespace brevold {

namespace {

// Case does not matter, so "BREVOLD:x" is a link too. The cast is needed because tolower is
// undefined for negative char values.
bool isLink(std::string_view argument) {
    constexpr std::string_view scheme = "brevold:";
    if (argument.size() < scheme.size())
        return false;
    for (size_t i = 0; i < scheme.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(argument[i])) != scheme[i])
            return false;
    }
    return true;
}

} // namespace

LaunchArguments LaunchArguments::parse(int argc, const char* const* argv) {
    LaunchArguments arguments;
    bool onlyFiles = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument(argv[i]);
        // Tested first, so after the marker even "--autostart" is a file name.
        if (onlyFiles) {
            arguments.files.emplace_back(argument);
        } else if (argument == "--add-files" || argument == "--") {
            onlyFiles = true;
        } else if (argument == "--autostart") {
            arguments.asLoginItem = true;
        } else if (argument == "--reset-consent") {
            // Takes the next argument whatever it looks like; at the end of the line an empty kind
            // is stored.
            arguments.resetConsent.emplace_back(i + 1 < argc ? argv[++i] : "");
        } else if (argument.starts_with("-")) {
            continue;
        } else if (isLink(argument)) {
            arguments.links.emplace_back(argument);
        } else {
            arguments.files.emplace_back(argument);
        }
    }
    return arguments;
}

} // namespace brevold
