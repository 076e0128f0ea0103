// Build tool: prints a qt.conf that names every folder of the toolkit as the toolkit's library
// has it built in. Compiled into the app, it is the configuration the toolkit reads first, so a
// qt.conf beside the app's file (which the toolkit would read otherwise) is never read.
#include <QLibraryInfo>

#include <cstdio>

int main() {
    const struct {
        const char* key;
        QLibraryInfo::LibraryPath path;
    } keys[] = {
        {"Prefix", QLibraryInfo::PrefixPath},
        {"Documentation", QLibraryInfo::DocumentationPath},
        {"Headers", QLibraryInfo::HeadersPath},
        {"Libraries", QLibraryInfo::LibrariesPath},
        {"LibraryExecutables", QLibraryInfo::LibraryExecutablesPath},
        {"Binaries", QLibraryInfo::BinariesPath},
        {"Plugins", QLibraryInfo::PluginsPath},
        {"QmlImports", QLibraryInfo::QmlImportsPath},
        {"ArchData", QLibraryInfo::ArchDataPath},
        {"Data", QLibraryInfo::DataPath},
        {"Translations", QLibraryInfo::TranslationsPath},
        {"Examples", QLibraryInfo::ExamplesPath},
        {"Tests", QLibraryInfo::TestsPath},
        {"Settings", QLibraryInfo::SettingsPath},
    };
    std::printf("[Paths]\n");
    for (const auto& key : keys) {
        const QByteArray value = QLibraryInfo::path(key.path).toUtf8();
        if (value.isEmpty() || value.front() != '/') {
            std::fprintf(stderr, "the toolkit's %s folder is not an absolute path: %s\n", key.key, value.constData());
            return 1;
        }
        std::printf("%s=%s\n", key.key, value.constData());
    }
    return 0;
}
