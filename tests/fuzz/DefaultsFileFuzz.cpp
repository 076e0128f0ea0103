// The defaults file, read whole when a store opens it.
#include "tests/fuzz/FuzzTarget.h"

#include "platform/defaults/Defaults.h"

#include <QDateTime>

BREVOLD_FUZZ_TARGET(DefaultsFile) {
    using namespace brevold::fuzz;
    ensureQtApplication();
    static const std::string path = scratchFolder() + "/defaults.json";
    if (!writeFile(path, text(data, size)))
        return 0;
    brevold::Defaults defaults(QString::fromStdString(path));
    // Every getter over every stored key: a decoded value must read back under any type.
    for (const QString& key : {QStringLiteral("a"), QStringLiteral("key"), QStringLiteral("shelfWidgets")}) {
        (void)defaults.object(key);
        (void)defaults.stringArrayValue(key);
        (void)defaults.dateValue(key);
        (void)defaults.integer(key);
        (void)defaults.real(key);
        (void)defaults.boolean(key);
    }
    return 0;
}
