#include "app/dashboard/content/SystemTimeNotifier.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using namespace brevold;

namespace {

QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "dashboard_content_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* instance = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    return instance ? *instance : *QCoreApplication::instance();
}

// Sets TZ for the duration of a test.
struct ScopedZone {
    explicit ScopedZone(const char* zone) {
        const char* old = std::getenv("TZ");
        if (old)
            previous = old;
        had = old != nullptr;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ScopedZone() {
        if (had)
            ::setenv("TZ", previous.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    std::string previous;
    bool had = false;
};

qint64 msecs(const char* iso) { return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate).toMSecsSinceEpoch(); }

// Whether a change of this kind arrives within the time given. A set clock is passed over: on a
// shared machine the time service may step the clock at any moment, and the kernel rightly says so.
bool waitForChange(QSignalSpy& spy, SystemTimeNotifier::Change kind, int msecs) {
    QDeadlineTimer deadline(msecs);
    qsizetype seen = 0;
    for (;;) {
        for (; seen < spy.count(); ++seen) {
            const auto change = spy.at(seen).first().value<SystemTimeNotifier::Change>();
            if (change == kind)
                return true;
            if (change != SystemTimeNotifier::Change::clock)
                ADD_FAILURE() << "unexpected change " << static_cast<int>(change);
        }
        const qint64 left = deadline.remainingTime();
        if (left <= 0)
            return false;
        spy.wait(static_cast<int>(left));
    }
}

} // namespace

TEST(SystemTimeNotifier, NextLocalMidnight) {
    struct Case {
        const char* zone;
        const char* now;
        const char* expected;
    };
    const Case cases[] = {
        {"Asia/Seoul", "2025-01-01T14:59:59Z", "2025-01-01T15:00:00Z"},
        {"Asia/Seoul", "2025-01-01T15:00:00Z", "2025-01-02T15:00:00Z"},
        {"America/New_York", "2025-03-09T12:00:00Z", "2025-03-10T04:00:00Z"},
        // Midnight did not exist in Sao Paulo on 4 November 2018: the day began at 01:00.
        {"America/Sao_Paulo", "2018-11-03T12:00:00Z", "2018-11-04T03:00:00Z"},
        {"Pacific/Apia", "2011-12-29T12:00:00Z", "2011-12-30T10:00:00Z"},
    };
    for (const Case& c : cases) {
        ScopedZone zone(c.zone);
        EXPECT_EQ(LinuxSystemTimeNotifier::nextLocalMidnight(msecs(c.now)), msecs(c.expected)) << c.zone << " " << c.now;
    }
}

TEST(SystemTimeNotifier, TimerExpiryIsADayChange) {
    app();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const qint64 soon = QDateTime::currentMSecsSinceEpoch() + 30;
    // Aims at "soon" until it has passed, then at an hour later; the last aim is kept.
    qint64 aimed = 0;
    LinuxSystemTimeNotifier notifier(dir.filePath("localtime"), [&] {
        aimed = QDateTime::currentMSecsSinceEpoch() < soon ? soon : soon + 3600 * 1000;
        return aimed;
    });
    ASSERT_TRUE(notifier.isActive());
    QSignalSpy spy(&notifier, &SystemTimeNotifier::changed);
    ASSERT_TRUE(waitForChange(spy, SystemTimeNotifier::Change::day, 5000));
    EXPECT_EQ(aimed, soon + 3600 * 1000) << "re-armed for the following day";
}

TEST(SystemTimeNotifier, ReplacedZoneLinkIsAZoneChange) {
    app();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString link = dir.filePath("localtime");
    ASSERT_TRUE(QFile::link("/usr/share/zoneinfo/Asia/Seoul", link));
    LinuxSystemTimeNotifier notifier(link, [] { return QDateTime::currentMSecsSinceEpoch() + 3600 * 1000; });
    QSignalSpy spy(&notifier, &SystemTimeNotifier::changed);

    // The way timedatectl does it: a new link renamed over the old one.
    const QString fresh = dir.filePath(".localtime.new");
    ASSERT_TRUE(QFile::link("/usr/share/zoneinfo/Europe/Berlin", fresh));
    ASSERT_EQ(std::rename(fresh.toLocal8Bit().constData(), link.toLocal8Bit().constData()), 0);
    ASSERT_TRUE(waitForChange(spy, SystemTimeNotifier::Change::timeZone, 5000));

    // An unrelated file in the folder is no zone change.
    spy.clear();
    QFile other(dir.filePath("hostname"));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write("x");
    other.close();
    EXPECT_FALSE(waitForChange(spy, SystemTimeNotifier::Change::timeZone, 300));
}

TEST(SystemTimeNotifier, FakePostsWhatItIsTold) {
    FakeSystemTimeNotifier fake;
    QSignalSpy spy(&fake, &SystemTimeNotifier::changed);
    fake.post(SystemTimeNotifier::Change::clock);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.first().first().value<SystemTimeNotifier::Change>(), SystemTimeNotifier::Change::clock);
}

TEST(SystemTimeNotifier, AZoneFileRewrittenInPlaceIsAZoneChange) {
    app();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Some systems keep a copy of the zone file instead of a link.
    const QString path = dir.filePath("localtime");
    ASSERT_TRUE(QFile::copy("/usr/share/zoneinfo/Asia/Seoul", path));
    LinuxSystemTimeNotifier notifier(path, [] { return QDateTime::currentMSecsSinceEpoch() + 3600 * 1000; });
    QSignalSpy spy(&notifier, &SystemTimeNotifier::changed);
    QFile berlin("/usr/share/zoneinfo/Europe/Berlin");
    ASSERT_TRUE(berlin.open(QIODevice::ReadOnly));
    QFile target(path);
    ASSERT_TRUE(target.open(QIODevice::WriteOnly | QIODevice::Truncate));
    target.write(berlin.readAll());
    target.close();
    EXPECT_TRUE(waitForChange(spy, SystemTimeNotifier::Change::timeZone, 5000));
}
