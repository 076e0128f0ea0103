/*
 * Checks which outputs count as built in and when the volume observer calls back, the latter
 * against a sound server started for the test alone. The classification works from tables without
 * a server. The longest test repeats one pattern: a pactl command changes the server, then pump()
 * runs the event loop until the observer shows the result, or for a fixed time when nothing should
 * happen. Its counter is never reset, so each expected count builds on the earlier steps.
 */
#include "platform/audio/OutputVolumeObserver.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

using namespace brevold;

namespace {

// Runs the event loop until the condition holds or ms have passed, and returns whether it held. A
// condition that is always false turns this into a fixed wait during which late callbacks can
// still arrive.
bool pump(const std::function<bool()>& condition, int ms = 3000) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (condition())
            return true;
        QThread::msleep(5);
    }
    return condition();
}

// A private sound server with a built-in and a USB output, both silent.
class PrivateSoundServer {
public:
    bool start() {
        if (!m_dir.isValid())
            return false;
        m_server = QStringLiteral("unix:") + m_dir.path() + QStringLiteral("/native");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), m_dir.path());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.path());
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        m_env = env;
        m_process.setProcessEnvironment(env);
        // -n skips the default startup script, so the sinks come from the two modules loaded here.
        // Their properties give one an internal form factor and the other a USB bus, which is what
        // the observer has to tell apart.
        m_process.start(QStringLiteral("pulseaudio"),
                        {QStringLiteral("-n"), QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                         QStringLiteral("--disable-shm=yes"), QStringLiteral("--use-pid-file=no"),
                         QStringLiteral("-L"),
                         QStringLiteral("module-native-protocol-unix socket=%1/native auth-anonymous=1").arg(m_dir.path()),
                         QStringLiteral("-L"),
                         QStringLiteral("module-null-sink sink_name=builtin sink_properties=device.form_factor=internal"),
                         QStringLiteral("-L"), QStringLiteral("module-null-sink sink_name=usb sink_properties=device.bus=usb")});
        if (!m_process.waitForStarted(5000))
            return false;
        QElapsedTimer timer;
        timer.start();
        // The server accepts clients only some time after its process starts, so the command is
        // retried until it succeeds. Success also leaves builtin as the default sink, which the
        // test below starts from.
        while (timer.elapsed() < 10000) {
            if (pactl({QStringLiteral("set-default-sink"), QStringLiteral("builtin")}))
                return true;
            QThread::msleep(50);
        }
        return false;
    }
    // kill() does not wait for the end. The process has to be gone before m_dir, declared first
    // and so destroyed last, removes the folder holding its socket.
    ~PrivateSoundServer() {
        m_process.kill();
        m_process.waitForFinished(3000);
    }
    bool pactl(const QStringList& args) {
        QProcess p;
        QProcessEnvironment env = m_env;
        env.insert(QStringLiteral("PULSE_SERVER"), m_server);
        p.setProcessEnvironment(env);
        p.start(QStringLiteral("pactl"), args);
        return p.waitForFinished(5000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }
    QString server() const { return m_server; }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    QProcessEnvironment m_env;
    QString m_server;
};

} // namespace

TEST(OutputVolumeObserver, BuiltInOutputs) {
    struct Row {
        const char* formFactor;
        const char* bus;
        bool builtIn;
    } rows[] = {{"internal", "usb", true}, {"", "pci", true}, {"", "", true}, {"headset", "usb", false},
                {"", "bluetooth", false}, {"speaker", "usb", false}};
    // An internal form factor wins over the bus, so internal on usb is built in. With an empty
    // form factor the bus decides: pci passes, bluetooth does not, and an empty bus passes.
    for (const auto& row : rows)
        EXPECT_EQ(OutputVolumeObserver::isBuiltInOutput(QString::fromLatin1(row.formFactor), QString::fromLatin1(row.bus)),
                  row.builtIn)
            << row.formFactor << "/" << row.bus;

    // A display's speakers hang off the graphics card's bus and may even report an internal form
    // factor: neither the sink nor its active port may name HDMI or DisplayPort.
    struct DisplayRow {
        const char* formFactor;
        const char* sink;
        const char* port;
        bool builtIn;
    } displayRows[] = {
        {"internal", "alsa_output.pci-0000_00_1f.3.analog-stereo", "analog-output-speaker", true},
        {"", "alsa_output.pci-0000_01_00.1.hdmi-stereo", "hdmi-output-0", false},
        {"internal", "alsa_output.pci-0000_00_1f.3.HiFi__hw_sofhdadsp_5__sink", "[Out] HDMI1", false},
        {"", "alsa_output.pci-0000_00_1f.3.pro-output-0", "DisplayPort-1", false},
    };
    // The bus is pci in each row, so it cannot explain a rejection. In the third row the form
    // factor is internal and the sink name has no HDMI in it, so the port name alone must turn the
    // result to false.
    for (const auto& row : displayRows)
        EXPECT_EQ(OutputVolumeObserver::isBuiltInOutput(QString::fromLatin1(row.formFactor), QStringLiteral("pci"),
                                                        QString::fromLatin1(row.sink), QString::fromLatin1(row.port)),
                  row.builtIn)
            << row.sink << " / " << row.port;
}

TEST(OutputVolumeObserver, NoServerMeansNoObservation) {
    int changes = 0;
    OutputVolumeObserver observer([&] { ++changes; });
    // Refused at once, or failing soon after: either way nothing is watched.
    if (observer.start(QStringLiteral("unix:/nonexistent/brevold/native"))) {
        // start() may return true before the connection has failed, so the failure is awaited in
        // the event loop.
        EXPECT_TRUE(pump([&] { return observer.hasFailed(); }));
    }
    EXPECT_FALSE(observer.isConnected());
    observer.stop();
    EXPECT_EQ(changes, 0);
}

TEST(OutputVolumeObserver, ReportsVolumeAndMuteOfTheBuiltInOutputOnly) {
    if (QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("pactl")).isEmpty())
        GTEST_SKIP() << "pulseaudio and pactl are needed";
    PrivateSoundServer sound;
    ASSERT_TRUE(sound.start());
    int changes = 0;
    OutputVolumeObserver observer([&] { ++changes; });
    ASSERT_TRUE(observer.start(sound.server()));
    // Connecting and finding the default sink need the event loop. The first volume change waits
    // for both, so that it is seen as a change.
    ASSERT_TRUE(pump([&] { return observer.isConnected() && observer.observedSink() == QLatin1String("builtin"); }));

    ASSERT_TRUE(sound.pactl({QStringLiteral("set-sink-volume"), QStringLiteral("builtin"), QStringLiteral("40%")}));
    ASSERT_TRUE(pump([&] { return changes == 1; }));
    ASSERT_TRUE(sound.pactl({QStringLiteral("set-sink-mute"), QStringLiteral("builtin"), QStringLiteral("1")}));
    ASSERT_TRUE(pump([&] { return changes == 2; }));
    // Setting the same volume again changes nothing.
    ASSERT_TRUE(sound.pactl({QStringLiteral("set-sink-mute"), QStringLiteral("builtin"), QStringLiteral("1")}));
    pump([] { return false; }, 300);
    EXPECT_EQ(changes, 2);

    // A USB output as the default is not watched.
    ASSERT_TRUE(sound.pactl({QStringLiteral("set-default-sink"), QStringLiteral("usb")}));
    ASSERT_TRUE(pump([&] { return observer.observedSink().isEmpty(); }));
    ASSERT_TRUE(sound.pactl({QStringLiteral("set-sink-volume"), QStringLiteral("usb"), QStringLiteral("20%")}));
    // The built-in output changes too while it is not the default, and this must not count
    // although it was watched before.
    ASSERT_TRUE(sound.pactl({QStringLiteral("set-sink-volume"), QStringLiteral("builtin"), QStringLiteral("20%")}));
    pump([] { return false; }, 400);
    EXPECT_EQ(changes, 2);

    // Back on the built-in output: its next change counts again.
    ASSERT_TRUE(sound.pactl({QStringLiteral("set-default-sink"), QStringLiteral("builtin")}));
    ASSERT_TRUE(pump([&] { return observer.observedSink() == QLatin1String("builtin"); }));
    // Differs from the 20% set meanwhile, so it is a real change and takes the count from 2 to 3.
    ASSERT_TRUE(sound.pactl({QStringLiteral("set-sink-volume"), QStringLiteral("builtin"), QStringLiteral("60%")}));
    ASSERT_TRUE(pump([&] { return changes == 3; }));

    observer.stop();
    ASSERT_TRUE(sound.pactl({QStringLiteral("set-sink-volume"), QStringLiteral("builtin"), QStringLiteral("70%")}));
    pump([] { return false; }, 300);
    EXPECT_EQ(changes, 3);
}

int main(int argc, char** argv) {
    // QProcess and pump() need an application object, so it exists before any test runs.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
