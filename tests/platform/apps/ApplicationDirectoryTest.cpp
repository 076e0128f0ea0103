// Other applications and web pages open through the desktop's entries: private XDG folders hold
// recording entries (each writes what it was started with into a file), so nothing of the machine
// is started.

#include "platform/apps/ApplicationDirectory.h"
#include "XvfbServer.h"

#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

using namespace brevold;

namespace {

// GLib reads the XDG folders once per process, so the folders are set before its first use.
class PrivateDesktop : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        QDir().mkpath(dir.filePath(QStringLiteral("data/applications")));
        QDir().mkpath(dir.filePath(QStringLiteral("config")));
        QDir().mkpath(dir.filePath(QStringLiteral("system")));
        setenv("XDG_DATA_HOME", qPrintable(dir.filePath(QStringLiteral("data"))), 1);
        setenv("XDG_DATA_DIRS", qPrintable(dir.filePath(QStringLiteral("system"))), 1);
        setenv("XDG_CONFIG_HOME", qPrintable(dir.filePath(QStringLiteral("config"))), 1);
        setenv("XDG_CONFIG_DIRS", qPrintable(dir.filePath(QStringLiteral("system"))), 1);
        unsetenv("XDG_CURRENT_DESKTOP");
        unsetenv("BROWSER");
        unsetenv("DE");
        // Every entry exists before GLib first reads the folders (it watches them only from a
        // running main loop).
        writeEntry(QStringLiteral("org.kde.kclock.desktop"), QStringLiteral("kclock"));
        writeEntry(QStringLiteral("org.gnome.clocks.desktop"), QStringLiteral("clocks"));
        writeEntry(QStringLiteral("systemsettings.desktop"), QStringLiteral("settings"));
        writeEntry(QStringLiteral("recording-browser.desktop"), QStringLiteral("browser"), QStringLiteral("%u"));
        QFile broken(dir.filePath(QStringLiteral("data/applications/spotify.desktop")));
        ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
        broken.write("[Desktop Entry]\nType=Application\nName=Spotify\nExec=/nonexistent/spotify\n");
        broken.close();
        QFile list(dir.filePath(QStringLiteral("config/mimeapps.list")));
        ASSERT_TRUE(list.open(QIODevice::WriteOnly));
        list.write("[Default Applications]\nx-scheme-handler/https=recording-browser.desktop\n"
                   "x-scheme-handler/http=recording-browser.desktop\n");
    }
    QString record(const QString& name) const { return dir.filePath(name + QStringLiteral(".record")); }
    // A desktop entry whose program writes its argument into "<name>.record" (a script of its
    // own: xdg-open splits Exec lines at spaces without honouring quotes).
    void writeEntry(const QString& id, const QString& name, const QString& argument = {}) {
        const QString script = dir.filePath(name + QStringLiteral(".sh"));
        QFile program(script);
        ASSERT_TRUE(program.open(QIODevice::WriteOnly));
        program.write(QStringLiteral("#!/bin/sh\necho \"started $1\" > '%1'\n").arg(record(name)).toUtf8());
        program.close();
        program.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile file(dir.filePath(QStringLiteral("data/applications/") + id));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nExec=%2 %3\n")
                       .arg(name, script, argument.isEmpty() ? QStringLiteral("app") : argument)
                       .toUtf8());
    }
    QTemporaryDir dir;
};

PrivateDesktop* desktop = nullptr;

QString waitForRecord(const QString& name) {
    QElapsedTimer timer;
    timer.start();
    QFile file(desktop->record(name));
    while (timer.elapsed() < 10000) {
        if (file.exists() && file.size() > 0 && file.open(QIODevice::ReadOnly))
            return QString::fromUtf8(file.readAll()).trimmed();
        QThread::msleep(20);
    }
    return {};
}

} // namespace

TEST(ApplicationDirectory, LaunchesTheFirstInstalledEntryOfTheIdentifier) {
    EXPECT_EQ(ApplicationDirectory::installedDesktopId("com.apple.systempreferences"), "systemsettings.desktop");
    EXPECT_EQ(ApplicationDirectory::installedDesktopId("com.apple.clock"), "org.gnome.clocks.desktop");
    EXPECT_EQ(ApplicationDirectory::launch("com.apple.clock"), ApplicationDirectory::LaunchResult::launched);
    EXPECT_EQ(waitForRecord(QStringLiteral("clocks")), QStringLiteral("started app"));
}

TEST(ApplicationDirectory, UnknownOrMissingOrBrokenApplications) {
    EXPECT_EQ(ApplicationDirectory::launch("com.apple.shortcuts"), ApplicationDirectory::LaunchResult::notFound);
    EXPECT_EQ(ApplicationDirectory::launch("com.apple.Music"), ApplicationDirectory::LaunchResult::notFound);
    EXPECT_EQ(ApplicationDirectory::launch("no.such.identifier"), ApplicationDirectory::LaunchResult::notFound);
    // An entry whose program is missing counts as no application.
    EXPECT_EQ(ApplicationDirectory::launch("com.spotify.client"), ApplicationDirectory::LaunchResult::notFound);
}

// A running process is told by its program: a copy of `sleep` named like the settings entry's
// program counts as the desktop's settings; plain `sleep`, this test and a gone process do not.
TEST(ApplicationDirectory, TellsAProcessByItsEntrysProgram) {
    const QString program = desktop->dir.filePath(QStringLiteral("settings.sh"));
    QFile::remove(program);
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), program));
    QFile::setPermissions(program, QFile::ReadOwner | QFile::ExeOwner);
    QProcess settings, other;
    settings.start(program, {QStringLiteral("30")});
    other.start(QStringLiteral("/bin/sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(settings.waitForStarted() && other.waitForStarted());
    struct Case {
        const char* name;
        std::int64_t pid;
        bool settings;
    };
    const std::vector<Case> cases{
        {"the settings entry's program", settings.processId(), true},
        {"another program", other.processId(), false},
        {"this test", getpid(), false},
        {"no process", 0, false},
        {"a gone process", 4194304 + 17, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ApplicationDirectory::isRunningAs(c.pid, "com.apple.systempreferences"), c.settings) << c.name;
    EXPECT_FALSE(ApplicationDirectory::isRunningAs(settings.processId(), "com.apple.clock"));
    settings.kill();
    other.kill();
    settings.waitForFinished();
    other.waitForFinished();
}

TEST(ApplicationDirectory, WebPagesOpenInTheDefaultBrowser) {
    // Qt hands web pages to xdg-open on its X11 platform, as the app runs.
    test::XvfbServer x;
    ASSERT_TRUE(x.start(640, 480)) << x.error().toStdString();
    setenv("DISPLAY", qPrintable(x.display()), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    int argc = 1;
    char name[] = "application_directory_tests";
    char* argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);
    ASSERT_TRUE(QDesktopServices::openUrl(QUrl(QStringLiteral("https://music.youtube.com/"))));
    EXPECT_EQ(waitForRecord(QStringLiteral("browser")), QStringLiteral("started https://music.youtube.com/"));
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    desktop = new PrivateDesktop;
    ::testing::AddGlobalTestEnvironment(desktop);
    return RUN_ALL_TESTS();
}
