// The desktop's motion and contrast settings followed while the app runs, as the app meets them:
// the portal is another process (fake_portal) on a session bus of the test's own, and nothing in
// this process speaks D-Bus before the monitor does (this test has a program of its own for that).

#include "platform/dbus/DesktopSettingsMonitor.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <functional>

using namespace brevold;

namespace {

// Handles pending events until the condition holds or the time is up. The 20 ms only cap one call
// when events keep coming; with none pending it returns at once.
bool pump(const std::function<bool()>& condition, int ms = 10000) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (condition())
            return true;
    }
    return condition();
}

// Bus, portal and monitor start in this order and stop in reverse, because each needs the one
// before it.
TEST(DesktopSettingsFollow, ChangesOfTheRunningPortalReachTheMonitor) {
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()) << "dbus-daemon is needed";
    QProcess daemon;
    // Without --nofork the daemon would leave this process's care and kill could not reach it. The
    // printed address is the only way to learn where it listens.
    daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
    ASSERT_TRUE(daemon.waitForReadyRead(10000));
    const QString address = QString::fromUtf8(daemon.readLine()).trimmed();
    ASSERT_FALSE(address.isEmpty());

    QProcess portal;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The portal connects to the session bus named by this variable; without it, it would claim
    // its name on the user's own desktop bus.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
    portal.setProcessEnvironment(env);
    // BREVOLD_BUILD_DIR has to be set, otherwise the path is just /tests/fake_portal.
    portal.start(QString::fromLocal8Bit(qgetenv("BREVOLD_BUILD_DIR")) + QStringLiteral("/tests/fake_portal"),
                 {QStringLiteral("org.gnome.desktop.interface/enable-animations=bool:false"),
                  QStringLiteral("org.freedesktop.appearance/contrast=uint:1")});
    ASSERT_TRUE(pump([&] { return portal.canReadLine(); })) << portal.readAllStandardError().toStdString();
    // The portal prints this once it owns its name, so the monitor's first reads find it there.
    ASSERT_EQ(portal.readLine().trimmed(), QByteArray("ready"));

    {
        DesktopSettingsMonitor monitor(QDBusConnection::connectToBus(address, QStringLiteral("app")));
        int changes = 0;
        QObject::connect(&monitor, &DesktopSettingsMonitor::changed, [&] { ++changes; });
        // The portal's answers to the reads: animations off, higher contrast.
        ASSERT_TRUE(pump([&] { return monitor.reduceMotion() && monitor.increaseContrast(); }));

        // Each step changes one setting and starts from the state the last one left, so the flag
        // that should not move is checked too. The motion flag is the inverse of
        // enable-animations.
        const struct {
            const char* line;
            bool reduceMotion;
            bool increaseContrast;
        } steps[] = {
            {"set org.gnome.desktop.interface enable-animations bool true\n", false, true},
            {"set org.freedesktop.appearance contrast uint 0\n", false, false},
            {"set org.gnome.desktop.interface enable-animations bool false\n", true, false},
            {"set org.freedesktop.appearance contrast uint 1\n", true, true},
        };
        for (const auto& step : steps) {
            SCOPED_TRACE(step.line);
            // Counted before the write, so the wait ends only on a change that this step caused.
            const int before = changes;
            portal.write(step.line);
            EXPECT_TRUE(pump([&] { return changes > before; })) << "the change was never heard";
            EXPECT_EQ(monitor.reduceMotion(), step.reduceMotion);
            EXPECT_EQ(monitor.increaseContrast(), step.increaseContrast);
        }
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("app"));
    // End of input makes the portal quit by itself; the kill is for one that has not done so after
    // three seconds.
    portal.closeWriteChannel();
    portal.waitForFinished(3000);
    portal.kill();
    portal.waitForFinished(3000);
    daemon.kill();
    daemon.waitForFinished(3000);
}

} // namespace

int main(int argc, char** argv) {
    // QProcess and Qt's D-Bus classes deliver their events through this object's loop.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
