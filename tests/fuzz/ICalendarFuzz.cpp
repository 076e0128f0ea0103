// One iCalendar file in a calendar folder, read for its events and incomplete to-dos, and its first
// open to-do completed.
#include "tests/fuzz/FuzzTarget.h"

#include "platform/calendar/CalendarReader.h"

#include <filesystem>

BREVOLD_FUZZ_TARGET(ICalendar) {
    using namespace brevold::fuzz;
    ensureQtApplication();
    static const std::string root = [] {
        const std::string folder = scratchFolder() + "/calendars";
        std::filesystem::create_directories(folder + "/personal");
        return folder;
    }();
    // Only this input's file: a completion below may have added a file of its own.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(root + "/personal", error)) {
        if (entry.path().filename() != "item.ics")
            std::filesystem::remove(entry.path(), error);
    }
    if (!writeFile(root + "/personal/item.ics", text(data, size)))
        return 0;
    // Small limits keep a long series within the time an input may take.
    brevold::CalendarReader::Limits limits;
    limits.maximumInstancesPerSeries = 200;
    limits.maximumRuleSteps = 2000;
    brevold::CalendarReader reader({root}, limits);
    // 2026-01-01 to 2026-03-01 UTC, read in a zone with daylight saving time.
    const QString zone = QStringLiteral("Europe/Berlin");
    (void)reader.events(1767225600000, 1772323200000, zone);
    const auto todos = reader.incompleteTodos(zone);
    // Completing the first open to-do rewrites the file (a repeating one also writes its series on).
    if (todos.value && !todos.value->empty()) {
        const brevold::CalendarTodo& first = todos.value->front();
        (void)reader.completeTodo(first.id, first.revision, 1767225600000);
        (void)reader.incompleteTodos(zone);
    }
    return 0;
}
