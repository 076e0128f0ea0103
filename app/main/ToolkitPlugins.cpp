#include "app/main/ToolkitPlugins.h"

#include "platform/codesign/LoaderEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QStringList>

#include <cstdlib>
#include <cstring>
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

} // namespace

void confine(int& argc, char** argv) {
    confineEnvironment();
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
