// The app's "calendar" plugin: the libical reader behind its one entry point.

#include "platform/calendar/CalendarReader.h"

extern "C" __attribute__((visibility("default"))) brevold::CalendarReading*
brevold_calendar_reader_v2(std::vector<std::filesystem::path>* roots) {
    return brevold::makeCalendarReader(std::move(*roots)).release();
}
