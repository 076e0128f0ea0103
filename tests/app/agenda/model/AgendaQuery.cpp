// agenda-query: reads iCalendar folders the way the app does and prints what it finds, one JSON
// object per line. A test tool; not installed.
//
//   agenda-query --root DIR [--root DIR...] --from DATE --to DATE --events
//   agenda-query --root DIR --reminders
//   agenda-query --root DIR --complete ID
//
// Dates are YYYY-MM-DD (midnight) or YYYY-MM-DDTHH:MM, read in the zone of TZ (UTC without TZ).
#include "app/agenda/model/IcsAgendaSource.h"
#include "platform/calendar/CalendarReader.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <cstdlib>

using namespace brevold;

namespace {

// Prints in UTC whatever TZ says, so 09:00 on a New York summer day comes out as 13:00 with a
// trailing Z.
QString iso(const QDateTime& date) { return date.toUTC().toString(Qt::ISODate); }

void print(const QJsonObject& object) {
    // Compact JSON escapes line breaks inside strings, so an object with a multi-line title still
    // takes one line.
    std::fputs(QJsonDocument(object).toJson(QJsonDocument::Compact).constData(), stdout);
    std::fputc('\n', stdout);
}

// Ten characters are read as a date alone and longer text as a date with a time. An option that
// was not given arrives as empty text, yields no valid day and returns nullopt, which main answers
// with the usage text.
std::optional<QDateTime> parseDate(const QString& text, const AgendaCalendar& calendar) {
    const QDateTime parsed = QDateTime::fromString(text, text.size() > 10 ? Qt::ISODate : Qt::ISODate);
    const QDate day = text.size() == 10 ? QDate::fromString(text, Qt::ISODate) : parsed.date();
    if (!day.isValid())
        return std::nullopt;
    // Only the written fields are taken over. The parsed QDateTime itself stands in the process's
    // local zone, so the calendar has to turn the fields into an instant in its own zone.
    CalendarComponents parts;
    parts.year = day.year();
    parts.month = day.month();
    parts.day = day.day();
    if (text.size() > 10) {
        parts.hour = parsed.time().hour();
        parts.minute = parsed.time().minute();
    }
    return calendar.date(parts);
}

int usage() {
    std::fputs("usage: agenda-query --root DIR [--root DIR...] (--from DATE --to DATE --events | --reminders | --complete ID)\n",
               stderr);
    // Exit status 2 means wrong arguments; 1 means that a read or a completion failed.
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    std::vector<std::filesystem::path> roots;
    QString from, to, complete;
    bool events = false, reminders = false;
    for (int i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        // Takes the next argument and moves i past it, so the loop doesn't read a value as an
        // option. With nothing left it gives an empty string.
        auto value = [&]() -> QString { return i + 1 < args.size() ? args[++i] : QString(); };
        if (arg == "--root")
            roots.emplace_back(QFile::encodeName(value()).toStdString());
        else if (arg == "--from")
            from = value();
        else if (arg == "--to")
            to = value();
        else if (arg == "--events")
            events = true;
        else if (arg == "--reminders")
            reminders = true;
        else if (arg == "--complete")
            complete = value();
        else
            return usage();
    }
    // Exactly one mode must be chosen. The flags add up as 0 or 1 each: --events with --reminders
    // makes 2 and is refused, and so is an empty --complete, which counts as 0.
    if (roots.empty() || (events + reminders + !complete.isEmpty()) != 1)
        return usage();

    const char* tz = std::getenv("TZ");
    // POSIX lets TZ begin with a colon, as in ":Europe/Berlin"; the zone name is wanted without
    // it.
    const AgendaCalendar calendar(tz && *tz ? QString::fromUtf8(tz).remove(QLatin1Char(':')) : QStringLiteral("Etc/UTC"));
    CalendarReader reader(roots);

    if (events) {
        // The window is parsed in this mode only; --reminders and --complete ignore --from and
        // --to.
        const auto start = parseDate(from, calendar);
        const auto end = parseDate(to, calendar);
        if (!start || !end)
            return usage();
        const auto result = reader.events(start->toMSecsSinceEpoch(), end->toMSecsSinceEpoch(), calendar.timeZone());
        if (!result.value) {
            std::fprintf(stderr, "agenda-query: %s\n", qPrintable(result.failure->detail));
            return 1;
        }
        std::vector<ShelfAgendaEvent> list;
        for (const auto& occurrence : *result.value) {
            // An occurrence that gives no event is dropped, and so is an event that doesn't
            // overlap the asked window once its times are worked out in this calendar.
            auto event = IcsAgendaSource::event(occurrence, calendar);
            if (event && event->overlaps(DateInterval{*start, *end}))
                list.push_back(std::move(*event));
        }
        // The stable sort keeps events that compare equal in the order the reader gave them.
        std::stable_sort(list.begin(), list.end(), &ShelfAgendaEvent::agendaOrder);
        for (const auto& event : list)
            print(QJsonObject{{"identifier", event.identifier},
                              {"title", event.title ? QJsonValue(*event.title) : QJsonValue()},
                              {"start", iso(event.start)},
                              {"end", iso(event.end)},
                              {"isAllDay", event.isAllDay}});
        return 0;
    }

    // Both remaining modes start from the open to-dos; completing one needs the revision that
    // comes with this listing.
    const auto todos = reader.incompleteTodos(calendar.timeZone());
    if (!todos.value) {
        std::fprintf(stderr, "agenda-query: %s\n", qPrintable(todos.failure->detail));
        return 1;
    }
    if (reminders) {
        for (const auto& todo : *todos.value) {
            // Stays empty when the to-do has no due date or its components make no date; both due
            // fields then print as null.
            std::optional<ShelfAgendaReminder::Due> due;
            if (todo.due)
                due = ShelfAgendaReminder::Due::make(IcsAgendaSource::components(*todo.due), calendar);
            print(QJsonObject{{"id", todo.id},
                              {"title", todo.title ? QJsonValue(*todo.title) : QJsonValue()},
                              {"list", todo.list ? QJsonValue(*todo.list) : QJsonValue()},
                              {"due", due ? QJsonValue(iso(due->date)) : QJsonValue()},
                              {"dueIncludesTime", due ? QJsonValue(due->includesTime) : QJsonValue()},
                              {"canComplete", todo.canComplete}});
        }
        return 0;
    }
    for (const auto& todo : *todos.value) {
        if (todo.id != complete)
            continue;
        // Passing the revision just read lets the reader refuse the completion if the file was
        // edited in between.
        const auto failure = reader.completeTodo(todo.id, todo.revision, QDateTime::currentMSecsSinceEpoch());
        if (failure) {
            std::fprintf(stderr, "agenda-query: %s\n", qPrintable(failure->detail));
            return 1;
        }
        return 0;
    }
    // A to-do that is already completed is not among the open ones, so its ID ends here too.
    std::fprintf(stderr, "agenda-query: no open reminder %s\n", qPrintable(complete));
    return 1;
}
