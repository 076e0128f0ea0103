// The small tools in the whole Brevold program: started from its bundle under a private Xvfb with
// the test's own session bus and XDG folders. The test opens the shelf by resting the real
// pointer on the notch, clicks each tool's tile, types with the real keyboard (xdotool), and reads
// what the app shows from its trace lines (BREVOLD_TRACE=1). Screenshots of every tool, in Korean
// and in English, land in the build tree's test-home/tools_e2e_test/.

#include "AppKeys.h"
#include "AppEnvironment.h"
#include "EventWait.h"
#include "LineProcess.h"
#include "RunToEnd.h"
#include "WindowShape.h"
#include "XCompositor.h"
#include "XvfbServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPoint>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <memory>

using namespace brevold::test;

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 800;
// Every wait is for a state; this only bounds how long a loaded machine may take to reach it.
constexpr int kStateMs = kStateWaitMs;

QString shotPath(const QString& name) {
    const QString dir = buildDir() + QStringLiteral("/test-home/tools_e2e_test");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name;
}

// Where a "tool <name> <window> <x> <y> <width> <height>" line puts its part: the window and the
// part's centre in it.
struct Place {
    QString window;
    QPoint centre;
};

Place placeOf(const QString& line) {
    const QStringList p = line.split(QLatin1Char(' '));
    if (p.size() < 7)
        return {};
    return {p[2], QPoint(p[3].toInt() + p[5].toInt() / 2, p[4].toInt() + p[6].toInt() / 2)};
}

struct Language {
    const char* raw;
    const char* unavailable; // the mirror's message with no camera
};

const Language kKorean{"korean", "카메라를 사용할 수 없습니다."};
const Language kEnglish{"english", "The camera isn't available."};

class ToolsEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"Xvfb", "xdotool", "import", "xclip", "xwininfo"})
            ASSERT_FALSE(QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) << tool << " is needed";
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) << "run inside dbus-run-session";
        ASSERT_TRUE(m_home.isValid());
        m_env = brevoldEnvironment(m_home.path());
        ASSERT_TRUE(m_x.start(kWidth, kHeight)) << m_x.error().toStdString();
    }

    QString defaultsPath() const {
        return m_home.filePath(QStringLiteral("config/app.brevold.Brevold/defaults.json"));
    }

    // The shelf opens on the Tools page with the five panels' tiles and the capture launcher.
    void writeDefaults(const Language& language) {
        QDir().mkpath(QFileInfo(defaultsPath()).path());
        QFile file(defaultsPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(QJsonObject{
                                     {QStringLiteral("bvApplicationLanguage"), QString::fromLatin1(language.raw)},
                                     {QStringLiteral("lastNotchShelfPage"), QStringLiteral("tools")},
                                     {QStringLiteral("shelfControlTools"),
                                      QStringLiteral("quickNote,prompter,checklist,mirror,unitConverter,screenCapture")},
                                 })
                       .toJson());
    }

    QJsonObject storedDefaults() const {
        QFile file(defaultsPath());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(file.readAll()).object();
    }

    QProcessEnvironment onDisplay() const { return brevold::test::onDisplay(m_env, m_x.display()); }

    void xdotool(const QStringList& args) { runToEnd(onDisplay(), QStringLiteral("xdotool"), args); }
    void key(const QString& name) { pressKey(onDisplay(), m_app.get(), name); }
    void type(const QString& text) { typeText(onDisplay(), m_app.get(), text); }

    // Types "xy" and a Space into the open teleprompter, then ends the app (which writes what it
    // holds): the stored script is still `script`, and the script never took the keyboard.
    void expectScriptKeptFromKeys(const QString& script) {
        const qsizetype typed = m_app->lines.size();
        type(QStringLiteral("xy"));
        key(QStringLiteral("space"));
        // The Space was handled (by whatever had the keyboard) or held back.
        EXPECT_FALSE(waitForAny({QStringLiteral("key-done Space"), QStringLiteral("key-held Space")}).isEmpty()) << log();
        ::kill(static_cast<pid_t>(m_app->pid()), SIGTERM);
        ASSERT_TRUE(m_app->process().waitForFinished(kStateMs));
        const QStringList lines = m_app->drain();
        EXPECT_EQ(storedDefaults().value(QStringLiteral("shelfPrompterScript")).toString(), script)
            << "keys typed into the teleprompter changed its script\n" << lines.join(QLatin1Char('\n')).toStdString();
        for (qsizetype i = 0; i < lines.size(); ++i)
            EXPECT_FALSE(lines[i].startsWith(QLatin1String("tool-focus tool-prompter-editor")))
                << "the script took the keyboard (line " << i << ", keys typed from line " << typed << ")";
        m_app.reset();
    }

    void screenshot(const QString& name) {
        // Lets the panel's opening motion end for a picture worth looking at; nothing is tested on it.
        QThread::msleep(400);
        runToEnd(onDisplay(), QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), shotPath(name)});
    }

    // A test that asks the usage agent's judgement of the app starts it through the launcher also on
    // a faked clock: the agent refuses a process that preloads the faked clock's library.
    enum class Judged { no, byTheAgent };

    static QString programFor(Judged judged) { return judged == Judged::byTheAgent ? launcherExecutable() : appExecutable(); }

    void startApp(Judged judged = Judged::no) {
        m_app = std::make_unique<LineProcess>(onDisplay(), programFor(judged), QStringList());
        ASSERT_FALSE(m_app->waitFor(QStringLiteral("ready"), kStateMs).isEmpty()) << log();
        m_tiles.clear();
    }

    std::string log() { return m_app ? m_app->drain().join(QLatin1Char('\n')).toStdString() : std::string(); }

    // The next line starting with one of `prefixes`; "" when none came.
    QString waitForAny(const QStringList& prefixes, int ms = kStateMs) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ms) {
            const QString line = m_app->waitFor(QString(), static_cast<int>(ms - timer.elapsed()));
            if (line.isEmpty())
                return {};
            if (line.startsWith(QLatin1String("tool tile-")))
                m_tiles.insert(line.section(QLatin1Char(' '), 1, 1).mid(5), placeOf(line));
            for (const QString& prefix : prefixes)
                if (line.startsWith(prefix))
                    return line;
        }
        return {};
    }

    // Rests the pointer on the notch until the Tools page shows its tiles. The notch takes no
    // hover for a moment after the shelf closed, so the pointer comes again until it opens.
    void openTools() {
        m_tiles.clear();
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < kStateMs) {
            for (int y : {300, 200, 100, 50, 20, 5, 0}) {
                xdotool({QStringLiteral("mousemove"), QString::number(kWidth / 2), QString::number(y)});
                QThread::msleep(15);
            }
            if (!waitForAny({QStringLiteral("tool tile-screenCapture")}, 2000).isEmpty())
                return;
            xdotool({QStringLiteral("mousemove"), QStringLiteral("200"), QStringLiteral("500")});
        }
        FAIL() << "no Tools page\n" << log();
    }

    // Clicks the tile and at once puts the pointer at the shelf's top centre, which stays on the
    // shelf when it shrinks to the tool's panel (one xdotool run, so no gap between them).
    // The click goes once the tile's window both shows and takes clicks there: a shelf that grows
    // to the Tools page takes clicks in its new area before its next frame shows it, and X
    // delivers a click only where a window does both.
    void clickTile(const QString& tool) {
        ASSERT_TRUE(m_tiles.contains(tool)) << tool.toStdString() << " has no tile\n" << log();
        const Place place = m_tiles.value(tool);
        if (const std::optional<QPoint> at = screenPointOf(m_x.display(), place.window.toUInt(nullptr, 0), place.centre)) {
            EXPECT_TRUE(pollUntil([&] { return programTakesClicksAt(onDisplay(), m_x.display(), m_app->readyPid(), *at); }))
                << "the tile of " << tool.toStdString() << " never showed and took clicks\n" << log();
        }
        xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), place.window, QString::number(place.centre.x()),
                 QString::number(place.centre.y()), QStringLiteral("click"), QStringLiteral("1"), QStringLiteral("mousemove"),
                 QString::number(kWidth / 2), QStringLiteral("20")});
    }

    // Opens a tool from its tile and waits for the state that shows it open.
    void openTool(const QString& tool, const QString& shown) {
        openTools();
        clickTile(tool);
        ASSERT_FALSE(waitForAny({shown}).isEmpty()) << tool.toStdString() << " did not open\n" << log();
    }

    // Escape leaves the tool for the Tools page, and again closes the shelf.
    void leaveTool() {
        key(QStringLiteral("Escape"));
        ASSERT_FALSE(waitForAny({QStringLiteral("tool tile-screenCapture")}).isEmpty()) << "Escape did not leave the tool\n"
                                                                                          << log();
        xdotool({QStringLiteral("mousemove"), QStringLiteral("200"), QStringLiteral("500")});
        key(QStringLiteral("Escape"));
        ASSERT_FALSE(waitForAny({QStringLiteral("shelf-hidden")}).isEmpty()) << "the shelf stayed\n" << log();
    }

    // Tabs until the named part has the keyboard.
    bool tabTo(const QString& name) {
        // A key that does nothing here (Pause) follows each Tab: once the app has handled it, the
        // Tab's focus line (if the Tab reached a named part) has come before it.
        for (int i = 0; i < 8; ++i) {
            key(QStringLiteral("Tab"));
            key(QStringLiteral("Pause"));
            QString focus;
            for (;;) {
                const QString line = waitForAny({QStringLiteral("tool-focus "), QStringLiteral("key-done Pause")});
                if (line.isEmpty())
                    return false;
                if (line.startsWith(QLatin1String("key-done")))
                    break;
                focus = line;
            }
            if (focus == QStringLiteral("tool-focus ") + name)
                return true;
        }
        return false;
    }

    // What the usage agent makes of the running app, as at its nonce and with every message
    // ("served", else "refused" and why): no tool may leave code mapped that it cannot vouch for.
    QString agentJudgement() {
        QString out;
        runToEnd(m_env, QStringLiteral(BREVOLD_TEST_PEER_JUDGE), {QString::number(m_app->pid())}, &out);
        return out.trimmed();
    }

    QString readClipboard() {
        QString text;
        runToEnd(onDisplay(), QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")},
                 &text);
        return text;
    }

    XvfbServer m_x;
    QTemporaryDir m_home;
    QProcessEnvironment m_env;
    std::unique_ptr<LineProcess> m_app;
    QHash<QString, Place> m_tiles;
};

TEST_F(ToolsEndToEnd, EachToolOpensFromItsTileInKoreanAndEnglish) {
    for (const Language& language : {kKorean, kEnglish}) {
        SCOPED_TRACE(language.raw);
        writeDefaults(language);
        startApp();
        const QString lang = QString::fromLatin1(language.raw);
        const QList<std::pair<QString, QString>> tools{
            {QStringLiteral("quickNote"), QStringLiteral("tool-focus tool-quickNote-editor")},
            {QStringLiteral("prompter"), QStringLiteral("tool tool-prompter-editor")},
            {QStringLiteral("checklist"), QStringLiteral("tool-focus tool-checklist-field")},
            {QStringLiteral("unitConverter"), QStringLiteral("tool-focus tool-unitConverter-field")},
            // No camera here: the real camera path ends in its message.
            {QStringLiteral("mirror"), QStringLiteral("tool-text tool-mirror-title ") + QString::fromUtf8(language.unavailable)},
        };
        for (const auto& [tool, shown] : tools) {
            openTool(tool, shown);
            screenshot(QStringLiteral("%1-%2.png").arg(lang, tool));
            leaveTool();
        }
        ::kill(static_cast<pid_t>(m_app->pid()), SIGTERM);
        ASSERT_TRUE(m_app->process().waitForFinished(kStateMs));
        m_app.reset();
    }
}

// Whoever starts the app itself chooses its environment. GStreamer, which the camera goes through,
// reads a registry of its plugins from the file GST_REGISTRY (or GST_REGISTRY_1_0) names, as it
// stands with GST_REGISTRY_UPDATE=no: a registry of the caller's, in which every plugin's file is
// the caller's library, would load that library into the app when the mirror looks for a camera.
// The library never runs in the app; the same registry makes it run in GStreamer's own inspector.
TEST_F(ToolsEndToEnd, TheMirrorLoadsNoCodeFromARegistryTheCallerChose) {
    const QString inspector = QStandardPaths::findExecutable(QStringLiteral("gst-inspect-1.0"));
    ASSERT_FALSE(inspector.isEmpty()) << "gst-inspect-1.0 is needed";
    QTemporaryDir attack(QStringLiteral("/tmp/gst-XXXXXX"));
    ASSERT_TRUE(attack.isValid());

    // A true registry of this machine's plugins, then the same with every plugin file moved to a
    // folder of the caller's (a name of the same length: the registry is patched byte for byte).
    QProcessEnvironment scan = m_env;
    scan.insert(QStringLiteral("GST_REGISTRY"), attack.filePath(QStringLiteral("true.bin")));
    ASSERT_EQ(runToEnd(scan, inspector, {}), 0);
    QFile trueRegistry(attack.filePath(QStringLiteral("true.bin")));
    ASSERT_TRUE(trueRegistry.open(QIODevice::ReadOnly));
    const QByteArray registry = trueRegistry.readAll();
    const QRegularExpression pluginFile(QStringLiteral("(/[\\w./+-]*/gstreamer-1\\.0/)(libgst[\\w+-]*\\.so)"));
    const QString text = QString::fromLatin1(registry);
    const QRegularExpressionMatch first = pluginFile.match(text);
    ASSERT_TRUE(first.hasMatch()) << "no plugin file in the registry";
    const QByteArray system = first.captured(1).toLatin1();
    QByteArray folder = attack.path().toLatin1() + '/';
    ASSERT_LT(folder.size() + 1, system.size());
    folder += QByteArray(system.size() - folder.size() - 1, 'e') + '/';
    ASSERT_TRUE(QDir().mkpath(QString::fromLatin1(folder)));
    for (auto it = pluginFile.globalMatch(text); it.hasNext();) {
        const QString name = it.next().captured(2);
        QFile::remove(QString::fromLatin1(folder) + name);
        ASSERT_TRUE(QFile::copy(QStringLiteral(BREVOLD_TEST_GST_ATTACK), QString::fromLatin1(folder) + name)) << name.toStdString();
    }
    const QString callers = attack.filePath(QStringLiteral("callers.bin"));
    {
        QFile file(callers);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(registry).replace(system, folder));
    }
    const QStringList variables{QStringLiteral("GST_REGISTRY"), QStringLiteral("GST_REGISTRY_1_0")};
    auto withRegistry = [&](QProcessEnvironment env) {
        for (const QString& name : variables)
            env.insert(name, callers);
        env.insert(QStringLiteral("GST_REGISTRY_UPDATE"), QStringLiteral("no"));
        env.insert(QStringLiteral("GST_REGISTRY_FORK"), QStringLiteral("no"));
        return env;
    };
    auto marks = [&] {
        return QDir(QString::fromLatin1(folder)).entryList({QStringLiteral("*.ran")}, QDir::Files);
    };

    // The registry works: GStreamer's inspector, asked for the camera source, runs the library.
    runToEnd(withRegistry(m_env), inspector, {QStringLiteral("v4l2src")});
    ASSERT_FALSE(marks().isEmpty()) << "the caller's registry loads nothing; the test would prove nothing";
    for (const QString& mark : marks())
        QFile::remove(QString::fromLatin1(folder) + mark);

    // The app itself, started with the registry, looks for a camera as the mirror opens.
    writeDefaults(kEnglish);
    m_app = std::make_unique<LineProcess>(withRegistry(onDisplay()),
                                          buildDir() + QStringLiteral("/Brevold.app/Contents/MacOS/brevold-app"), QStringList());
    ASSERT_FALSE(m_app->waitFor(QStringLiteral("ready"), kStateMs).isEmpty()) << log();
    openTool(QStringLiteral("mirror"), QStringLiteral("tool-text tool-mirror-title ") + QString::fromUtf8(kEnglish.unavailable));
    leaveTool();
    ::kill(static_cast<pid_t>(m_app->pid()), SIGTERM);
    ASSERT_TRUE(m_app->process().waitForFinished(kStateMs));
    m_app.reset();
    EXPECT_TRUE(marks().isEmpty()) << "the caller's library ran in the app: " << marks().join(u' ').toStdString();
}

// GStreamer also takes plugins of the user's own, from $XDG_DATA_HOME/gstreamer-1.0/plugins or
// ~/.local/share/gstreamer-1.0/plugins, whenever nothing names its system folder: a plugin there
// that offers a camera is loaded by any camera lookup. The app looks in GStreamer's installed
// folder only, so such a plugin never runs in it, named by the variable or in the home folder any
// program of the user's can write; the same plugin runs in GStreamer's own inspector.
TEST_F(ToolsEndToEnd, TheMirrorLoadsNoPluginFromTheUsersFolders) {
    const QString inspector = QStandardPaths::findExecutable(QStringLiteral("gst-inspect-1.0"));
    ASSERT_FALSE(inspector.isEmpty()) << "gst-inspect-1.0 is needed";
    QTemporaryDir attack(QStringLiteral("/tmp/gst-user-XXXXXX"));
    ASSERT_TRUE(attack.isValid());
    const QString plugin = QStringLiteral("gstreamer-1.0/plugins/libgstbrevoldtestcamera.so");
    struct Case {
        const char* name;
        QString folder;    // the plugin's data folder
        bool byVariable;   // named by XDG_DATA_HOME, else found under HOME
    } cases[] = {
        {"XDG_DATA_HOME", attack.filePath(QStringLiteral("data")), true},
        {"the home folder", attack.filePath(QStringLiteral("home/.local/share")), false},
    };
    writeDefaults(kEnglish);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = c.folder + QLatin1Char('/') + plugin;
        const QString marks = file + QStringLiteral(".ran");
        ASSERT_TRUE(QDir().mkpath(QFileInfo(file).path()));
        QFile::remove(file);
        ASSERT_TRUE(QFile::copy(QStringLiteral(BREVOLD_TEST_GST_CAMERA_PLUGIN), file));
        const auto withPlugin = [&](QProcessEnvironment env) {
            if (c.byVariable) {
                env.insert(QStringLiteral("XDG_DATA_HOME"), c.folder);
            } else {
                env.remove(QStringLiteral("XDG_DATA_HOME"));
                env.insert(QStringLiteral("HOME"), attack.filePath(QStringLiteral("home")));
            }
            return env;
        };

        // The plugin works: GStreamer, asked for it by its inspector, loads it from there (to
        // learn what it offers, in its plugin scanner).
        QProcessEnvironment inspect = withPlugin(m_env);
        inspect.insert(QStringLiteral("GST_REGISTRY"), attack.filePath(QStringLiteral("inspector.bin")));
        QFile::remove(marks);
        runToEnd(inspect, inspector, {QStringLiteral("brevoldtestcamera")});
        {
            QFile inspected(marks);
            ASSERT_TRUE(inspected.open(QIODevice::ReadOnly) && inspected.readAll().contains("gst-plugin-scanner "))
                << "the plugin never runs; the test would prove nothing";
        }
        QFile::remove(marks);

        // The app looks for a camera as the mirror opens: its GStreamer neither scans the plugin
        // nor loads it.
        m_app = std::make_unique<LineProcess>(withPlugin(onDisplay()), programFor(Judged::byTheAgent), QStringList());
        ASSERT_FALSE(m_app->waitFor(QStringLiteral("ready"), kStateMs).isEmpty()) << log();
        openTool(QStringLiteral("mirror"), QStringLiteral("tool-text tool-mirror-title ") + QString::fromUtf8(kEnglish.unavailable));
        // (A camera plugin that offers nothing keeps the mirror connecting where it was loaded.)
        if (!HasFailure()) {
            leaveTool();
            EXPECT_EQ(agentJudgement(), QStringLiteral("served"));
        }
        ::kill(static_cast<pid_t>(m_app->pid()), HasFailure() ? SIGKILL : SIGTERM);
        ASSERT_TRUE(m_app->process().waitForFinished(kStateMs));
        m_app.reset();
        QFile left(marks);
        const QByteArray ran = left.open(QIODevice::ReadOnly) ? left.readAll() : QByteArray();
        EXPECT_TRUE(ran.isEmpty()) << "the user's plugin was loaded: " << ran.toStdString();
    }
}

// GStreamer believes its registry: an entry whose plugin file matches the installed file by path,
// size and time is taken with whatever features it lists, unread. A registry made while another
// plugin stood at the path of the installed libvisual plugin (bound there in a mount namespace of
// the caller's own, padded to its size and given its time) says that file offers a camera, so a
// camera lookup that believed it would load the real libvisual plugin, whose start-up loads every
// library in ~/.libvisual/{actor,input,morph,transform}. And a scan of GStreamer's installed
// folder runs that start-up in GStreamer's scanner. The app keeps no registry and scans nothing:
// a library in ~/.libvisual runs neither in the app nor in a scanner of its, with the forged
// registry where the app once kept its own and where GStreamer keeps one by default, nor with no
// registry at all; and the mirror still looks for a camera through the installed V4L2 plugin.
// Rounds: BREVOLD_E2E_ROUNDS (2 by default).
TEST_F(ToolsEndToEnd, TheMirrorLoadsNoPluginThatReadsTheUsersFolders) {
    const QString inspector = QStandardPaths::findExecutable(QStringLiteral("gst-inspect-1.0"));
    ASSERT_FALSE(inspector.isEmpty()) << "gst-inspect-1.0 is needed";
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty()) << "unshare is needed";
    const QString pluginFolder = QStringLiteral(BREVOLD_TEST_GSTREAMER_PLUGIN_FOLDER);
    const QString libvisual = pluginFolder + QStringLiteral("/libgstlibvisual.so");
    ASSERT_TRUE(QFileInfo::exists(libvisual)) << "the libvisual plugin (gstreamer1.0-plugins-base) is needed";
    QTemporaryDir attack(QStringLiteral("/tmp/gst-libvisual-XXXXXX"));
    ASSERT_TRUE(attack.isValid());
    const QString home = m_home.path();
    m_env.insert(QStringLiteral("HOME"), home);

    // The stand-in for the installed plugin: a plugin that offers a camera, padded to the size of
    // the installed file and given its time.
    const QString standIn = attack.filePath(QStringLiteral("libgstlibvisual.so"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(BREVOLD_TEST_GST_CAMERA_PLUGIN), standIn));
    if (QFileInfo(standIn).size() > QFileInfo(libvisual).size())
        runToEnd(m_env, QStringLiteral("strip"), {QStringLiteral("--strip-unneeded"), standIn});
    const qint64 padding = QFileInfo(libvisual).size() - QFileInfo(standIn).size();
    ASSERT_GE(padding, 0) << "the stand-in is larger than the installed plugin";
    {
        QFile file(standIn);
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write(QByteArray(padding, '\0'));
    }
    ASSERT_EQ(runToEnd(m_env, QStringLiteral("touch"), {QStringLiteral("-r"), libvisual, standIn}), 0);

    // The registry, made with the stand-in bound over the installed file where only this
    // namespace sees it.
    const QString forged = attack.filePath(QStringLiteral("forged.bin"));
    QProcessEnvironment scan = m_env;
    scan.insert(QStringLiteral("GST_REGISTRY"), forged);
    scan.insert(QStringLiteral("GST_PLUGIN_SYSTEM_PATH_1_0"), pluginFolder);
    scan.insert(QStringLiteral("STAND_IN"), standIn);
    scan.insert(QStringLiteral("INSTALLED"), libvisual);
    scan.insert(QStringLiteral("INSPECT"), inspector);
    QString output;
    ASSERT_EQ(runToEnd(scan, QStringLiteral("unshare"),
                       {QStringLiteral("-rm"), QStringLiteral("sh"), QStringLiteral("-c"),
                        QStringLiteral(R"(mount --bind "$STAND_IN" "$INSTALLED" && exec "$INSPECT" > /dev/null)")},
                       &output),
              0)
        << output.toStdString();

    // The library of the user's that libvisual loads, leaving "<program> <pid>" in its mark.
    const QString planted = home + QStringLiteral("/.libvisual/actor/libbrevold-actor.so");
    const QString marks = planted + QStringLiteral(".ran");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(planted).path()));
    ASSERT_TRUE(QFile::copy(QStringLiteral(BREVOLD_TEST_GST_CAMERA_PLUGIN), planted));
    const auto takeMarks = [&] {
        QFile file(marks);
        const QByteArray ran = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        QFile::remove(marks);
        return QString::fromUtf8(ran);
    };

    // Both work: with the forged entry a camera lookup of GStreamer's own loads the installed
    // libvisual plugin for the camera it does not have, and a scan runs the library in
    // GStreamer's scanner.
    QProcessEnvironment inspect = m_env;
    inspect.insert(QStringLiteral("GST_REGISTRY"), forged);
    inspect.insert(QStringLiteral("GST_PLUGIN_SYSTEM_PATH_1_0"), pluginFolder);
    runToEnd(inspect, QStringLiteral(BREVOLD_TEST_GST_CAMERA_LOOKUP), {});
    ASSERT_TRUE(takeMarks().contains(QStringLiteral("tools-gst-camera-lookup ")))
        << "the forged registry loads nothing; the test would prove nothing";
    inspect.insert(QStringLiteral("GST_REGISTRY"), attack.filePath(QStringLiteral("scanned.bin")));
    runToEnd(inspect, inspector, {});
    ASSERT_TRUE(takeMarks().contains(QStringLiteral("gst-plugin-scanner "))) << "a scan runs nothing of the user's; the test would prove nothing";

    // Where the app kept its registry, and where GStreamer keeps one unless told otherwise.
    const QStringList registries{
        home + QStringLiteral("/state/" BREVOLD_TEST_APP_STATE_NAME "/gstreamer-1.0/registry.bin"),
        home + QStringLiteral("/cache/gstreamer-1.0/registry.") + QSysInfo::buildCpuArchitecture() + QStringLiteral(".bin"),
    };
    writeDefaults(kEnglish);
    const int rounds = sequenceRounds();
    int inApp[2] = {}, inScanner[2] = {}, v4l2 = 0;  // by whether the forged registry was planted
    QString sample;
    for (int round = 0; round < rounds; ++round) {
        for (const bool planted : {false, true}) {
            SCOPED_TRACE(planted ? "the forged registry" : "no registry");
            for (const QString& registry : registries) {
                QFile::remove(registry);
                if (planted) {
                    ASSERT_TRUE(QDir().mkpath(QFileInfo(registry).path()));
                    ASSERT_TRUE(QFile::copy(forged, registry));
                }
            }
            startApp();
            openTool(QStringLiteral("mirror"), QStringLiteral("tool-text tool-mirror-title ") + QString::fromUtf8(kEnglish.unavailable));
            QFile maps(QStringLiteral("/proc/%1/maps").arg(m_app->pid()));
            const QString mapped = maps.open(QIODevice::ReadOnly) ? QString::fromUtf8(maps.readAll()) : QString();
            v4l2 += mapped.contains(pluginFolder + QStringLiteral("/libgstvideo4linux2.so"));
            EXPECT_FALSE(mapped.contains(QStringLiteral("libgstlibvisual.so"))) << "the libvisual plugin is mapped";
            if (!HasFailure())
                leaveTool();
            ::kill(static_cast<pid_t>(m_app->pid()), HasFailure() ? SIGKILL : SIGTERM);
            ASSERT_TRUE(m_app->process().waitForFinished(kStateMs));
            m_app.reset();
            const QString ran = takeMarks();
            inApp[planted] += ran.contains(QStringLiteral("brevold-app "));
            inScanner[planted] += ran.contains(QStringLiteral("gst-plugin-scanner "));
            if (!ran.isEmpty())
                sample = ran;
        }
    }
    std::printf("the library of ~/.libvisual ran: with the forged registry in the app in %d of %d starts and in a scanner "
                "in %d; with no registry in the app in %d of %d and in a scanner in %d; the V4L2 plugin was mapped in %d of %d\n",
                inApp[1], rounds, inScanner[1], inApp[0], rounds, inScanner[0], v4l2, 2 * rounds);
    EXPECT_EQ(inApp[0] + inApp[1], 0) << sample.toStdString();
    EXPECT_EQ(inScanner[0] + inScanner[1], 0) << sample.toStdString();
    EXPECT_EQ(v4l2, 2 * rounds) << "the mirror did not look for a camera through the installed V4L2 plugin";
}

TEST_F(ToolsEndToEnd, TypedNoteSurvivesAKillAfterASecondIdleAndHandsOverToTheTeleprompter) {
    writeDefaults(kKorean);
    startApp();
    openTool(QStringLiteral("quickNote"), QStringLiteral("tool-focus tool-quickNote-editor"));
    type(QStringLiteral("Good evening, everyone."));
    // Once typing stops the note reaches the disk on its own (after a second of idle), with no
    // quit to flush it: the app is killed outright once the file holds it, and it stays there.
    EXPECT_TRUE(pollUntil([&] {
        return storedDefaults().value(QStringLiteral("shelfQuickNote")).toString() == QStringLiteral("Good evening, everyone.");
    }, kStateMs)) << log();
    ::kill(static_cast<pid_t>(m_app->pid()), SIGKILL);
    ASSERT_TRUE(m_app->process().waitForFinished(kStateMs));
    EXPECT_EQ(storedDefaults().value(QStringLiteral("shelfQuickNote")).toString(), QStringLiteral("Good evening, everyone."));

    // Started again, the note is there and hands over to the teleprompter, which opens stacked on
    // the note: leaving it comes back to the note.
    startApp();
    openTool(QStringLiteral("quickNote"), QStringLiteral("tool-focus tool-quickNote-editor"));
    key(QStringLiteral("Tab"));
    ASSERT_FALSE(waitForAny({QStringLiteral("tool-focus tool-quickNote-prompter")}).isEmpty()) << log();
    key(QStringLiteral("space"));
    ASSERT_FALSE(waitForAny({QStringLiteral("tool tool-prompter-editor")}).isEmpty()) << "no teleprompter\n" << log();
    screenshot(QStringLiteral("note-to-prompter.png"));
    key(QStringLiteral("Escape"));
    ASSERT_TRUE(waitForAny({QStringLiteral("tool tool-quickNote-editor"), QStringLiteral("shelf-hidden"),
                            QStringLiteral("tool tile-")})
                    .startsWith(QLatin1String("tool tool-quickNote-editor")))
        << "leaving the stacked teleprompter did not come back to the note\n" << log();
}

// Writes the note and the teleprompter's script into the stored defaults.
void storeTexts(const QString& defaultsFile, const QString& note, const QString& script) {
    QFile file(defaultsFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QJsonObject stored = QJsonDocument::fromJson(file.readAll()).object();
    file.close();
    if (!note.isEmpty())
        stored.insert(QStringLiteral("shelfQuickNote"), note);
    stored.insert(QStringLiteral("shelfPrompterScript"), script);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QJsonDocument(stored).toJson());
}

// From the keyboard alone: "프롬프터로 열기" asks before replacing a stored script, the question
// has the keyboard so the next key answers it, and the teleprompter opens with the new script,
// which is written already: the keyboard stays out of it, and keys typed then leave it whole.
TEST_F(ToolsEndToEnd, NoteReplacesAStoredScriptFromTheKeyboard) {
    writeDefaults(kKorean);
    storeTexts(defaultsPath(), QStringLiteral("New opening."), QStringLiteral("Old script."));
    startApp();
    openTool(QStringLiteral("quickNote"), QStringLiteral("tool-focus tool-quickNote-editor"));
    key(QStringLiteral("Tab"));
    ASSERT_FALSE(waitForAny({QStringLiteral("tool-focus tool-quickNote-prompter")}).isEmpty()) << log();
    key(QStringLiteral("space"));
    ASSERT_FALSE(waitForAny({QStringLiteral("tool-focus tool-quickNote-replace")}).isEmpty())
        << "the question did not take the keyboard\n" << log();
    screenshot(QStringLiteral("note-replace-question.png"));
    // Escape answers the question with "취소": the keyboard goes back to "프롬프터로 열기", and the
    // note stays open with the stored script untouched.
    key(QStringLiteral("Escape"));
    EXPECT_TRUE(waitForAny({QStringLiteral("tool-focus tool-quickNote-prompter"), QStringLiteral("shelf-hidden"),
                            QStringLiteral("tool tile-")})
                    .startsWith(QLatin1String("tool-focus tool-quickNote-prompter")))
        << "Escape did not close just the question\n" << log();
    screenshot(QStringLiteral("note-replace-question-escaped.png"));
    EXPECT_EQ(storedDefaults().value(QStringLiteral("shelfPrompterScript")).toString(), QStringLiteral("Old script."));
    key(QStringLiteral("space"));
    ASSERT_FALSE(waitForAny({QStringLiteral("tool-focus tool-quickNote-replace")}).isEmpty())
        << "the question was not asked again\n" << log();
    key(QStringLiteral("space"));
    ASSERT_FALSE(waitForAny({QStringLiteral("tool tool-prompter-editor")}).isEmpty()) << "no teleprompter\n" << log();
    EXPECT_TRUE(pollUntil([&] {
        return storedDefaults().value(QStringLiteral("shelfPrompterScript")).toString() == QStringLiteral("New opening.");
    }, kStateMs));
    expectScriptKeptFromKeys(QStringLiteral("New opening."));
}

// Opened from its tile with a script written earlier, the teleprompter keeps the keyboard out of
// the script: typed keys and a Space leave it whole.
TEST_F(ToolsEndToEnd, PrompterOpenedFromItsTileKeepsAStoredScriptWhole) {
    writeDefaults(kKorean);
    storeTexts(defaultsPath(), QString(), QStringLiteral("Old script."));
    startApp();
    openTool(QStringLiteral("prompter"), QStringLiteral("tool tool-prompter-editor"));
    expectScriptKeptFromKeys(QStringLiteral("Old script."));
}

// YouTube Music has no app of its own: its tile opens the web player in the desktop's application
// for web pages, and where no application takes them the shelf says so. The desktop's entries are
// the test's own (a recording browser, or none), so nothing of the machine is started.
TEST_F(ToolsEndToEnd, MusicWebPlayerOpensInTheBrowserOrSaysItCannot) {
    const QString record = m_home.filePath(QStringLiteral("browser.record"));
    QDir().mkpath(m_home.filePath(QStringLiteral("system")));
    m_env.insert(QStringLiteral("XDG_DATA_DIRS"), m_home.filePath(QStringLiteral("system")));
    m_env.insert(QStringLiteral("XDG_CONFIG_DIRS"), m_home.filePath(QStringLiteral("system")));
    m_env.remove(QStringLiteral("BROWSER"));
    m_env.remove(QStringLiteral("XDG_CURRENT_DESKTOP"));
    for (const bool browser : {false, true}) {
        SCOPED_TRACE(browser ? "a browser" : "no browser");
        if (browser) {
            const QString script = m_home.filePath(QStringLiteral("browser.sh"));
            QFile program(script);
            ASSERT_TRUE(program.open(QIODevice::WriteOnly));
            program.write(QStringLiteral("#!/bin/sh\necho \"$1\" > '%1'\n").arg(record).toUtf8());
            program.close();
            program.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            QDir().mkpath(m_home.filePath(QStringLiteral("data/applications")));
            QFile entry(m_home.filePath(QStringLiteral("data/applications/recording-browser.desktop")));
            ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
            entry.write(QStringLiteral("[Desktop Entry]\nType=Application\nName=Browser\nExec=%1 %u\n"
                                       "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n")
                            .arg(script)
                            .toUtf8());
            entry.close();
            QFile list(m_home.filePath(QStringLiteral("config/mimeapps.list")));
            ASSERT_TRUE(list.open(QIODevice::WriteOnly));
            list.write("[Default Applications]\nx-scheme-handler/https=recording-browser.desktop\n");
        }
        writeDefaults(kKorean);
        QJsonObject stored = storedDefaults();
        stored.insert(QStringLiteral("shelfControlTools"), QStringLiteral("music,screenCapture"));
        stored.insert(QStringLiteral("shelfMusicPlayer"), QStringLiteral("youTubeMusic"));
        {
            QFile file(defaultsPath());
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(QJsonDocument(stored).toJson());
        }
        startApp();
        openTools();
        clickTile(QStringLiteral("music"));
        // The tile closes the shelf; away from the notch, only a page that could not open brings
        // it back (as the user had it), with the app's message.
        xdotool({QStringLiteral("mousemove"), QStringLiteral("200"), QStringLiteral("500")});
        if (!browser) {
            const QString message = QStringLiteral(" YouTube Music 앱을 열 수 없습니다.");
            QElapsedTimer timer;
            timer.start();
            QString shown;
            while (!shown.endsWith(message) && timer.elapsed() < kStateMs)
                shown = waitForAny({QStringLiteral("shelf-shown"), QStringLiteral("shelf-feedback")},
                                   static_cast<int>(kStateMs - timer.elapsed()));
            EXPECT_TRUE(shown.endsWith(message)) << log();
            screenshot(QStringLiteral("music-no-browser.png"));
        } else {
            QString opened;
            EXPECT_TRUE(pollUntil([&] {
                QFile file(record);
                if (!file.open(QIODevice::ReadOnly))
                    return false;
                opened = QString::fromUtf8(file.readAll()).trimmed();
                return !opened.isEmpty();
            }, kStateMs)) << log();
            EXPECT_EQ(opened, QStringLiteral("https://music.youtube.com/"));
        }
        ::kill(static_cast<pid_t>(m_app->pid()), SIGTERM);
        ASSERT_TRUE(m_app->process().waitForFinished(kStateMs));
        if (browser) {
            EXPECT_TRUE(m_app->drain().filter(QStringLiteral("앱을 열 수 없습니다")).isEmpty()) << "no word of a failure";
        }
        m_app.reset();
    }
}

TEST_F(ToolsEndToEnd, ConverterCopyReachesOtherApplications) {
    writeDefaults(kKorean);
    startApp();
    openTool(QStringLiteral("unitConverter"), QStringLiteral("tool-focus tool-unitConverter-field"));
    key(QStringLiteral("End"));
    for (int i = 0; i < 4; ++i)
        key(QStringLiteral("BackSpace"));
    type(QStringLiteral("12"));
    ASSERT_TRUE(tabTo(QStringLiteral("tool-unitConverter-copy"))) << log();
    key(QStringLiteral("space"));
    // 12 cm in inches, read by another X client.
    QString copied;
    EXPECT_TRUE(pollUntil([&] { return (copied = readClipboard()) == QStringLiteral("4.72440945 in"); }, kStateMs))
        << copied.toStdString();
}

// Tools run twice: on a bare X server, and with xcompmgr compositing.
class ToolsOnDesktops : public ToolsEndToEnd, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        ToolsEndToEnd::SetUp();
        if (HasFatalFailure() || !composited())
            return;
        ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("xcompmgr")).isEmpty()) << "xcompmgr is needed";
        const QString failure = m_compositor.start(m_x.display());
        ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
    }
    void TearDown() override {
        m_app.reset();
        m_compositor.stop();
    }
    bool composited() const { return GetParam(); }
    QString shot(const QString& name) const { return QString::fromLatin1(desktopModeName(composited())) + QLatin1Char('-') + name; }

    XCompositor m_compositor;
};

// A unit picked with the pointer from a list that drops below the shelf's body: the list counts as
// part of the shelf, so the shelf stays open with the pointer resting where the list was, and the
// converter keeps the typed value and the picked unit.
TEST_P(ToolsOnDesktops, UnitPickedFromAListBelowTheShelfKeepsTheShelfAndTheConverter) {
    writeDefaults(kKorean);
    startApp();
    openTool(QStringLiteral("unitConverter"), QStringLiteral("tool-focus tool-unitConverter-field"));
    key(QStringLiteral("ctrl+a"));
    type(QStringLiteral("1609.344"));
    key(QStringLiteral("Pause"));
    ASSERT_FALSE(waitForAny({QStringLiteral("key-done Pause")}).isEmpty()) << log();

    // Where the result unit's picker is in the shelf's window, as last painted.
    m_app->drain();
    const auto last = [&](const QString& prefix) {
        for (qsizetype i = m_app->lines.size() - 1; i >= 0; --i)
            if (m_app->lines[i].startsWith(prefix))
                return m_app->lines[i].split(QLatin1Char(' '));
        return QStringList();
    };
    const QStringList picker = last(QStringLiteral("tool tool-unitConverter-to "));
    ASSERT_EQ(picker.size(), 7) << log();
    // The shelf's window fits its body (the converter's panel): a row under the window lies
    // outside the shelf.
    QString info;
    runToEnd(onDisplay(), QStringLiteral("xwininfo"), {QStringLiteral("-id"), picker[2]}, &info);
    const QRegularExpressionMatch top = QRegularExpression(QStringLiteral("Absolute upper-left Y:\\s+(-?\\d+)")).match(info);
    const QRegularExpressionMatch height = QRegularExpression(QStringLiteral("\\n\\s*Height:\\s+(\\d+)")).match(info);
    ASSERT_TRUE(top.hasMatch() && height.hasMatch()) << info.toStdString();
    const int bodyBottom = top.captured(1).toInt() + height.captured(1).toInt();

    // The picker's list opens with a click, and a row below the body is clicked.
    const qsizetype opening = m_app->lines.size();
    const Place place = placeOf(picker.join(QLatin1Char(' ')));
    xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), place.window, QString::number(place.centre.x()),
             QString::number(place.centre.y()), QStringLiteral("click"), QStringLiteral("1")});
    ASSERT_FALSE(m_app->waitSince(opening, QStringLiteral("popup-row mi ")).isEmpty()) << "the list did not open\n" << log();
    screenshot(shot(QStringLiteral("converter-unit-list.png")));
    QStringList row;
    for (qsizetype i = opening; i < m_app->lines.size() && row.isEmpty(); ++i)
        if (m_app->lines[i].startsWith(QLatin1String("popup-row ")) && m_app->lines[i].section(QLatin1Char(' '), 3, 3).toInt() > bodyBottom)
            row = m_app->lines[i].split(QLatin1Char(' '));
    ASSERT_EQ(row.size(), 6) << "no row of the list below the shelf's body (bottom " << bodyBottom << ")\n" << log();
    const QString unit = row[1];
    const QHash<QString, QString> converted{{QStringLiteral("m"), QStringLiteral("16.09344")},
                                            {QStringLiteral("ft"), QStringLiteral("52.8")},
                                            {QStringLiteral("km"), QStringLiteral("0.01609344")},
                                            {QStringLiteral("mi"), QStringLiteral("0.01")}};
    ASSERT_TRUE(converted.contains(unit)) << unit.toStdString();
    const qsizetype picking = m_app->lines.size();
    xdotool({QStringLiteral("mousemove"), QString::number(row[2].toInt() + row[4].toInt() / 2),
             QString::number(row[3].toInt() + row[5].toInt() / 2), QStringLiteral("click"), QStringLiteral("1")});
    ASSERT_FALSE(m_app->waitSince(picking, QStringLiteral("popup-hidden")).isEmpty()) << "the list stayed\n" << log();

    // The pointer rests where the list was. The press on the list used to count as a click
    // elsewhere, and the shelf was gone once its closing motion (about 0.3 s) ended: the app
    // handles keys sent until a second after the pick (each one a state it reaches), and the shelf
    // is still open after them.
    QElapsedTimer picked;
    picked.start();
    do {
        key(QStringLiteral("Pause"));
        ASSERT_TRUE(waitForAny({QStringLiteral("key-done Pause"), QStringLiteral("shelf-hidden")})
                         .startsWith(QLatin1String("key-done")))
            << "the shelf closed after the pick\n" << log();
    } while (picked.elapsed() < 1000);

    // The converter is still there with the value typed and the unit picked: its copy button
    // copies the value converted to that unit.
    ASSERT_TRUE(tabTo(QStringLiteral("tool-unitConverter-copy"))) << log();
    key(QStringLiteral("space"));
    const QString expected = converted.value(unit) + QLatin1Char(' ') + unit;
    QString copied;
    EXPECT_TRUE(pollUntil([&] { return (copied = readClipboard()) == expected; }, kStateMs))
        << copied.toStdString() << " instead of " << expected.toStdString();
    screenshot(shot(QStringLiteral("converter-unit-picked.png")));
    m_app->drain();
    for (qsizetype i = picking; i < m_app->lines.size(); ++i) {
        EXPECT_FALSE(m_app->lines[i].startsWith(QLatin1String("shelf-hidden"))) << "the shelf closed\n" << log();
        EXPECT_NE(m_app->lines[i], QStringLiteral("tool-hidden tool-unitConverter")) << "the converter went\n" << log();
    }
}

INSTANTIATE_TEST_SUITE_P(Desktops, ToolsOnDesktops, ::testing::Values(false, true),
                         [](const auto& info) { return desktopModeName(info.param); });

TEST_F(ToolsEndToEnd, ChecklistEditsSurviveARestart) {
    writeDefaults(kKorean);
    startApp();
    openTool(QStringLiteral("checklist"), QStringLiteral("tool-focus tool-checklist-field"));
    for (const QString& item : {QStringLiteral("milk"), QStringLiteral("eggs")}) {
        type(item);
        key(QStringLiteral("Return"));
        ASSERT_FALSE(waitForAny({QStringLiteral("tool-text tool-checklist-item ") + item}).isEmpty()) << log();
    }
    // Quit as the system asks programs to, then start again.
    ::kill(static_cast<pid_t>(m_app->pid()), SIGTERM);
    ASSERT_TRUE(m_app->process().waitForFinished(kStateMs));
    startApp();
    openTool(QStringLiteral("checklist"), QStringLiteral("tool-focus tool-checklist-field"));
    QStringList shown;
    ASSERT_TRUE(pollUntil([&] {
        const QString line = waitForAny({QStringLiteral("tool-text tool-checklist-item ")}, 1000);
        if (!line.isEmpty())
            shown << line.section(QLatin1Char(' '), 2);
        return shown.contains(QStringLiteral("milk")) && shown.contains(QStringLiteral("eggs"));
    }, kStateMs))
        << shown.join(QLatin1Char(',')).toStdString() << "\n" << log();
    screenshot(QStringLiteral("checklist-after-restart.png"));
}

// A fresh install (nothing chosen but the Labs switch for Ask AI): the translator starts on the
// installed English–Spanish pair and translates what is typed, without storing a pair; Ask AI,
// whose on-device model never runs here, starts with the step that opens the settings window on
// its provider picker, where a provider is chosen with the keyboard.
TEST_F(ToolsEndToEnd, FreshInstallTranslatesAndAskAIBeginsWithTheProviderChoice) {
    QDir().mkpath(QFileInfo(defaultsPath()).path());
    {
        QFile file(defaultsPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(R"({"bvApplicationLanguage": "korean", "lastNotchShelfPage": "tools",
                       "shelfControlTools": "translator,askAI,screenCapture", "shelfAskAIEnabled": true})");
    }
    startApp(Judged::byTheAgent);

    openTool(QStringLiteral("translator"), QStringLiteral("tool tool-translator-result "));
    type(QStringLiteral("Hello"));
    // Ctrl+Return sends once the pair's check (a run of apertium) has found it ready; until then
    // it does nothing, so it is pressed again until the translation shows.
    QString result;
    ASSERT_TRUE(pollUntil([&] {
        key(QStringLiteral("ctrl+Return"));
        result = waitForAny({QStringLiteral("tool-text tool-translator-result ")}, 1500);
        return !result.isEmpty();
    }, kStateMs))
        << log();
    EXPECT_EQ(result, QStringLiteral("tool-text tool-translator-result Hola")) << log();
    screenshot(QStringLiteral("fresh-translator.png"));
    EXPECT_FALSE(storedDefaults().contains(QStringLiteral("shelfTranslationLanguages"))) << "the starting pair was stored";
    leaveTool();

    const qsizetype opening = m_app->lines.size();
    openTool(QStringLiteral("askAI"), QStringLiteral("tool-text tool-askAI-problem "));
    const QString problem = m_app->waitSince(opening, QStringLiteral("tool-text tool-askAI-problem "));
    EXPECT_EQ(problem, QStringLiteral("tool-text tool-askAI-problem 먼저 답변할 AI 모델 제공자를 선택하세요.")) << log();
    const QString button = m_app->waitSince(opening, QStringLiteral("tool tool-askAI-settings "));
    ASSERT_FALSE(button.isEmpty()) << log();
    screenshot(QStringLiteral("fresh-ask-ai.png"));
    const Place place = placeOf(button);
    xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), place.window, QString::number(place.centre.x()),
             QString::number(place.centre.y()), QStringLiteral("click"), QStringLiteral("1")});
    ASSERT_FALSE(waitForAny({QStringLiteral("settings-focus picker 모델 제공자")}).isEmpty())
        << "the settings did not open on the provider picker\n" << log();
    screenshot(QStringLiteral("fresh-ask-ai-provider.png"));
    EXPECT_FALSE(storedDefaults().contains(QStringLiteral("shelfAskAIProvider"))) << "a provider was chosen for the user";
    key(QStringLiteral("Up")); // from the on-device model, the last choice, to "사용자 지정"
    EXPECT_TRUE(pollUntil([&] { return storedDefaults().value(QStringLiteral("shelfAskAIProvider")).toString() == QStringLiteral("compatible"); },
                          kStateMs))
        << log();
    // The translator and Ask AI leave nothing mapped that would keep the app from its readings.
    EXPECT_EQ(agentJudgement(), QStringLiteral("served"));
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
