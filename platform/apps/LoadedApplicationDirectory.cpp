// ApplicationDirectory in the app: every call goes to the bundle's "apps" plugin, which the first
// call loads. Without the plugin no application is found and a launch fails.

#include "platform/apps/ApplicationDirectoryPlugin.h"
#include "platform/plugins/PluginLibrary.h"

namespace brevold::ApplicationDirectory {

namespace {

const Functions* plugin() {
    static const Functions* const functions = [] () -> const Functions* {
        using Entry = const Functions* (*)();
        const auto entry = reinterpret_cast<Entry>(PluginLibrary::symbol("apps", kFunctionsEntry));
        return entry ? entry() : nullptr;
    }();
    return functions;
}

} // namespace

const std::vector<std::string>& desktopIds(const std::string& bundleIdentifier) {
    static const std::vector<std::string> none;
    const Functions* functions = plugin();
    return functions ? functions->desktopIds(bundleIdentifier) : none;
}

std::optional<std::string> installedDesktopId(const std::string& bundleIdentifier) {
    const Functions* functions = plugin();
    return functions ? functions->installedDesktopId(bundleIdentifier) : std::nullopt;
}

bool isRunningAs(std::int64_t pid, const std::string& bundleIdentifier) {
    const Functions* functions = plugin();
    return functions && functions->isRunningAs(pid, bundleIdentifier);
}

LaunchResult launch(const std::string& bundleIdentifier) {
    const Functions* functions = plugin();
    return functions ? functions->launch(bundleIdentifier) : LaunchResult::failed;
}

bool openWithDefaultApplication(const std::string& uri) {
    const Functions* functions = plugin();
    return functions && functions->openWithDefaultApplication(uri);
}

} // namespace brevold::ApplicationDirectory
