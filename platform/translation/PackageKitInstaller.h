#pragma once

// Installs a distribution package through PackageKit (org.freedesktop.PackageKit on the system
// bus); polkit asks the user for consent. Every call blocks until PackageKit has finished: run it
// on a worker.

#include <QDBusConnection>
#include <QString>

#include <chrono>
#include <functional>

namespace brevold {

class PackageKitInstaller {
public:
    enum class Result {
        installed, // the package is installed (now or before)
        failed,    // PackageKit ran but did not install it (refused, cancelled, not found, ...)
        unavailable, // no PackageKit answers on the bus
    };

    // `bus` is called on the calling thread for the connection to use (the system bus).
    explicit PackageKitInstaller(std::function<QDBusConnection()> bus,
                                 std::chrono::milliseconds resolveLimit = std::chrono::minutes(2),
                                 std::chrono::milliseconds installLimit = std::chrono::minutes(15));

    // `package` is a package name such as "apertium-eng-cat"; it only travels as a D-Bus argument.
    Result install(const QString& package);

private:
    std::function<QDBusConnection()> m_bus;
    std::chrono::milliseconds m_resolveLimit;
    std::chrono::milliseconds m_installLimit;
};

} // namespace brevold
