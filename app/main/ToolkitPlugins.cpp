#include "app/main/ToolkitPlugins.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QStringList>

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace brevold::ToolkitPlugins {
namespace {

constexpr const char* kVariables[] = {
    // The toolkit's own.
    "QT_PLUGIN_PATH", "QT_QPA_PLATFORM_PLUGIN_PATH", "QML_IMPORT_PATH", "QML2_IMPORT_PATH",
    // The C library's character set converters.
    "GCONV_PATH",
    // The TLS backend's library.
    "OPENSSL_CONF", "OPENSSL_MODULES", "OPENSSL_ENGINES",
    // Media: GStreamer and its GLib modules, sound servers and their plugins.
    "GST_PLUGIN_PATH", "GST_PLUGIN_PATH_1_0", "GST_PLUGIN_SYSTEM_PATH", "GST_PLUGIN_SYSTEM_PATH_1_0",
    "GST_PLUGIN_SCANNER", "GST_PLUGIN_SCANNER_1_0", "GIO_EXTRA_MODULES", "GIO_MODULE_DIR",
    "ALSA_CONFIG_PATH", "PIPEWIRE_MODULE_DIR", "SPA_PLUGIN_DIR",
    // GTK, should a toolkit theme bring it in.
    "GTK_PATH", "GTK_MODULES", "GTK3_MODULES", "GTK_EXE_PREFIX", "GTK_IM_MODULE_FILE", "GDK_PIXBUF_MODULE_FILE",
    "GDK_PIXBUF_MODULEDIR",
    // Graphics and video drivers.
    "LIBGL_DRIVERS_PATH", "__EGL_VENDOR_LIBRARY_FILENAMES", "__EGL_VENDOR_LIBRARY_DIRS",
    "__EGL_EXTERNAL_PLATFORM_CONFIG_FILENAMES", "__EGL_EXTERNAL_PLATFORM_CONFIG_DIRS", "GBM_BACKENDS_PATH",
    "VK_ICD_FILENAMES", "VK_DRIVER_FILES", "VK_ADD_DRIVER_FILES", "VK_LAYER_PATH", "VK_ADD_LAYER_PATH",
    "LIBVA_DRIVERS_PATH", "VDPAU_DRIVER_PATH",
    nullptr,
};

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

} // namespace

const char* const* codeLocationVariables() { return kVariables; }

void confine(int& argc, char** argv) {
    for (const char* const* name = kVariables; *name; ++name)
        ::unsetenv(*name);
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
