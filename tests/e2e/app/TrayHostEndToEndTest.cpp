// The tray icon switched on where no tray shows it (a bare X server: no StatusNotifierItem
// watcher on the test's session bus, no XEmbed tray selection): a launch by the user still opens
// the app, the shelf for the keyboard or, with the manual opening, the settings window. The whole
// Brevold program under a private Xvfb; the test waits for the states it traces (BREVOLD_TRACE=1).

#include "AppEnvironment.h"
#include "EventWait.h"
#include "LineProcess.h"
#include "RunToEnd.h"
#include "XvfbServer.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace brevold::test;

namespace {

TEST(TrayHostEndToEnd, WithoutATrayTheLaunchOpensTheApp) {
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()) << "Xvfb is needed";
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) << "run inside dbus-run-session";
    struct Case {
        const char* placement;
        const char* shown; // the state the launch reaches
    };
    const Case cases[] = {
        {"notch", "shelf-key"},
        {"manual", "window-shown settingsWindow"},
    };
    XvfbServer x;
    ASSERT_TRUE(x.start(1280, 800)) << x.error().toStdString();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.placement);
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        const QProcessEnvironment env = onDisplay(brevoldEnvironment(home.path()), x.display());
        const QString config = home.filePath(QStringLiteral("config/app.brevold.Brevold"));
        QDir().mkpath(config);
        QFile defaults(config + QStringLiteral("/defaults.json"));
        ASSERT_TRUE(defaults.open(QIODevice::WriteOnly));
        defaults.write(QByteArray(R"({"showsMenuBarIcon": true, "bvApplicationLanguage": "korean", "shelfHoverPlacement": ")") +
                       c.placement + "\"}");
        defaults.close();
        auto app = std::make_unique<LineProcess>(env, appExecutable(), QStringList());
        ASSERT_FALSE(app->waitFor(QStringLiteral("ready")).isEmpty()) << "no launch";
        EXPECT_FALSE(app->waitSince(0, QString::fromLatin1(c.shown)).isEmpty())
            << "the launch showed nothing\n" << app->drain().join(QLatin1Char('\n')).toStdString();
    }
}

} // namespace
