// The calendar reader linked into the program (tests, tools, and the plugin itself).

#include "platform/calendar/CalendarReader.h"

namespace brevold {

std::unique_ptr<CalendarReading> makeCalendarReader(std::vector<std::filesystem::path> roots) {
    return std::make_unique<CalendarReader>(std::move(roots));
}

} // namespace brevold
