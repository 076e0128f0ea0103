#include "app/main/ToolkitPlugins.h"

#include "platform/codesign/LoaderEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QStringList>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

extern char** environ;

namespace brevold::ToolkitPlugins {
namespace {

QString installedPluginFolder() { return QDir(QLibraryInfo::path(QLibraryInfo::PluginsPath)).canonicalPath(); }

// The folder of the program's file as the toolkit names it when it adds it to its plugin folders.
QString programFolder() {
    const QString file = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    return QDir(file.left(file.lastIndexOf(u'/'))).canonicalPath();
}

bool isPluginPathOption(std::string_view argument) {
    if (argument.starts_with("--"))
        argument.remove_prefix(1);
    return argument == "-platformpluginpath" || argument.starts_with("-platformpluginpath=");
}

// Only the listed variables stay. In place, as unsetenv works, and also for entries that unsetenv
// cannot name (no '=').
void confineEnvironment() {
    char** kept = environ;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view text(*entry);
        if (text.find('=') != std::string_view::npos &&
            codesign::LoaderEnvironment::passes(codesign::LoaderEnvironment::nameOf(text)))
            *kept++ = *entry;
    }
    if (kept)
        *kept = nullptr;
}

// $XDG_STATE_HOME/<bundle identifier>, else ~/.local/state/<bundle identifier>; not created.
std::optional<std::string> appStateFolder() {
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/')
        return std::string(state) + "/" BREVOLD_APP_STATE_NAME;
    if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        return std::string(home) + "/.local/state/" BREVOLD_APP_STATE_NAME;
    return std::nullopt;
}

// Libraries below the toolkit that look for code in the user's folders when nothing says where
// else: GStreamer scans $XDG_DATA_HOME/gstreamer-1.0/plugins (or ~/.local/share/...) unless its
// system path is set; ORC writes the code it generates into a file of the runtime or home folder
// and maps that; Vulkan's loader takes implicit layers from the user's data and config folders
// (its drivers are judged where they are mapped); Mesa's software renderer takes compiled shader code back from its cache in the user's
// cache folder. Each is told the installed place instead, or to do without.
void pinLibraries() {
    ::setenv("GST_PLUGIN_SYSTEM_PATH_1_0", BREVOLD_GSTREAMER_PLUGIN_FOLDER, 1);
    ::setenv("GST_PLUGIN_SYSTEM_PATH", BREVOLD_GSTREAMER_PLUGIN_FOLDER, 1);
    // The registry only caches what the scan of those folders finds; kept among the app's own
    // files rather than with another program's.
    if (const auto state = appStateFolder()) {
        const std::string registry = *state + "/gstreamer-1.0/registry.bin";
        ::setenv("GST_REGISTRY_1_0", registry.c_str(), 1);
        ::setenv("GST_REGISTRY", registry.c_str(), 1);
    }
    ::setenv("ORC_CODE", "backup", 1);
    ::setenv("VK_LOADER_LAYERS_DISABLE", "~implicit~", 1);
    ::setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
}

} // namespace

void confine(int& argc, char** argv) {
    confineEnvironment();
    pinLibraries();
    int kept = argc > 0 ? 1 : 0;
    for (int i = 1; i < argc; ++i) {
        if (isPluginPathOption(argv[i])) {
            if (std::strchr(argv[i], '=') == nullptr && i + 1 < argc)
                ++i;  // its folder
            continue;
        }
        argv[kept++] = argv[i];
    }
    if (kept < argc)
        argv[kept] = nullptr;
    argc = kept;

    // The toolkit adds the program's folder to the plugin folders as the application starts and
    // keeps, of the folders set before, only the difference to those it had found itself. So the
    // program's folder is made one it found (named by the variable, for this one look only) and
    // then dropped: the application's start drops it again.
    const QString folder = programFolder();
    if (!folder.isEmpty()) {
        qputenv("QT_PLUGIN_PATH", QFile::encodeName(folder));
        (void)QCoreApplication::libraryPaths();
        qunsetenv("QT_PLUGIN_PATH");
    }
    QCoreApplication::setLibraryPaths({installedPluginFolder()});
}

bool keepConfined() {
    const QStringList pinned{installedPluginFolder()};
    const bool kept = QCoreApplication::libraryPaths() == pinned;
    QCoreApplication::setLibraryPaths(pinned);
    return kept;
}

} // namespace brevold::ToolkitPlugins
