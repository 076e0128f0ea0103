#include "app/main/ToolkitPlugins.h"

#include "platform/codesign/LoaderEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QStringList>

#include <cstdlib>
#include <cstring>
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

// Below a device node, so that nothing can ever be created there.
constexpr const char* kNoRegistry = "/dev/null/gstreamer-registry.bin";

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

// Libraries below the toolkit that look for code in the user's folders, or in files the user can
// write, when nothing says where else. GStreamer takes plugins from $XDG_DATA_HOME/gstreamer-1.0/
// plugins (or ~/.local/share/...) and believes its registry file: an entry whose plugin file
// matches by path, size and time is taken with whatever features it lists, unread, so a registry
// the user can write makes any installed plugin load for any lookup; and scanning the installed
// folder runs every plugin's start-up in its scanner, some of which load code from the user's
// folders (libvisual's from ~/.libvisual). So GStreamer keeps no registry, scans no folder and
// forks no scanner: the mirror loads the few plugins it uses by their files
// (platform/camera/session/CapturePlugins.h). ORC writes the code it generates into a file of the
// runtime or home folder and maps that; Vulkan's loader takes implicit layers from the user's data
// and config folders (its drivers are judged where they are mapped); Mesa's software renderer
// takes compiled shader code back from its cache in the user's cache folder. Each is told to do
// without.
void pinLibraries() {
    ::setenv("GST_REGISTRY_DISABLE", "yes", 1);
    ::setenv("GST_PLUGIN_SYSTEM_PATH_1_0", "", 1);
    ::setenv("GST_PLUGIN_SYSTEM_PATH", "", 1);
    // Should the switch above ever go unread, a registry that can be neither read nor written.
    ::setenv("GST_REGISTRY_1_0", kNoRegistry, 1);
    ::setenv("GST_REGISTRY", kNoRegistry, 1);
    ::setenv("GST_REGISTRY_FORK", "no", 1);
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
