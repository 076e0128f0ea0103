#include "app/agenda/model/IcsAgendaSource.h"

#include "platform/calendar/CalendarReader.h"
#include "platform/calendar/CalendarStore.h"
#include "platform/consent/ConsentStore.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <libical/ical.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace brevold;

namespace {

QString fixtures() { return QString::fromUtf8(qgetenv("BREVOLD_SOURCE_DIR")) + "/tests/app/agenda/fixtures"; }

// A private copy of a fixture tree, so tests may change it.
class FixtureCopy {
public:
    explicit FixtureCopy(const QString& name) {
        copyTree(fixtures() + "/" + name, root());
        ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
    }
    QString root() const { return dir.filePath("root"); }
    std::filesystem::path rootPath() const { return QFile::encodeName(root()).toStdString(); }
    QString file(const QString& relative) const { return root() + "/" + relative; }
    QByteArray read(const QString& relative) const {
        QFile f(file(relative));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    void write(const QString& relative, const QByteArray& bytes) const {
        QFile f(file(relative));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }

private:
    static void copyTree(const QString& from, const QString& to) {
        QDir().mkpath(to);
        ::chmod(QFile::encodeName(to).constData(), 0755);
        for (const QFileInfo& entry : QDir(from).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
            if (entry.isDir())
                copyTree(entry.filePath(), to + "/" + entry.fileName());
            else
                QFile::copy(entry.filePath(), to + "/" + entry.fileName());
            ::chmod(QFile::encodeName(to + "/" + entry.fileName()).constData(), entry.isDir() ? 0755 : 0644);
        }
    }
    QTemporaryDir dir;
};

QDateTime utc(int y, int mo, int d, int h = 0, int mi = 0) { return QDateTime(QDate(y, mo, d), QTime(h, mi), Qt::UTC); }

std::vector<ShelfAgendaEvent> readEvents(CalendarReader& reader, const AgendaCalendar& calendar, const DateInterval& window) {
    const auto result = reader.events(window.start.toMSecsSinceEpoch(), window.end.toMSecsSinceEpoch(), calendar.timeZone());
    EXPECT_TRUE(result.value);
    std::vector<ShelfAgendaEvent> events;
    for (const auto& occurrence : result.value.value_or(std::vector<CalendarOccurrence>{})) {
        auto event = IcsAgendaSource::event(occurrence, calendar);
        if (event && event->overlaps(window))
            events.push_back(*event);
    }
    std::stable_sort(events.begin(), events.end(), &ShelfAgendaEvent::agendaOrder);
    return events;
}

QStringList describe(const std::vector<ShelfAgendaEvent>& events) {
    QStringList lines;
    for (const auto& e : events)
        lines << QStringLiteral("%1 %2 %3%4")
                     .arg(e.displayTitle(), e.start.toString(Qt::ISODate), e.end.toString(Qt::ISODate),
                          e.isAllDay ? " all-day" : "");
    return lines;
}

TEST(IcsEventsTest, FixtureEventsReadInNewYork) {
    FixtureCopy copy("calendars");
    CalendarReader reader({copy.rootPath()});
    const AgendaCalendar newYork("America/New_York");
    const auto events = readEvents(reader, newYork, {utc(2024, 3, 1, 5), utc(2024, 3, 20, 4)});
    EXPECT_EQ(describe(events),
              QStringList({
                  "Daily 2024-03-04T20:00:00Z 2024-03-04T20:30:00Z",
                  "UTC call 2024-03-05T15:00:00Z 2024-03-05T16:00:00Z",
                  "Floating lunch 2024-03-05T17:00:00Z 2024-03-05T18:00:00Z", // 12:00 in New York
                  "Reminder ping 2024-03-06T10:00:00Z 2024-03-06T10:00:00Z",  // no DTEND: ends at its start
                  "Daily 2024-03-06T20:00:00Z 2024-03-06T20:30:00Z",          // the 5th was cancelled
                  "Holiday 2024-03-07T05:00:00Z 2024-03-08T05:00:00Z all-day", // a date with no end: one day
                  "Trip 2024-03-08T05:00:00Z 2024-03-11T04:00:00Z all-day",   // midnights across the DST change
                  "Standup (moved) 2024-03-12T18:00:00Z 2024-03-12T18:30:00Z",
                  "Standup 2024-03-18T13:00:00Z 2024-03-18T13:30:00Z", // 09:00 EDT after the change
              }))
        << "the 4 March standup is excluded, 11 March moved, the cancelled event and the malformed file skipped";

    // The same all-day trip in Seoul starts at Seoul's midnight.
    const AgendaCalendar seoul("Asia/Seoul");
    const auto inSeoul = readEvents(reader, seoul, {utc(2024, 3, 8), utc(2024, 3, 9)});
    const auto trip = std::find_if(inSeoul.begin(), inSeoul.end(), [](const auto& e) { return e.identifier == "trip"; });
    ASSERT_NE(trip, inSeoul.end());
    EXPECT_EQ(trip->start, utc(2024, 3, 7, 15));
}

TEST(IcsEventsTest, RunawayRulesAreCapped) {
    FixtureCopy copy("flood");
    CalendarReader reader({copy.rootPath()});
    const auto result = reader.events(utc(2024, 3, 5).toMSecsSinceEpoch(), utc(2024, 3, 6).toMSecsSinceEpoch(), "Etc/UTC");
    ASSERT_TRUE(result.value);
    EXPECT_EQ(result.value->size(), 5000u) << "an every-second rule stops at the series cap";
}

// A rule whose expansion libical cannot step through in bounded time (every second of every day
// of every month, a date that never comes, more steps than the budget before the window) costs
// only its own event: that series is left out and named, the event beside it is read, and the
// iterator steps of the read stay within the budget. Rules as heavy as the budget allows are
// expanded in full within the window.
TEST(IcsEventsTest, ARuleTooCostlyToExpandCostsOnlyItsOwnEvent) {
    const QString months = "1,2,3,4,5,6,7,8,9,10,11,12";
    auto range = [](int from, int to) {
        QStringList values;
        for (int v = from; v <= to; ++v)
            values << QString::number(v);
        return values.join(',');
    };
    struct Case {
        const char* name;
        QString rule;
        QDateTime from, to;
        int occurrences; // of the repeating event in the window; -1: left out
    };
    const Case cases[] = {
        {"every second of every year", "FREQ=YEARLY;BYMONTH=" + months + ";BYMONTHDAY=" + range(1, 31) + ";BYHOUR=" +
                                           range(0, 23) + ";BYMINUTE=" + range(0, 59) + ";BYSECOND=" + range(0, 60),
         utc(2026, 1, 1), utc(2026, 2, 1), -1},
        {"every second of a day that never comes", "FREQ=SECONDLY;BYMONTH=2;BYMONTHDAY=30", utc(2026, 1, 1), utc(2026, 2, 1), -1},
        {"every hour of a day that never comes", "FREQ=HOURLY;BYMONTH=2;BYMONTHDAY=30", utc(2026, 1, 1), utc(2026, 2, 1), -1},
        {"a count that cannot be skipped past", "FREQ=MINUTELY;COUNT=1000000000", utc(2026, 1, 1), utc(2026, 2, 1), -1},
        {"twice an hour twice a day on two days a year", "FREQ=YEARLY;BYMONTH=1;BYMONTHDAY=5,6;BYHOUR=9,17;BYMINUTE=0,30",
         utc(2026, 1, 1), utc(2026, 2, 1), 8},
        {"every minute of Saturday's nine o'clock", "FREQ=MINUTELY;BYDAY=SA;BYHOUR=9", utc(2026, 1, 1), utc(2026, 2, 1), 5 * 60},
        {"every hour of 29 February", "FREQ=HOURLY;BYMONTH=2;BYMONTHDAY=29", utc(2028, 2, 1), utc(2028, 3, 1), 24},
        {"three times an hour of every day of a year", "FREQ=YEARLY;BYMONTH=" + months + ";BYMONTHDAY=" + range(1, 31) +
                                                           ";BYHOUR=" + range(0, 23) + ";BYMINUTE=0,20,40",
         utc(2026, 3, 1), utc(2026, 3, 2), 72},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FixtureCopy copy("hostile");
        copy.write("events/yearly-by-lists.ics",
                   "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//EN\r\nBEGIN:VEVENT\r\nUID:costly\r\n"
                   "DTSTAMP:20240101T000000Z\r\nDTSTART:20200101T000000Z\r\nDURATION:PT1S\r\nRRULE:" +
                       c.rule.toUtf8() + "\r\nSUMMARY:Costly\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
        // The lunch beside it falls on 5 January 2026.
        const QDateTime lunchDay = utc(2026, 1, 5, 12);
        CalendarReader reader({copy.rootPath()});
        const auto result = reader.events(std::min(c.from, lunchDay).toMSecsSinceEpoch(), c.to.toMSecsSinceEpoch(), "Etc/UTC");
        ASSERT_TRUE(result.value) << "one costly event never fails the read";
        int costly = 0, lunches = 0;
        for (const auto& occurrence : *result.value) {
            const qint64 start = occurrence.startMs;
            costly += occurrence.identifier == "costly" && start >= c.from.toMSecsSinceEpoch() && start < c.to.toMSecsSinceEpoch();
            lunches += occurrence.identifier == "lunch";
        }
        EXPECT_EQ(lunches, 1);
        if (c.occurrences < 0) {
            EXPECT_EQ(costly, 0);
            EXPECT_EQ(reader.unexpandable(), std::vector<QString>{"yearly-by-lists.ics#costly"});
        } else {
            EXPECT_EQ(costly, c.occurrences);
            EXPECT_TRUE(reader.unexpandable().empty());
        }
        EXPECT_LE(reader.ruleSteps(), std::uint64_t(CalendarReader::Limits{}.maximumRuleSteps));
        // Read again: the same answer, still within the budget, named once.
        const auto steps = reader.ruleSteps();
        ASSERT_TRUE(reader.events(std::min(c.from, lunchDay).toMSecsSinceEpoch(), c.to.toMSecsSinceEpoch(), "Etc/UTC").value);
        EXPECT_LE(reader.ruleSteps() - steps, std::uint64_t(CalendarReader::Limits{}.maximumRuleSteps));
        EXPECT_LE(reader.unexpandable().size(), 1u);
    }

    // The fixture as filed (in a time zone the file defines, a leap second in the list): its to-dos
    // and events read at once, the costly series left out.
    FixtureCopy copy("hostile");
    CalendarReader reader({copy.rootPath()});
    ASSERT_TRUE(reader.incompleteTodos("Europe/Berlin").value);
    const auto events = reader.events(utc(2026, 1, 1).toMSecsSinceEpoch(), utc(2026, 3, 1).toMSecsSinceEpoch(), "Europe/Berlin");
    ASSERT_TRUE(events.value);
    ASSERT_EQ(events.value->size(), 1u);
    EXPECT_EQ(events.value->front().identifier, "lunch");
    EXPECT_EQ(reader.unexpandable(), std::vector<QString>{"yearly-by-lists.ics#yearly-by-lists"});
    EXPECT_EQ(reader.ruleSteps(), 0u) << "a rule over the budget is never stepped";
}

// A cancelled reader ends its reads with a failure at once (the store cancels when it goes).
TEST(IcsEventsTest, ACancelledReadEndsAtOnce) {
    FixtureCopy copy("flood");
    CalendarReader reader({copy.rootPath()});
    auto cancelled = std::make_shared<std::atomic<bool>>(true);
    reader.setCancellation(cancelled);
    const auto result = reader.events(utc(2024, 3, 5).toMSecsSinceEpoch(), utc(2024, 3, 6).toMSecsSinceEpoch(), "Etc/UTC");
    EXPECT_FALSE(result.value);
    EXPECT_EQ(reader.ruleSteps(), 0u);
    EXPECT_FALSE(reader.incompleteTodos("Etc/UTC").value);
    cancelled->store(false);
    EXPECT_TRUE(reader.events(utc(2024, 3, 5).toMSecsSinceEpoch(), utc(2024, 3, 6).toMSecsSinceEpoch(), "Etc/UTC").value);
}

// An RDATE of kind PERIOD states its own occurrence's end (or length); a plain RDATE lasts as long
// as the series' first occurrence.
TEST(IcsEventsTest, PeriodDatesLastAsLongAsTheirPeriod) {
    FixtureCopy copy("interop");
    CalendarReader reader({copy.rootPath()});
    const auto events = readEvents(reader, AgendaCalendar("Etc/UTC"), {utc(2024, 5, 6), utc(2024, 5, 20)});
    EXPECT_EQ(describe(events), QStringList({
                                    "Review 2024-05-06T09:00:00Z 2024-05-06T10:00:00Z",
                                    "Review 2024-05-08T13:00:00Z 2024-05-08T16:30:00Z", // start/end
                                    "Review 2024-05-09T08:00:00Z 2024-05-09T08:45:00Z", // start/duration
                                    "Review 2024-05-10T09:00:00Z 2024-05-10T10:00:00Z", // a plain date-time
                                    "Review 2024-05-13T09:00:00Z 2024-05-13T10:00:00Z",
                                }));
}

TEST(IcsEventsTest, BadItemsAreSkippedAndABadRootFails) {
    FixtureCopy copy("calendars");
    // One byte over the size limit.
    QByteArray big = copy.read("work/trip.ics");
    big.replace("SUMMARY:Trip", "SUMMARY:Big\r\nX-PAD:" + QByteArray(4 * 1024 * 1024, 'x'));
    big.resize(4 * 1024 * 1024 + 1);
    copy.write("work/big.ics", big);
    ASSERT_EQ(::mkfifo(QFile::encodeName(copy.file("work/fifo.ics")).constData(), 0644), 0);
    QTemporaryDir outside;
    QFile::copy(copy.file("work/trip.ics"), outside.filePath("outside.ics"));
    ASSERT_TRUE(QFile::link(outside.filePath("outside.ics"), copy.file("work/leaving.ics")));
    ASSERT_TRUE(QFile::link(copy.file("work/trip.ics"), copy.file("work/inside-link.ics")));

    CalendarReader reader({copy.rootPath()});
    const auto result = reader.events(utc(2024, 3, 1).toMSecsSinceEpoch(), utc(2024, 3, 20).toMSecsSinceEpoch(), "Etc/UTC");
    ASSERT_TRUE(result.value) << "bad items never fail the load";
    int trips = 0;
    for (const auto& occurrence : *result.value) {
        EXPECT_NE(occurrence.title, QStringLiteral("Big"));
        trips += occurrence.identifier == "trip";
    }
    EXPECT_EQ(trips, 2) << "the file and the link inside its collection; the link leaving it is skipped";

    QTemporaryDir notAFolder;
    const QString fileRoot = notAFolder.filePath("plain");
    QFile plain(fileRoot);
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    CalendarReader broken({copy.rootPath(), QFile::encodeName(fileRoot).toStdString()});
    const auto failed = broken.events(0, 1, "Etc/UTC");
    EXPECT_FALSE(failed.value);
    ASSERT_TRUE(failed.failure);
    EXPECT_EQ(failed.failure->code, CalendarFailure::Code::unreadable);
    EXPECT_TRUE(CalendarReader({"/nonexistent/calendars"}).events(0, 1, "Etc/UTC").value) << "a missing root holds nothing";
}

// Wall-clock times in a daylight-saving gap or fold, with the zone named from the system's zone
// files and defined by the file's own VTIMEZONE: a skipped time moves forward by the gap, a
// repeated one takes its first occurrence.
TEST(IcsEventsTest, GapsMoveForwardAndFoldsTakeTheFirstOccurrence) {
    const QByteArray ownLondon =
        "BEGIN:VTIMEZONE\r\nTZID:Own London\r\n"
        "BEGIN:DAYLIGHT\r\nTZOFFSETFROM:+0000\r\nTZOFFSETTO:+0100\r\nTZNAME:BST\r\nDTSTART:19810329T010000\r\n"
        "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\nEND:DAYLIGHT\r\n"
        "BEGIN:STANDARD\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0000\r\nTZNAME:GMT\r\nDTSTART:19961027T020000\r\n"
        "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n";
    const QByteArray ownNewYork =
        "BEGIN:VTIMEZONE\r\nTZID:Own New York\r\n"
        "BEGIN:DAYLIGHT\r\nTZOFFSETFROM:-0500\r\nTZOFFSETTO:-0400\r\nTZNAME:EDT\r\nDTSTART:20070311T020000\r\n"
        "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=2SU\r\nEND:DAYLIGHT\r\n"
        "BEGIN:STANDARD\r\nTZOFFSETFROM:-0400\r\nTZOFFSETTO:-0500\r\nTZNAME:EST\r\nDTSTART:20071104T020000\r\n"
        "RRULE:FREQ=YEARLY;BYMONTH=11;BYDAY=1SU\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n";
    struct Case {
        const char* name;
        QByteArray tzid;
        QByteArray timezone; // the file's own VTIMEZONE, or empty for the system's zone
        QByteArray start;    // local DTSTART
        QByteArray rule;     // RRULE or empty
        QStringList starts;  // in UTC
    };
    const Case cases[] = {
        {"London gap, system zone", "Europe/London", {}, "20240331T013000", {}, {"2024-03-31T01:30:00Z"}},
        {"London gap, own zone", "Own London", ownLondon, "20240331T013000", {}, {"2024-03-31T01:30:00Z"}},
        {"London daily across the gap, system zone", "Europe/London", {}, "20240330T013000", "FREQ=DAILY;COUNT=3",
         {"2024-03-30T01:30:00Z", "2024-03-31T01:30:00Z", "2024-04-01T00:30:00Z"}},
        {"London daily across the gap, own zone", "Own London", ownLondon, "20240330T013000", "FREQ=DAILY;COUNT=3",
         {"2024-03-30T01:30:00Z", "2024-03-31T01:30:00Z", "2024-04-01T00:30:00Z"}},
        {"London fold, system zone", "Europe/London", {}, "20241027T013000", {}, {"2024-10-27T00:30:00Z"}},
        {"London fold, own zone", "Own London", ownLondon, "20241027T013000", {}, {"2024-10-27T00:30:00Z"}},
        {"London daily across the fold, system zone", "Europe/London", {}, "20241026T013000", "FREQ=DAILY;COUNT=3",
         {"2024-10-26T00:30:00Z", "2024-10-27T00:30:00Z", "2024-10-28T01:30:00Z"}},
        {"London daily across the fold, own zone", "Own London", ownLondon, "20241026T013000", "FREQ=DAILY;COUNT=3",
         {"2024-10-26T00:30:00Z", "2024-10-27T00:30:00Z", "2024-10-28T01:30:00Z"}},
        {"New York gap, system zone", "America/New_York", {}, "20240310T023000", {}, {"2024-03-10T07:30:00Z"}},
        {"New York gap, own zone", "Own New York", ownNewYork, "20240310T023000", {}, {"2024-03-10T07:30:00Z"}},
        {"New York fold, system zone", "America/New_York", {}, "20241103T013000", {}, {"2024-11-03T05:30:00Z"}},
        {"New York fold, own zone", "Own New York", ownNewYork, "20241103T013000", {}, {"2024-11-03T05:30:00Z"}},
        {"ordinary time, system zone", "Europe/London", {}, "20240715T093000", {}, {"2024-07-15T08:30:00Z"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir root;
        QDir().mkpath(root.filePath("home"));
        QFile file(root.filePath("home/event.ics"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n" + c.timezone +
                   "BEGIN:VEVENT\r\nUID:e\r\nDTSTAMP:20240101T000000Z\r\nSUMMARY:E\r\nDTSTART;TZID=" + c.tzid + ":" +
                   c.start + "\r\nDURATION:PT15M\r\n" + (c.rule.isEmpty() ? QByteArray() : "RRULE:" + c.rule + "\r\n") +
                   "END:VEVENT\r\nEND:VCALENDAR\r\n");
        file.close();
        CalendarReader reader({QFile::encodeName(root.path()).toStdString()});
        const auto result = reader.events(utc(2024, 1, 1).toMSecsSinceEpoch(), utc(2025, 1, 1).toMSecsSinceEpoch(), "Asia/Seoul");
        ASSERT_TRUE(result.value);
        QStringList starts;
        for (const auto& occurrence : *result.value)
            starts << QDateTime::fromMSecsSinceEpoch(occurrence.startMs, Qt::UTC).toString(Qt::ISODate);
        starts.sort();
        EXPECT_EQ(starts.join(u' ').toStdString(), c.starts.join(u' ').toStdString());
        for (const auto& occurrence : *result.value)
            EXPECT_EQ(occurrence.endMs - occurrence.startMs, 15 * 60 * 1000);
    }
}

std::optional<CalendarTodo> todo(CalendarReader& reader, const QString& id) {
    const auto todos = reader.incompleteTodos("Etc/UTC");
    for (const auto& t : todos.value.value_or(std::vector<CalendarTodo>{})) {
        if (t.id == id)
            return t;
    }
    return std::nullopt;
}

// The file's to-do components, parsed back.
struct Parsed {
    icalcomponent* root = nullptr;
    explicit Parsed(const QByteArray& bytes) : root(icalparser_parse_string(bytes.constData())) {}
    ~Parsed() {
        if (root)
            icalcomponent_free(root);
    }
    int count(icalcomponent_kind kind) const { return icalcomponent_count_components(root, kind); }
};

TEST(IcsRemindersTest, CompletionWritesTheCompletedStateAndKeepsTheRest) {
    FixtureCopy copy("calendars");
    CalendarReader reader({copy.rootPath()});
    const auto listed = todo(reader, "tasks/date-due.ics");
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->list, QStringLiteral("집안일"));
    EXPECT_FALSE(todo(reader, "tasks/done.ics")) << "completed to-dos are not listed";

    const QDateTime now = utc(2024, 5, 1, 12);
    ASSERT_FALSE(reader.completeTodo(listed->id, listed->revision, now.toMSecsSinceEpoch()));
    const QByteArray written = copy.read("tasks/date-due.ics");
    Parsed parsed(written);
    ASSERT_TRUE(parsed.root) << written.constData();
    icalcomponent* vtodo = icalcomponent_get_first_component(parsed.root, ICAL_VTODO_COMPONENT);
    ASSERT_TRUE(vtodo);
    EXPECT_EQ(icalcomponent_get_status(vtodo), ICAL_STATUS_COMPLETED);
    EXPECT_TRUE(icalcomponent_get_first_property(vtodo, ICAL_COMPLETED_PROPERTY));
    EXPECT_EQ(icalproperty_get_percentcomplete(icalcomponent_get_first_property(vtodo, ICAL_PERCENTCOMPLETE_PROPERTY)), 100);
    EXPECT_TRUE(icalcomponent_get_first_property(vtodo, ICAL_LASTMODIFIED_PROPERTY));
    EXPECT_TRUE(written.contains("X-FIXTURE-KEEP:kept")) << "other properties stay";
    EXPECT_TRUE(written.contains("DUE;VALUE=DATE:20240510"));
    EXPECT_FALSE(todo(reader, "tasks/date-due.ics"));
}

TEST(IcsRemindersTest, AnEditSinceLoadingFailsTheCompletionAndWritesNothing) {
    FixtureCopy copy("calendars");
    CalendarReader reader({copy.rootPath()});
    const auto listed = todo(reader, "tasks/tz-due.ics");
    ASSERT_TRUE(listed);
    QByteArray edited = copy.read("tasks/tz-due.ics");
    edited.replace("Call bank", "Call the bank");
    copy.write("tasks/tz-due.ics", edited);
    const auto failure = reader.completeTodo(listed->id, listed->revision, 0);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code, CalendarFailure::Code::changedOnDisk);
    EXPECT_EQ(copy.read("tasks/tz-due.ics"), edited);
}

// The open to-dos of a title (or of titles that start with it) in a folder, as a program that
// keeps one to-do per file reads them: the VTODO of each file, open unless completed, due when its
// DUE says as written. A file that holds more than one to-do is listed as such, since such a
// program cannot read it.
QStringList oneTodoPerFile(const QString& folder, const QString& title) {
    QStringList lines;
    for (const QFileInfo& entry : QDir(folder).entryInfoList({"*.ics"}, QDir::Files, QDir::Name)) {
        QFile file(entry.filePath());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        Parsed parsed(file.readAll());
        if (!parsed.root)
            continue;
        icalcomponent* vtodo = icalcomponent_get_first_component(parsed.root, ICAL_VTODO_COMPONENT);
        const char* summary = vtodo ? icalcomponent_get_summary(vtodo) : nullptr;
        if (!summary || !QString::fromUtf8(summary).startsWith(title))
            continue;
        if (const int count = parsed.count(ICAL_VTODO_COMPONENT); count > 1) {
            lines << QStringLiteral("%1 in a file of %2 to-dos").arg(QString::fromUtf8(summary)).arg(count);
            continue;
        }
        if (icalcomponent_get_status(vtodo) == ICAL_STATUS_COMPLETED)
            continue;
        icalproperty* due = icalcomponent_get_first_property(vtodo, ICAL_DUE_PROPERTY);
        lines << QStringLiteral("%1 due %2")
                     .arg(QString::fromUtf8(summary),
                          due ? QString::fromUtf8(icaltime_as_ical_string(icalproperty_get_due(due))) : QString());
    }
    lines.sort();
    return lines;
}

// The open to-dos the reader lists (title and due date as written), sorted.
QStringList listedTodos(CalendarReader& reader) {
    QStringList lines;
    for (const auto& t : reader.incompleteTodos("Etc/UTC").value.value_or(std::vector<CalendarTodo>{})) {
        QString due;
        if (t.due) {
            due = QStringLiteral("%1%2%3").arg(t.due->year, 4, 10, QChar('0')).arg(t.due->month, 2, 10, QChar('0')).arg(t.due->day, 2, 10, QChar('0'));
            if (t.due->hour)
                due += QStringLiteral("T%1%2%3").arg(*t.due->hour, 2, 10, QChar('0')).arg(*t.due->minute, 2, 10, QChar('0')).arg(*t.due->second, 2, 10, QChar('0'));
        }
        lines << QStringLiteral("%1 due %2").arg(t.title.value_or(QString()), due);
    }
    lines.sort();
    return lines;
}

// The lines of a to-do of that title (or a title that starts with it), sorted, in one text.
std::string titled(QStringList lines, const QString& title) {
    lines = lines.filter(QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(title)));
    lines.sort();
    return lines.join(QStringLiteral(" | ")).toStdString();
}

std::optional<CalendarTodo> todoTitled(CalendarReader& reader, const QString& title) {
    for (const auto& t : reader.incompleteTodos("Etc/UTC").value.value_or(std::vector<CalendarTodo>{})) {
        if (t.title == title)
            return t;
    }
    return std::nullopt;
}

// Completing an occurrence of a repeating to-do leaves one to-do per file: the file's to-do
// becomes the completed occurrence (no longer repeating) and the series goes on from its next
// occurrence as a new to-do in a new file, so the app and a program that reads one to-do per file
// agree, after every step, on what is open and when it is due.
TEST(IcsRemindersTest, ARepeatingReminderIsCompletedOneOccurrenceAtATimeAsOneToDoPerFile) {
    struct Step {
        std::string open; // what both readers list afterwards ("title due DUE")
    };
    struct Case {
        const char* fixture;
        const char* folder;
        QString title;
        std::string before;
        std::vector<Step> steps;
        int files; // .ics files in the folder at the end
        // No overrides of coming occurrences: every file holds one to-do at every step. (A moved
        // occurrence still ahead stays with its series, as RECURRENCE-ID overrides do.)
        bool onePerFile;
    };
    const Case cases[] = {
        {"calendars", "tasks", "Take out bins", "Take out bins due 20240506",
         {{"Take out bins due 20240513"}, {"Take out bins due 20240520"}, {""}},
         6 + 2, // COUNT=3: three occurrences, then the series is done
         true},
        // Due times stated in UTC (the zone is the file's own).
        {"interop", "tasks", "Standup notes", "Standup notes due 20240506T140000",
         {{"Standup notes due 20240508T140000"},       // the 7th is excluded
          {"Standup notes (late) due 20240509T160000"}, // the 9th has its own times
          {"Standup notes due 20240510T140000"},
          {""}},
         2 + 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture + std::string("/") + c.folder);
        FixtureCopy copy(c.fixture);
        CalendarReader reader({copy.rootPath()});
        const QString folder = copy.file(c.folder);
        EXPECT_EQ(titled(listedTodos(reader), c.title), c.before);
        for (const Step& step : c.steps) {
            const QString next = QString::fromStdString(titled(listedTodos(reader), c.title)).section(" due ", 0, 0);
            const auto open = todoTitled(reader, next);
            ASSERT_TRUE(open) << next.toStdString();
            ASSERT_FALSE(reader.completeTodo(open->id, open->revision, utc(2024, 5, 1).toMSecsSinceEpoch()));
            EXPECT_EQ(titled(listedTodos(reader), c.title), step.open);
            if (c.onePerFile) {
                EXPECT_EQ(titled(oneTodoPerFile(folder, c.title), c.title), step.open) << "a one-to-do-per-file reader agrees";
            }
        }
        EXPECT_EQ(QDir(folder).entryList({"*.ics"}, QDir::Files).size(), c.files) << "one file per completed occurrence";
    }

    // What the files hold: the original keeps its UID as the completed first occurrence; the
    // series goes on under a new UID with its time zone, its count from the new start, its
    // exclusions still ahead and the overrides of its own occurrences.
    FixtureCopy copy("interop");
    CalendarReader reader({copy.rootPath()});
    const auto first = todoTitled(reader, "Standup notes");
    ASSERT_TRUE(first);
    ASSERT_FALSE(reader.completeTodo(first->id, first->revision, utc(2024, 5, 6, 20).toMSecsSinceEpoch()));
    const QByteArray original = copy.read("tasks/tz-daily.ics");
    EXPECT_TRUE(original.contains("UID:standup-notes")) << original.constData();
    EXPECT_TRUE(original.contains("STATUS:COMPLETED"));
    EXPECT_TRUE(original.contains("DUE;TZID=America/New_York:20240506T100000"));
    EXPECT_FALSE(original.contains("RRULE:FREQ=DAILY"));
    EXPECT_FALSE(original.contains("RECURRENCE-ID"));
    EXPECT_TRUE(original.contains("X-FIXTURE-KEEP:kept"));
    const auto next = todoTitled(reader, "Standup notes");
    ASSERT_TRUE(next);
    EXPECT_NE(next->id, first->id);
    const QString name = next->id.section('/', 1);
    const QByteArray continued = copy.read("tasks/" + name);
    Parsed parsed(continued);
    ASSERT_TRUE(parsed.root) << continued.constData();
    EXPECT_EQ(parsed.count(ICAL_VTODO_COMPONENT), 2) << "the series and the override of its 9 May";
    EXPECT_EQ(parsed.count(ICAL_VTIMEZONE_COMPONENT), 1);
    EXPECT_EQ(name, QString::fromUtf8(icalcomponent_get_uid(icalcomponent_get_first_component(parsed.root, ICAL_VTODO_COMPONENT))) + ".ics");
    EXPECT_TRUE(continued.contains("DTSTART;TZID=America/New_York:20240508T090000"));
    EXPECT_TRUE(continued.contains("COUNT=3"));
    EXPECT_FALSE(continued.contains("EXDATE")) << "the excluded 7 May lies behind the new start";
    EXPECT_TRUE(continued.contains("RECURRENCE-ID;TZID=America/New_York:20240509T090000"));
    EXPECT_FALSE(continued.contains("UID:standup-notes"));
    EXPECT_FALSE(continued.contains("STATUS:COMPLETED"));
}

// A series whose next occurrence lies off its rule (an RDATE between two weekly dates) cannot be
// restarted there without changing the rule; that one occurrence is completed in the file instead,
// and the series splits once its next occurrence is one of the rule's again.
TEST(IcsRemindersTest, ASeriesThatCannotRestartAtItsNextOccurrenceKeepsItsOccurrences) {
    FixtureCopy copy("interop");
    CalendarReader reader({copy.rootPath()});
    QStringList dues;
    for (int i = 0; i < 3; ++i) {
        const auto open = todoTitled(reader, "Water plants");
        ASSERT_TRUE(open);
        ASSERT_TRUE(open->due);
        dues << QStringLiteral("%1-%2").arg(open->due->month).arg(open->due->day);
        ASSERT_FALSE(reader.completeTodo(open->id, open->revision, utc(2024, 5, 1).toMSecsSinceEpoch()));
    }
    EXPECT_EQ(dues, QStringList({"5-6", "5-8", "5-13"})) << "the Wednesday of the RDATE is kept";
    EXPECT_EQ(titled(oneTodoPerFile(copy.file("tasks"), "Water plants"), "Water plants"), "Water plants due 20240520");
}

TEST(IcsRemindersTest, DueDatesKeepTheirKind) {
    FixtureCopy copy("calendars");
    CalendarReader reader({copy.rootPath()});
    const AgendaCalendar seoul("Asia/Seoul");
    struct Case {
        const char* id;
        std::optional<QDateTime> due;
        bool includesTime;
    };
    const Case cases[] = {
        {"tasks/date-due.ics", utc(2024, 5, 9, 15), false},         // a date: Seoul's midnight
        {"tasks/tz-due.ics", utc(2024, 5, 10, 18), true},           // 14:00 in New York
        {"tasks/utc-due.ics#utc-due", utc(2024, 5, 10, 14), true},  // UTC
        {"tasks/utc-due.ics#floating-due", utc(2024, 5, 11), true}, // 09:00 wherever the reader is
        {"tasks/undated.ics", std::nullopt, false},
    };
    for (const Case& c : cases) {
        const auto listed = todo(reader, c.id);
        ASSERT_TRUE(listed) << c.id;
        std::optional<ShelfAgendaReminder::Due> due;
        if (listed->due)
            due = ShelfAgendaReminder::Due::make(IcsAgendaSource::components(*listed->due), seoul);
        EXPECT_EQ(due.has_value(), c.due.has_value()) << c.id;
        if (due && c.due) {
            EXPECT_EQ(due->date, *c.due) << c.id;
            EXPECT_EQ(due->includesTime, c.includesTime) << c.id;
        }
    }
}

// The command-line reader, run as a user who may not write a read-only collection (CI runs as
// root, which writes through any mode).
TEST(AgendaQueryTest, ReadOnlyCollectionForAnotherUser) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to switch to an unprivileged user";
    FixtureCopy copy("calendars");
    ::chmod(QFile::encodeName(copy.file("tasks")).constData(), 0555);
    const QString tool = QString::fromUtf8(qgetenv("BREVOLD_BUILD_DIR")) + "/tests/agenda-query";
    auto run = [&](const QStringList& args) {
        QProcess process;
        process.start("setpriv", QStringList{"--reuid=65534", "--regid=65534", "--clear-groups", tool, "--root", copy.root()} + args);
        EXPECT_TRUE(process.waitForFinished(60000));
        return std::make_pair(process.exitCode(), process.readAllStandardOutput());
    };
    const auto [listCode, listOutput] = run({"--reminders"});
    ASSERT_EQ(listCode, 0);
    EXPECT_TRUE(listOutput.contains("\"canComplete\":false")) << listOutput.constData();
    EXPECT_FALSE(listOutput.contains("\"canComplete\":true"));
    const QByteArray before = copy.read("tasks/date-due.ics");
    EXPECT_EQ(run({"--complete", "tasks/date-due.ics"}).first, 1);
    EXPECT_EQ(copy.read("tasks/date-due.ics"), before);

    QProcess events;
    events.setProcessEnvironment([] {
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("TZ", "America/New_York");
        return env;
    }());
    events.start(tool, {"--root", copy.root(), "--from", "2024-03-18", "--to", "2024-03-19", "--events"});
    ASSERT_TRUE(events.waitForFinished(60000));
    EXPECT_EQ(events.readAllStandardOutput(),
              QByteArray("{\"end\":\"2024-03-18T13:30:00Z\",\"identifier\":\"weekly-standup\",\"isAllDay\":false,"
                         "\"start\":\"2024-03-18T13:00:00Z\",\"title\":\"Standup\"}\n"));
}

// The store as the app uses it: answers on the main thread, and an outside edit reported.
TEST(CalendarStoreTest, OutsideEditsAreReported) {
    FixtureCopy copy("calendars");
    CalendarStore store({copy.rootPath()});
    store.setChangeDelay(20);
    std::optional<CalendarResult<std::vector<CalendarTodo>>> todos;
    store.incompleteTodos("Etc/UTC", [&](auto result) { todos = std::move(result); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return todos.has_value(); }, 10000));
    ASSERT_TRUE(todos->value);
    QSignalSpy changed(&store, &CalendarStore::storeChanged);
    QByteArray edited = copy.read("tasks/tz-due.ics");
    edited.replace("Call bank", "Call the bank");
    copy.write("tasks/tz-due.ics", edited);
    ASSERT_TRUE(changed.wait(10000));
    EXPECT_TRUE(store.anyRootReadable());
}

// A store made to look later (the app's launch) reads nothing until it is asked to look.
TEST(CalendarStoreTest, ALaterLookWaitsForTheFirstProbe) {
    QTemporaryDir empty;
    const std::filesystem::path missing = std::filesystem::path(empty.path().toStdString()) / "no-calendars";
    CalendarStore store({missing}, nullptr, false);
    QSignalSpy readability(&store, &CalendarStore::readabilityChanged);
    EXPECT_FALSE(readability.wait(300)) << "nothing is read before the first look";
    EXPECT_TRUE(store.anyRootReadable());
    store.probe();
    ASSERT_TRUE(readability.wait(10000));
    EXPECT_FALSE(store.anyRootReadable());
}

} // namespace
