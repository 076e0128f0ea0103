// The agenda as a user meets it in the whole program: Brevold started from its bundle under a
// private Xvfb, with XDG folders of its own holding a calendar folder. The test answers the access
// prompt with the real pointer (xdotool) and follows the app's trace lines (BREVOLD_TRACE=1).
// Screenshots land in the build tree's test-home/agenda_e2e_test/.

#include "AppEnvironment.h"
#include "EventWait.h"
#include "LineProcess.h"
#include "WindowShape.h"
#include "XvfbServer.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

using namespace brevold::test;

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 800;

QString sourceDir() { return QString::fromLocal8Bit(qgetenv("BREVOLD_SOURCE_DIR")); }

void copyTree(const QString& from, const QString& to) {
    QDir().mkpath(to);
    for (const QFileInfo& entry : QDir(from).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
        if (entry.isDir())
            copyTree(entry.filePath(), to + QLatin1Char('/') + entry.fileName());
        else
            QFile::copy(entry.filePath(), to + QLatin1Char('/') + entry.fileName());
    }
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// "<prefix> <x> <y>" → the point.
QPoint pointOf(const QString& line) {
    const QStringList p = line.split(QLatin1Char(' '));
    return p.size() >= 3 ? QPoint(p[p.size() - 2].toInt(), p[p.size() - 1].toInt()) : QPoint();
}

QRect frameOf(const QString& line) {
    const QStringList p = line.split(QLatin1Char(' '));
    return p.size() >= 5 ? QRect(p[1].toInt(), p[2].toInt(), p[3].toInt(), p[4].toInt()) : QRect();
}

class AgendaEndToEnd : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        for (const char* tool : {"Xvfb", "xdotool", "import"})
            ASSERT_FALSE(QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) << tool << " is needed";
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) << "run inside dbus-run-session";
        ASSERT_TRUE(m_home.isValid());
        for (const char* folder : {"config/app.brevold.Brevold", "data", "state", "cache", "runtime"})
            QDir().mkpath(m_home.filePath(QString::fromLatin1(folder)));
        QFile::setPermissions(m_home.filePath("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Reminders are allowed already; the calendar is asked for in the test.
        writeFile(m_home.filePath("config/app.brevold.Brevold/defaults.json"),
                  QStringLiteral(R"({"bvApplicationLanguage": "%1", "shelfAgendaRemindersEnabled": true})")
                      .arg(QString::fromLatin1(GetParam()))
                      .toUtf8());
        writeFile(m_home.filePath("config/app.brevold.Brevold/consent.json"), R"({"reminders": 3})");
        QFile::setPermissions(m_home.filePath("config/app.brevold.Brevold/consent.json"), QFile::ReadOwner | QFile::WriteOwner);
        copyTree(sourceDir() + "/tests/app/agenda/fixtures/calendars", calendars());
        // An event running now that began a day ago, so the tile shows it first whatever the hour
        // and day: every event of the fixtures that runs today (a weekly standup) began later, and
        // a test that runs over midnight still finds it running on the new day.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const QString start = now.addDays(-1).toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
        const QString end = now.addSecs(3 * 3600).toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
        writeFile(calendars() + "/work/now.ics",
                  QStringLiteral("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//EN\r\nBEGIN:VEVENT\r\nUID:now\r\n"
                                 "DTSTAMP:20240101T000000Z\r\nDTSTART:%1\r\nDTEND:%2\r\nSUMMARY:Design review\r\n"
                                 "END:VEVENT\r\nEND:VCALENDAR\r\n")
                      .arg(start, end)
                      .toUtf8());

        m_env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"config", "data", "state", "cache"})
            m_env.insert(QStringLiteral("XDG_%1_HOME").arg(QString::fromLatin1(name).toUpper()), m_home.filePath(name));
        m_env.insert("XDG_RUNTIME_DIR", m_home.filePath("runtime"));
        m_env.insert("BREVOLD_TRACE", "1");
        m_env.insert("TZ", "UTC");
        m_env.remove("BREVOLD_BUNDLE_PATH");
        ASSERT_TRUE(m_x.start(kWidth, kHeight)) << m_x.error().toStdString();
        m_env.insert("DISPLAY", m_x.display());
        m_env.insert("QT_QPA_PLATFORM", "xcb");
    }

    QString calendars() const { return m_home.filePath("data/calendars"); }

    void xdotool(const QStringList& args) {
        QProcess process;
        process.setProcessEnvironment(m_env);
        process.start("xdotool", args);
        ASSERT_TRUE(process.waitForFinished(kStateWaitMs));
    }
    // A click goes once the app's window both shows and takes clicks there: a panel coming out
    // takes clicks in its new area before its next frame shows it, and X delivers a click only
    // where a window does both (a user cannot aim at a control not yet drawn).
    void click(QPoint at) {
        if (m_appPid > 0) {
            EXPECT_TRUE(pollUntil([&] { return programTakesClicksAt(m_env, m_x.display(), m_appPid, at); }))
                << "no window of the app shows and takes clicks at " << at.x() << "," << at.y();
        }
        xdotool({"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1"});
    }
    void glide(QPoint from, QPoint to, int steps) {
        for (int i = 1; i <= steps; ++i) {
            const QPoint p = from + (to - from) * i / steps;
            xdotool({"mousemove", QString::number(p.x()), QString::number(p.y())});
            QThread::msleep(15);
        }
    }
    void screenshot(const QString& name) {
        const QString dir = buildDir() + "/test-home/agenda_e2e_test";
        QDir().mkpath(dir);
        QProcess process;
        process.setProcessEnvironment(m_env);
        process.start("import", {"-window", "root", dir + "/" + QString::fromLatin1(GetParam()) + "-" + name});
        process.waitForFinished(15000);
    }

    XvfbServer m_x;
    QTemporaryDir m_home;
    qint64 m_appPid = 0;
    QProcessEnvironment m_env;
};

} // namespace

TEST_P(AgendaEndToEnd, AccessTilesPanelsAndCompletion) {
    LineProcess app(m_env, appExecutable(), {});
    ASSERT_FALSE(app.waitFor("ready").isEmpty()) << app.drain().join('\n').toStdString();
    m_appPid = app.readyPid();
    // A start without a tray icon opens the shelf for the keyboard; Escape closes it.
    ASSERT_FALSE(app.waitFor("shelf-key").isEmpty()) << app.drain().join('\n').toStdString();
    // The Escape goes once a control of the shelf has the keyboard (a slow build gets there late).
    ASSERT_FALSE(app.waitFor("shelf-focus").isEmpty()) << app.drain().join('\n').toStdString();
    xdotool({"key", "Escape"});
    ASSERT_FALSE(app.waitFor("shelf-hidden").isEmpty()) << app.drain().join('\n').toStdString();
    // Hover opens the shelf again once the app has seen the pointer away from the notch.
    // The hover logic sleeps while nothing moves: a device nudge there and back wakes it.
    const qsizetype afterEscape = app.lines.size() - 1;
    ASSERT_TRUE(pollUntil([&] {
        xdotool(trembleArguments());
        return !app.waitSince(afterEscape, "hover-state ignoring=0", 1000).isEmpty();
    })) << app.drain().join('\n').toStdString();

    // The calendar is not connected yet; the reminders tile shows the first open reminder.
    qsizetype opening = app.lines.size();
    glide(QPoint(kWidth / 2, 300), QPoint(kWidth / 2, 0), 8);
    QString shown = app.waitFor("shelf-shown");
    ASSERT_FALSE(shown.isEmpty()) << app.drain().join('\n').toStdString();
    const QRect shelf = frameOf(shown);
    QString tiles = app.waitFor("agenda-tiles");
    ASSERT_FALSE(tiles.isEmpty()) << app.drain().join('\n').toStdString();
    EXPECT_TRUE(tiles.endsWith("|Take out bins")) << tiles.toStdString();
    // Clicks land where the tiles rest, once the shelf's opening motion is over.
    ASSERT_FALSE(app.waitSince(opening, "shelf-settled").isEmpty()) << app.drain().join('\n').toStdString();

    // The calendar tile opens the calendar panel, which sends the user to the access settings. A
    // panel's controls take clicks once it has come all the way out and the pages give way to it.
    qsizetype tapped = app.lines.size();
    click(QPoint(shelf.left() + shelf.width() * 27 / 100, shelf.top() + 84));
    ASSERT_FALSE(app.waitSince(tapped, "shelf-pages hidden").isEmpty()) << app.drain().join('\n').toStdString();
    ASSERT_FALSE(app.waitSince(tapped, "agenda-panel calendar").isEmpty()) << app.drain().join('\n').toStdString();
    const QString connections = app.waitSince(tapped, "agenda-control openConnections");
    ASSERT_FALSE(connections.isEmpty()) << app.drain().join('\n').toStdString();
    screenshot("1-calendar-not-connected.png");
    const qsizetype opened = app.lines.size();
    click(pointOf(connections));
    QString grant = app.waitFor("agenda-control agendaAccess-calendar/grant");
    ASSERT_FALSE(grant.isEmpty()) << app.drain().join('\n').toStdString();
    ASSERT_FALSE(app.waitSince(opened, "settings-painted connections").isEmpty()) << app.drain().join('\n').toStdString();
    // The pane may still scroll or grow above the rows as its sections settle: the button is traced
    // again wherever it is painted anew, and the click goes to where it was traced last.
    bool prompted = false;
    for (int attempt = 0; attempt < 5 && !prompted; ++attempt) {
        for (qsizetype i = app.lines.size() - 1; i >= 0; --i) {
            if (app.lines.at(i).startsWith("agenda-control agendaAccess-calendar/grant")) {
                grant = app.lines.at(i);
                break;
            }
        }
        click(pointOf(grant));
        prompted = !app.waitFor("consent-prompt calendar", attempt < 4 ? 3000 : kStateWaitMs).isEmpty();
    }
    ASSERT_TRUE(prompted) << app.drain().join('\n').toStdString();
    const QString allow = app.waitFor("agenda-control consent/allow");
    ASSERT_FALSE(allow.isEmpty());
    screenshot("2-consent-prompt.png");
    click(pointOf(allow));
    ASSERT_FALSE(app.waitFor("agenda-control agendaAccess-calendar/turnOff").isEmpty())
        << app.drain().join('\n').toStdString();
    EXPECT_TRUE(pollUntil([&] { return readFile(m_home.filePath("config/app.brevold.Brevold/consent.json")).contains("\"calendar\": 3"); }));
    screenshot("3-access-settings.png");

    // The shelf now shows today's event on the calendar tile.
    opening = app.lines.size();
    glide(QPoint(kWidth / 2, 400), QPoint(kWidth / 2, 0), 8);
    ASSERT_FALSE(app.waitFor("shelf-shown").isEmpty()) << app.drain().join('\n').toStdString();
    tiles = app.waitFor("agenda-tiles");
    EXPECT_TRUE(tiles.startsWith("agenda-tiles Design review|")) << tiles.toStdString();
    ASSERT_FALSE(app.waitSince(opening, "shelf-settled").isEmpty()) << app.drain().join('\n').toStdString();
    screenshot("4-tiles.png");

    // The reminders tile opens the reminders panel; a click on a reminder's circle completes it in
    // its file.
    tapped = app.lines.size();
    click(QPoint(shelf.left() + shelf.width() * 73 / 100, shelf.top() + 158));
    ASSERT_FALSE(app.waitSince(tapped, "shelf-pages hidden").isEmpty()) << app.drain().join('\n').toStdString();
    ASSERT_FALSE(app.waitSince(tapped, "agenda-panel reminders 1 loaded").isEmpty()) << app.drain().join('\n').toStdString();
    const QString circle = app.waitSince(tapped, "agenda-control complete:tasks/date-due.ics");
    ASSERT_FALSE(circle.isEmpty()) << app.drain().join('\n').toStdString();
    screenshot("5-reminders.png");
    click(pointOf(circle));
    EXPECT_TRUE(pollUntil([&] { return readFile(calendars() + "/tasks/date-due.ics").contains("STATUS:COMPLETED"); }))
        << readFile(calendars() + "/tasks/date-due.ics").constData();
    EXPECT_TRUE(readFile(calendars() + "/tasks/date-due.ics").contains("X-FIXTURE-KEEP:kept"));
    screenshot("6-reminder-completed.png");
}

INSTANTIATE_TEST_SUITE_P(Languages, AgendaEndToEnd, ::testing::Values("korean", "english"));
