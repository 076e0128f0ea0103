// The calendar reader over 2,000 items (80 of them repeating) for a 30-day window and over 2,000
// to-dos, cold (a fresh reader) and warm (the same reader again), against the time to read the
// same files' bytes; one costly repeating event beside a plain one; and the next-event loop over a simulated day with 10 later events.
#include "app/agenda/model/ShelfAgendaStore.h"
#include "platform/calendar/CalendarReader.h"
#include "platform/defaults/Defaults.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

using namespace brevold;

namespace {

// The quotes keep T and Z as plain letters in the date format. The Z is true because the time is
// converted to UTC first: 08:00 on 1 May 2024 gives 20240501T080000Z.
QString stamp(const QDateTime& t) { return t.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")); }

// Replaces a file that exists, but does not create its folder, so callers make the folder first.
// The file is closed when the object goes out of scope.
void write(const QString& path, const QString& text) {
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(text.toUtf8());
}

// The body must end its last line with CRLF itself, or END:VCALENDAR would run on from it.
QString wrap(const QString& body) {
    return QStringLiteral("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Bench//EN\r\n") + body + QStringLiteral("END:VCALENDAR\r\n");
}

// 2,000 events in 4 collections around `now`; 80 repeat (daily, weekly with an exception).
void makeEvents(const QString& root, const QDateTime& now) {
    for (int c = 0; c < 4; ++c)
        QDir().mkpath(root + QStringLiteral("/c%1").arg(c));
    for (int i = 0; i < 2000; ++i) {
        // Days run from -60 to 59 around now and hours from 0 to 23. Item 61 starts 1 day and 13
        // hours after now. The pattern repeats after 120 items, so 16 or 17 events share each
        // start.
        const QDateTime start = now.addSecs((i % 120 - 60) * 86400 + (i % 24) * 3600);
        QString body = QStringLiteral("BEGIN:VEVENT\r\nUID:e%1\r\nDTSTAMP:20240101T000000Z\r\nDTSTART:%2\r\nDTEND:%3\r\n"
                                      "SUMMARY:Event %1\r\nDESCRIPTION:Some notes about event %1 that make the file a "
                                      "little longer\\, as real ones are.\r\n")
                           .arg(i)
                           .arg(stamp(start), stamp(start.addSecs(3600)));
        // Odd items repeat daily without end, even ones weekly for 200 times. The exception 7 days
        // after the start falls on an occurrence of both kinds, so it does remove one.
        if (i < 80) {
            body += i % 2 ? QStringLiteral("RRULE:FREQ=DAILY\r\n") : QStringLiteral("RRULE:FREQ=WEEKLY;COUNT=200\r\n");
            body += QStringLiteral("EXDATE:%1\r\n").arg(stamp(start.addDays(7)));
        }
        body += QStringLiteral("END:VEVENT\r\n");
        write(root + QStringLiteral("/c%1/e%2.ics").arg(i % 4).arg(i), wrap(body));
    }
}

void makeTodos(const QString& root, const QDateTime& now) {
    QDir().mkpath(root + QStringLiteral("/tasks"));
    for (int i = 0; i < 2000; ++i) {
        QString body = QStringLiteral("BEGIN:VTODO\r\nUID:t%1\r\nDTSTAMP:20240101T000000Z\r\nSUMMARY:Task %1\r\n").arg(i);
        // Each third to-do has no due date; the others fall due 1 to 39 days from now, or today
        // when i is a multiple of 40.
        if (i % 3)
            body += QStringLiteral("DUE:%1\r\n").arg(stamp(now.addDays(i % 40)));
        // One in ten is completed, which leaves 1,800 open to-dos for the query to find.
        if (i % 10 == 0)
            body += QStringLiteral("STATUS:COMPLETED\r\nCOMPLETED:20240101T000000Z\r\n");
        body += QStringLiteral("END:VTODO\r\n");
        write(root + QStringLiteral("/tasks/t%1.ics").arg(i), wrap(body));
    }
}

// The bytes of every file under `root`, read once: the floor any reader stands on.
double readAllBytes(const QString& root) {
    QElapsedTimer timer;
    timer.start();
    std::size_t total = 0;
    char buffer[65536];
    // Reads files exactly one folder below the root, which is the layout the makers above write.
    for (const QString& folder : QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        for (const QFileInfo& file : QDir(root + QLatin1Char('/') + folder).entryInfoList(QDir::Files)) {
            const int fd = ::open(QFile::encodeName(file.filePath()).constData(), O_RDONLY | O_CLOEXEC);
            ssize_t n;
            while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
                total += static_cast<std::size_t>(n);
            ::close(fd);
        }
    }
    (void)total;
    return timer.nsecsElapsed() / 1e6;
}

// Takes the fastest run, since other work on the machine can only add time to a run. The callable
// returns its own milliseconds, so it decides which part is timed.
template <class F>
double bestOf(int runs, F run) {
    double best = 1e18;
    for (int i = 0; i < runs; ++i)
        best = std::min(best, run());
    return best;
}

void readerFigures(const char* what, const QString& root, const std::function<std::size_t(CalendarReader&)>& query) {
    const std::vector<std::filesystem::path> roots{QFile::encodeName(root).toStdString()};
    // Runs before the reader is timed, so the files have just been read when the cold runs begin.
    // Cold therefore means a fresh reader and not an empty disk cache.
    const double floor = bestOf(5, [&] { return readAllBytes(root); });
    std::size_t count = 0;
    // A new reader for each run keeps results of an earlier run out of the figure. It is built
    // before the timer starts, so its construction is not counted.
    const double cold = bestOf(5, [&] {
        CalendarReader reader(roots);
        QElapsedTimer timer;
        timer.start();
        count = query(reader);
        return timer.nsecsElapsed() / 1e6;
    });
    CalendarReader warmReader(roots);
    // This first query is not timed; it lets the reader build up whatever it keeps between
    // queries.
    query(warmReader);
    const double warm = bestOf(5, [&] {
        QElapsedTimer timer;
        timer.start();
        query(warmReader);
        return timer.nsecsElapsed() / 1e6;
    });
    std::printf("%-28s %5zu results  bytes %7.2f ms  cold %7.2f ms (%.2fx, goal 3x)  warm %6.2f ms\n", what, count, floor, cold,
                cold / floor, warm);
}

// The next-event loop over one simulated day: wake-ups until the next day's load.
int followWakeUps() {
    // Answers each request at once, inside the call, so the loop never waits for a real calendar.
    struct Source final : ShelfAgendaSource {
        QDateTime day;
        ShelfAgendaPermission permission(AgendaKind) override { return ShelfAgendaPermission::granted; }
        void requestAccess(AgendaKind, std::function<void(std::optional<bool>)> c) override { c(true); }
        void events(const DateInterval& interval, std::function<void(EventsResult)> c) override {
            ++loads;
            std::vector<ShelfAgendaEvent> list;
            for (int i = 0; i < 10; ++i) {
                // Event 3 starts 12 hours and 3 minutes into the interval. Starts lie 61 minutes
                // apart and events last 30, so no two overlap.
                const QDateTime start = interval.start.addSecs(3600 * (9 + i) + 60 * i);
                list.push_back({QStringLiteral("e%1").arg(i), QStringLiteral("t"), start, start.addSecs(1800), false});
            }
            c(std::move(list));
        }
        void incompleteReminders(const AgendaCalendar&, std::function<void(RemindersResult)> c) override { c(std::nullopt); }
        void completeReminder(const QString&, std::function<void(std::optional<ShelfAgendaSourceError>)> c) override { c(std::nullopt); }
        int loads = 0;
    };
    auto owned = std::make_unique<Source>();
    // The store takes ownership of the source below. This pointer stays for reading the load count
    // and is good only while the store lives.
    Source* source = owned.get();
    Defaults defaults{QString()};
    defaults.setValue(ShelfAgendaStore::calendarEnabledKey, true);
    // The simulated clock. The store reads it through a lambda that captures it by reference, so
    // moving it forward here moves the store's time too.
    QDateTime now(QDate(2024, 5, 1), QTime(8, 0), Qt::UTC);
    int wakeUps = 0;
    AgendaTask task;
    ShelfAgendaStore store(
        std::move(owned), &defaults, [&] { return now; }, [] { return AgendaCalendar("Etc/UTC"); },
        [&](double seconds, AgendaTask, std::function<void(bool)> completion) {
            // The first load is for the starting day, so a second one marks the end. The check
            // comes before the count, and the wait that follows the new load is left out.
            if (source->loads > 1) { // the new day is loaded: the simulated day is over
                task.cancel();
                completion(false);
                return;
            }
            ++wakeUps;
            // Moves the clock by the time asked for in place of sleeping, then reports the wait as
            // done, so a whole day passes without real delay.
            now = now.addMSecs(static_cast<qint64>(seconds * 1000));
            completion(true);
        });
    store.follow(AgendaKind::calendar, task);
    return wakeUps;
}

// Both ends are included: 1 to 3 gives "1,2,3".
QString numbers(int from, int to) {
    QStringList values;
    for (int v = from; v <= to; ++v)
        values << QString::number(v);
    return values.join(QLatin1Char(','));
}

// One repeating event beside a plain one, read cold for a 30-day window: a rule over the
// expansion budget (every second of every day of every month, left out) and the heaviest kind the
// budget lets through (every day of the year, 24 hours, 4 times an hour), both from 2000.
void costlyRuleFigures(const QString& root, const QDateTime& now, qint64 from, qint64 to) {
    const QString months = numbers(1, 12), days = numbers(1, 31), hours = numbers(0, 23);
    // The first rule names 12 x 31 x 24 x 60 x 61 = 32,676,480 combinations a year, the second 12
    // x 31 x 24 x 4 = 35,712, both before dates that don't exist, such as 30 February, drop out.
    const struct {
        const char* what;
        QString rule;
    } rules[] = {
        {"rule over the budget", QStringLiteral("FREQ=YEARLY;BYMONTH=%1;BYMONTHDAY=%2;BYHOUR=%3;BYMINUTE=%4;BYSECOND=%5")
                                     .arg(months, days, hours, numbers(0, 59), numbers(0, 60))},
        {"rule at the budget", QStringLiteral("FREQ=YEARLY;BYMONTH=%1;BYMONTHDAY=%2;BYHOUR=%3;BYMINUTE=0,15,30,45")
                                   .arg(months, days, hours)},
    };
    for (const auto& rule : rules) {
        // Each rule gets a folder of its own, such as "rule-at-the-budget", so neither reader sees
        // the other rule's file.
        const QString folder = root + QLatin1Char('/') + QString::fromLatin1(rule.what).replace(QLatin1Char(' '), QLatin1Char('-'));
        QDir().mkpath(folder + QStringLiteral("/c"));
        write(folder + QStringLiteral("/c/costly.ics"),
              wrap(QStringLiteral("BEGIN:VEVENT\r\nUID:costly\r\nDTSTAMP:20240101T000000Z\r\nDTSTART:20000101T000000Z\r\n"
                                  "DURATION:PT1S\r\nRRULE:%1\r\nEND:VEVENT\r\n")
                       .arg(rule.rule)));
        // The plain event starts now, inside the window, and so gives the query something to find
        // beside the costly rule.
        write(folder + QStringLiteral("/c/plain.ics"),
              wrap(QStringLiteral("BEGIN:VEVENT\r\nUID:plain\r\nDTSTAMP:20240101T000000Z\r\nDTSTART:%1\r\nDURATION:PT1H\r\n"
                                  "END:VEVENT\r\n")
                       .arg(stamp(now))));
        std::size_t count = 0;
        std::uint64_t steps = 0;
        const double cold = bestOf(5, [&] {
            CalendarReader reader({QFile::encodeName(folder).toStdString()});
            QElapsedTimer timer;
            timer.start();
            count = reader.events(from, to, QStringLiteral("Asia/Seoul")).value->size();
            // Read after the query, from the same fresh reader, so the count belongs to a single
            // run.
            steps = reader.ruleSteps();
            return timer.nsecsElapsed() / 1e6;
        });
        std::printf("%-28s %5zu results  cold %7.2f ms  %llu rule steps\n", rule.what, count, cold,
                    static_cast<unsigned long long>(steps));
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    // Taken once, so that the files and the query window are laid around the same moment.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    makeEvents(dir.filePath(QStringLiteral("events")), now);
    makeTodos(dir.filePath(QStringLiteral("todos")), now);
    // Goes back to the start of the UTC day in whole seconds: at 10:30:00.250 it subtracts 37,800
    // s and leaves 00:00:00.250. As the end counts from now, the window is 30 days plus the part
    // of today already gone.
    const qint64 from = now.addSecs(-now.time().msecsSinceStartOfDay() / 1000).toMSecsSinceEpoch();
    const qint64 to = now.addDays(30).toMSecsSinceEpoch();
    readerFigures("events, 30 days, 2000 items", dir.filePath(QStringLiteral("events")), [&](CalendarReader& reader) {
        return reader.events(from, to, QStringLiteral("Asia/Seoul")).value->size();
    });
    readerFigures("reminders, 2000 to-dos", dir.filePath(QStringLiteral("todos")), [](CalendarReader& reader) {
        return reader.incompleteTodos(QStringLiteral("Asia/Seoul")).value->size();
    });
    costlyRuleFigures(dir.filePath(QStringLiteral("costly")), now, from, to);
    std::printf("follow loop, a day with 10 later events: %d wake-ups\n", followWakeUps());
    return 0;
}
