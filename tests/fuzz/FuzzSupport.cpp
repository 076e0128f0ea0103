/*
 * Gives the fuzz targets their shared process-wide state and a way to put input into a file. The
 * application object and the scratch folder are function-local statics, made on first use and kept
 * until exit.
 */
#include "tests/fuzz/FuzzTarget.h"

#include <QCoreApplication>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <system_error>

namespace brevold::fuzz {

void ensureQtApplication() {
    static const std::unique_ptr<QCoreApplication> app = [] {
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
        // An application made elsewhere is used as it is; the null pointer held here then owns
        // nothing.
        if (QCoreApplication::instance())
            return std::unique_ptr<QCoreApplication>();
        // Static because QCoreApplication keeps referring to argc and argv for as long as it
        // lives.
        static int argc = 1;
        static char name[] = "brevold-fuzz";
        static char* argv[] = {name, nullptr};
        return std::make_unique<QCoreApplication>(argc, argv);
    }();
}

namespace {
struct ScratchFolder {
    std::string path;
    ScratchFolder() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/brevold-fuzz-XXXXXX";
        // mkdtemp replaces the X's in place. If it fails, the path stays empty and the destructor
        // removes nothing.
        if (char* made = ::mkdtemp(pattern.data()))
            path = made;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        if (!path.empty())
            std::filesystem::remove_all(path, ignored);
    }
};
} // namespace

const std::string& scratchFolder() {
    static const ScratchFolder folder;
    return folder.path;
}

bool writeFile(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bool(out.flush());
}

} // namespace brevold::fuzz
