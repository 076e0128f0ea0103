/*
 * Reads iCalendar files from the root folders and their direct subfolders, lists events in an
 * interval and open to-dos, and completes a to-do. Each of these calls first scans the folders,
 * which keeps the parsed form of unchanged files and parses new or changed ones. Times become
 * Moment values, so that occurrences can be sorted, merged and matched with their overrides.
 * Repetition rules are expanded under limits on work, steps and instances. Completing reads the
 * file again, compares its hash with the revision handed out earlier, edits the libical tree and
 * writes the text back.
 */
#include "platform/calendar/CalendarReader.h"

#include "platform/fileio/AtomicFile.h"

#include <QByteArray>
#include <QFile>
#include <QtGlobal>
#include <QUuid>

#include <libical/ical.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <atomic>
#include <set>
#include <thread>
#include <unordered_set>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace brevold {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kDaySeconds = 86400;

using Fingerprint = CalendarReader::FileState;

// Two equal fingerprints are taken as the same content, and the file is then not read again. The
// change time is included because a program can set the modification time back after an edit, but
// not the change time. Both are in nanoseconds, so edits within one second can differ.
Fingerprint fingerprintOf(const struct stat& info) {
    return Fingerprint{info.st_dev, info.st_ino, info.st_size,
                       static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec,
                       static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec};
}

// Each byte is mixed in by xor and then a multiplication that wraps at 64 bits, so the order of
// the bytes matters. The result is handed out as a to-do's revision and compared in
// completeTodo(), so both sides have to use this same function.
std::uint64_t hashBytes(std::string_view bytes) {
    std::uint64_t hash = 1469598103934665603ull;
    for (unsigned char c : bytes) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

// Compares whole path components, not text, so "/cal/work2" is not inside "/cal/work". A path
// equal to the folder counts as inside. Both paths should be canonical, because ".." and links are
// not resolved here.
bool isInside(const fs::path& candidate, const fs::path& folder) {
    auto c = candidate.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++c) {
        if (c == candidate.end() || *c != *f)
            return false;
    }
    return true;
}

// Reads a regular file of at most `limit` bytes without blocking on FIFOs or following a final
// symbolic link; the error text says why it was not read.
std::optional<std::string> readSmallFile(const fs::path& path, std::int64_t limit, Fingerprint& fingerprint,
                                         QString& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        error = QString::fromLocal8Bit(std::strerror(errno));
        return std::nullopt;
    }
    // Type and size are taken from the open descriptor, not from the path, so they describe the
    // very file that is read even if the path is replaced meanwhile.
    struct stat info {};
    std::optional<std::string> bytes;
    if (::fstat(fd, &info) != 0) {
        error = QString::fromLocal8Bit(std::strerror(errno));
    } else if (!S_ISREG(info.st_mode)) {
        error = QStringLiteral("not a regular file");
    } else if (info.st_size > limit) {
        error = QStringLiteral("larger than %1 bytes").arg(limit);
    } else {
        std::string data(static_cast<std::size_t>(info.st_size), '\0');
        std::size_t done = 0;
        bool ok = true;
        // One read may return fewer bytes than asked for, or be interrupted by a signal before it
        // returns any, so the loop goes on until the stated size is reached.
        while (done < data.size()) {
            const ssize_t n = ::read(fd, data.data() + done, data.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                error = QString::fromLocal8Bit(std::strerror(errno));
                ok = false;
                break;
            }
            // The file became shorter since its size was taken; what was read so far is kept and
            // the buffer cut to it.
            if (n == 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        // A file that grew while it was read is read again at the next query.
        if (ok) {
            data.resize(done);
            // The fingerprint is the state before the read, so a change made during the read shows
            // up as a difference at the next scan.
            fingerprint = fingerprintOf(info);
            bytes = std::move(data);
        }
    }
    ::close(fd);
    return bytes;
}

// Takes the first property of the kind. None means that the property is absent, which callers can
// tell from an empty text. The text belongs to libical and is copied into the result.
std::optional<QString> textOf(icalcomponent* component, icalproperty_kind kind) {
    icalproperty* property = icalcomponent_get_first_property(component, kind);
    if (!property)
        return std::nullopt;
    const char* text = icalvalue_get_text(icalproperty_get_value(property));
    if (!text)
        return std::nullopt;
    return QString::fromUtf8(text);
}

// An empty string stands for a missing UID. It also serves as a map key, so components without a
// UID share one group of overrides.
QString uidOf(icalcomponent* component) {
    const char* uid = icalcomponent_get_uid(component);
    return uid ? QString::fromUtf8(uid) : QString();
}

icalproperty_status statusOf(icalcomponent* component) {
    icalproperty* property = icalcomponent_get_first_property(component, ICAL_STATUS_PROPERTY);
    return property ? icalproperty_get_status(property) : ICAL_STATUS_NONE;
}

// A point on the time line, or a whole day (all-day values carry no zone).
struct Moment {
    // Chooses the field that counts: `date` for a whole day, else `seconds`, in seconds since the
    // epoch in UTC.
    bool isDate = false;
    std::int64_t seconds = 0;
    QDate date;

    // Sorts all points in time before all whole days, which gives maps a consistent order but says
    // nothing about which comes first in time. A bound such as `until` therefore has to be of the
    // same kind as the starts it is compared with.
    bool operator<(const Moment& other) const {
        if (isDate != other.isDate)
            return isDate < other.isDate;
        return isDate ? date < other.date : seconds < other.seconds;
    }
    bool operator==(const Moment& other) const {
        return isDate == other.isDate && (isDate ? date == other.date : seconds == other.seconds);
    }
};

// The zone a property's TZID names: the file's own VTIMEZONE first, then the system's zone
// files; null for floating times and unknown names.
icaltimezone* zoneOf(icalproperty* property, icalcomponent* root) {
    icalparameter* parameter = icalproperty_get_first_parameter(property, ICAL_TZID_PARAMETER);
    if (!parameter)
        return nullptr;
    const char* tzid = icalparameter_get_tzid(parameter);
    if (!tzid)
        return nullptr;
    if (icaltimezone* own = icalcomponent_get_timezone(root, tzid))
        return own;
    if (icaltimezone* system = icaltimezone_get_builtin_timezone(tzid))
        return system;
    // Handles names that carry libical's own prefix in front of the location.
    return icaltimezone_get_builtin_timezone_from_tzid(tzid);
}

// The zone's offset from UTC at an instant.
int utcOffsetAt(icaltimezone* zone, std::int64_t seconds) {
    // The offset is in seconds and positive east of UTC: for Berlin 3600 in winter and 7200 in
    // summer.
    icaltimetype instant = icaltime_from_timet_with_zone(static_cast<time_t>(seconds), 0, icaltimezone_get_utc_timezone());
    int isDaylight = 0;
    return icaltimezone_get_utc_offset_of_utc_time(zone, &instant, &isDaylight);
}

// The instant of a wall-clock time in a zone, as calendar programs resolve it: a time skipped by
// a forward change moves forward by the gap (it is read with the offset before the change), and
// a time that occurs twice takes its first occurrence. libical's own conversion gets both wrong.
std::int64_t utcSecondsOf(icaltimetype local, icaltimezone* zone) {
    // Without a zone the fields are read as if they were UTC. The result is the wall clock as a
    // number, from which an offset can be subtracted.
    local.zone = nullptr;
    const std::int64_t wall = static_cast<std::int64_t>(icaltime_as_timet_with_zone(local, nullptr));
    if (!zone || zone == icaltimezone_get_utc_timezone())
        return wall;
    // No zone changes its offset twice within a day, so the offsets a day either side are the
    // only candidates.
    const int before = utcOffsetAt(zone, wall - kDaySeconds);
    const int after = utcOffsetAt(zone, wall + kDaySeconds);
    // A candidate holds if the zone really has the assumed offset at that instant. For 02:30 in
    // Berlin on 27 October 2024 the offsets 7200 and 3600 give 00:30 and 01:30 UTC. Both hold, and
    // the earlier one is taken.
    std::optional<std::int64_t> first;
    for (const int offset : {before, after}) {
        const std::int64_t candidate = wall - offset;
        if (utcOffsetAt(zone, candidate) == offset && (!first || candidate < *first))
            first = candidate;
    }
    // No candidate holds for a skipped time. For 02:30 in Berlin on 31 March 2024, 01:30 UTC
    // already has the offset 7200 and 00:30 UTC still has 3600. The offset before the change then
    // gives 01:30 UTC, which is 03:30 on the new clock.
    return first ? *first : wall - before;
}

Moment momentOf(icaltimetype time, icaltimezone* zone, icaltimezone* reading) {
    if (time.is_date)
        return Moment{true, 0, QDate(time.year, time.month, time.day)};
    // A UTC mark on the value wins, then the property's own zone. A floating time is read in
    // `reading`, so its instant depends on the zone the caller asks for.
    icaltimezone* use = icaltime_is_utc(time) ? icaltimezone_get_utc_timezone() : (zone ? zone : reading);
    return Moment{false, utcSecondsOf(time, use), {}};
}

icaltimetype valueTime(icalproperty* property) {
    icalvalue* value = icalproperty_get_value(property);
    if (!value)
        return icaltime_null_time();
    switch (icalvalue_isa(value)) {
    case ICAL_DATE_VALUE:
    case ICAL_DATETIME_VALUE:
        return icalvalue_get_datetime(value);
    case ICAL_DATETIMEPERIOD_VALUE: {
        const icaldatetimeperiodtype period = icalvalue_get_datetimeperiod(value);
        // A value of this type is either a time or a period. A null time means a period, whose
        // start then counts.
        return icaltime_is_null_time(period.time) ? period.period.start : period.time;
    }
    case ICAL_PERIOD_VALUE:
        return icalvalue_get_period(value).start;
    default:
        // Callers test for the null time, which also stands for a missing value.
        return icaltime_null_time();
    }
}

std::optional<Moment> propertyMoment(icalcomponent* component, icalproperty_kind kind, icalcomponent* root,
                                     icaltimezone* reading) {
    icalproperty* property = icalcomponent_get_first_property(component, kind);
    if (!property)
        return std::nullopt;
    const icaltimetype time = valueTime(property);
    // An invalid time is treated like an absent property, so an event with such a start is left
    // out by spanOf().
    if (icaltime_is_null_time(time) || !icaltime_is_valid_time(time))
        return std::nullopt;
    return momentOf(time, zoneOf(property, root), reading);
}

std::optional<icaldurationtype> durationOf(icalcomponent* component) {
    icalproperty* property = icalcomponent_get_first_property(component, ICAL_DURATION_PROPERTY);
    if (!property)
        return std::nullopt;
    const icaldurationtype duration = icalproperty_get_duration(property);
    if (icaldurationtype_is_bad_duration(duration))
        return std::nullopt;
    return duration;
}

// An event's start and end. No DTEND: DURATION, else one day for a date start, else the start.
struct Span {
    Moment start;
    Moment end;
};

std::optional<Span> spanOf(icalcomponent* event, icalcomponent* root, icaltimezone* reading) {
    const auto start = propertyMoment(event, ICAL_DTSTART_PROPERTY, root, reading);
    if (!start)
        return std::nullopt;
    // Begins with an end equal to the start, which stays for a timed event with neither a usable
    // DTEND nor a DURATION.
    Span span{*start, *start};
    // A DTEND counts only if it is of the same kind as the start, because a date and a time have
    // no common difference. Otherwise DURATION is tried next.
    if (const auto end = propertyMoment(event, ICAL_DTEND_PROPERTY, root, reading); end && end->isDate == start->isDate) {
        span.end = *end;
    } else if (const auto duration = durationOf(event)) {
        // For a date start the seconds are cut to whole days: a duration of 36 hours is 129600
        // seconds, and 129600 / 86400 adds one day.
        const int seconds = icaldurationtype_as_int(*duration);
        if (start->isDate)
            span.end.date = start->date.addDays(seconds / kDaySeconds);
        else
            span.end.seconds = start->seconds + seconds;
    } else if (start->isDate) {
        span.end.date = start->date.addDays(1);
    }
    return span;
}

// The difference between a span's end and start, applied to another start.
Moment shifted(const Moment& start, const Span& pattern) {
    // Dates move by whole days and times by elapsed seconds: with a pattern from 10:00 to 11:30,
    // each other start gets an end 5400 seconds later. `start` has to be of the same kind as the
    // pattern.
    Moment end = start;
    if (start.isDate)
        end.date = start.date.addDays(pattern.start.date.daysTo(pattern.end.date));
    else
        end.seconds = start.seconds + (pattern.end.seconds - pattern.start.seconds);
    return end;
}

// The end an RDATE of kind PERIOD gives its own occurrence: the period's end, or its start plus
// its duration. None for a plain date or time, and for a period that ends before it starts.
std::optional<Moment> periodEnd(icalproperty* rdate, const Moment& start, icalcomponent* root, icaltimezone* reading) {
    icalvalue* value = icalproperty_get_value(rdate);
    if (!value || start.isDate)
        return std::nullopt;
    icalperiodtype period;
    if (icalvalue_isa(value) == ICAL_DATETIMEPERIOD_VALUE) {
        const icaldatetimeperiodtype stated = icalvalue_get_datetimeperiod(value);
        // A set time means that the value is a plain date or time, which has no end of its own.
        if (!icaltime_is_null_time(stated.time))
            return std::nullopt;
        period = stated.period;
    } else if (icalvalue_isa(value) == ICAL_PERIOD_VALUE) {
        period = icalvalue_get_period(value);
    } else {
        return std::nullopt;
    }
    std::optional<Moment> end;
    // A stated end is read in the RDATE's own zone, as its start is. Without one the period's
    // duration is added to the start.
    if (!icaltime_is_null_time(period.end)) {
        if (period.end.is_date || !icaltime_is_valid_time(period.end))
            return std::nullopt;
        end = momentOf(period.end, zoneOf(rdate, root), reading);
    } else if (!icaldurationtype_is_bad_duration(period.duration)) {
        end = Moment{false, start.seconds + icaldurationtype_as_int(period.duration), {}};
    }
    // A period whose end equals its start is kept, as an occurrence of no length.
    if (!end || end->seconds < start.seconds)
        return std::nullopt;
    return end;
}

// One start of a repeating component, with the end of its own that an RDATE period gives it
// (none: the occurrence lasts as long as the series' first one).
struct RecurrenceStart {
    Moment start;
    std::optional<Moment> end;
    // Includes the occurrence's own end, so that splitRepeatingTodo() notices when a continued
    // series has the same starts but different lengths.
    bool operator==(const RecurrenceStart& other) const {
        return start == other.start && end.has_value() == other.end.has_value() && (!end || *end == *other.end);
    }
};

// libical ends these lists with a marker, which is absent when the list is full, so the capacity
// bounds the search as well.
int listLength(const short* list, int capacity) {
    int n = 0;
    while (n < capacity && list[n] != ICAL_RECURRENCE_ARRAY_MAX)
        ++n;
    return n;
}

// The longest run of days on which no day meets a rule's day-level limits (BYMONTH, BYMONTHDAY,
// BYDAY), loosely bounded from above; none when the limits may never be met (a 30 February) or
// are of a kind this bound does not cover (BYYEARDAY, BYWEEKNO).
std::optional<double> longestDayGap(const icalrecurrencetype& rule) {
    const int months = listLength(rule.by_month, ICAL_BY_MONTH_SIZE);
    const int monthDays = listLength(rule.by_month_day, ICAL_BY_MONTHDAY_SIZE);
    const int weekDays = listLength(rule.by_day, ICAL_BY_DAY_SIZE);
    if (listLength(rule.by_year_day, ICAL_BY_YEARDAY_SIZE) > 0 || listLength(rule.by_week_no, ICAL_BY_WEEKNO_SIZE) > 0)
        return std::nullopt;
    // With BYMONTH alone the next matching month can be a year away; without it each day matches
    // so far.
    double gap = months > 0 ? 366 : 1;
    if (monthDays > 0) {
        static constexpr int kLength[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        bool any = false, everyYear = false;
        for (int m = 0; m < (months > 0 ? months : 12); ++m) {
            const int month = months > 0 ? icalrecurrencetype_month_month(rule.by_month[m]) : m + 1;
            // The month is taken without its leap-month mark; values outside 1 to 12 match no
            // month here.
            if (month < 1 || month > 12)
                continue;
            for (int d = 0; d < monthDays; ++d) {
                // Negative days count from the end of the month. The size of the number is enough
                // here: -31, like 31, needs a month with 31 days.
                const int day = std::abs(rule.by_month_day[d]);
                if (day < 1 || day > kLength[month - 1])
                    continue;
                any = true;
                // Becomes true once some month and day exist in each year; 29 February alone
                // leaves it false.
                everyYear = everyYear || !(month == 2 && day == 29);
            }
        }
        if (!any)
            return std::nullopt;
        // For 29 February alone the gap is 4 * 366 = 1464 days, with BYMONTH a year. Without
        // BYMONTH it is two months, because the 31st is absent from shorter months.
        gap = !everyYear ? 4 * 366 : months > 0 ? 366 : 62;
    }
    if (weekDays > 0) {
        bool ordinal = false;
        for (int d = 0; d < weekDays; ++d)
            ordinal = ordinal || icalrecurrencetype_day_position(rule.by_day[d]) != 0;
        // A weekday limit has to fall together with the other limits, which is taken to need up to
        // seven tries. Plain BYDAY=MO gives 1 * 7 = 7 days, and BYDAY=FR with BYMONTHDAY=13 gives
        // 62 * 7 = 434.
        gap = std::max(gap, ordinal ? 62.0 : 1.0) * 7;
    }
    return gap;
}

// A bound on the candidates libical walks through inside one step of a rule's iterator (or to
// catch up after skipping ahead): the combinations it expands in one period, or the steps of the
// rule's own unit it takes over days its limits leave out. libical offers no way to stop a step
// part way, so a rule over the budget is not expanded at all. None: no bound.
std::optional<double> ruleWork(const icalrecurrencetype& rule) {
    // An empty list stands for one value taken from the start, so it counts as 1 in the products.
    // They are computed as doubles, so long lists cannot overflow an integer.
    const double hours = std::max(1, listLength(rule.by_hour, ICAL_BY_HOUR_SIZE));
    const double minutes = std::max(1, listLength(rule.by_minute, ICAL_BY_MINUTE_SIZE));
    const double seconds = std::max(1, listLength(rule.by_second, ICAL_BY_SECOND_SIZE));
    // An interval below 1 counts as 1, which also keeps the division below defined.
    const double interval = std::max<short>(1, rule.interval);
    const bool dayParts = listLength(rule.by_month_day, ICAL_BY_MONTHDAY_SIZE) > 0 ||
                          listLength(rule.by_day, ICAL_BY_DAY_SIZE) > 0 ||
                          listLength(rule.by_year_day, ICAL_BY_YEARDAY_SIZE) > 0 ||
                          listLength(rule.by_week_no, ICAL_BY_WEEKNO_SIZE) > 0;
    // For rules that advance by a day or less: the steps over the longest empty stretch, plus what
    // one matching step expands to. A minutely rule with INTERVAL=15 and no limits gives 1 * 1440
    // / 15 + 1 = 97, and one with BYMONTH=1 and no interval gives 366 * 1440 + 1 = 527041.
    auto overDays = [&](double unitsPerDay, double expanded) -> std::optional<double> {
        const auto gap = longestDayGap(rule);
        if (!gap)
            return std::nullopt;
        return *gap * unitsPerDay / interval + expanded;
    };
    switch (rule.freq) {
    case ICAL_SECONDLY_RECURRENCE:
        return overDays(86400, 1);
    case ICAL_MINUTELY_RECURRENCE:
        return overDays(1440, seconds);
    case ICAL_HOURLY_RECURRENCE:
        return overDays(24, minutes * seconds);
    case ICAL_DAILY_RECURRENCE:
        return overDays(1, hours * minutes * seconds);
    case ICAL_WEEKLY_RECURRENCE:
        // One week expands to its listed days times the times of day: three weekdays with
        // BYHOUR=9,17 give 3 * 2 = 6. More than seven BYDAY entries still count as seven days.
        return std::min(7, std::max(1, listLength(rule.by_day, ICAL_BY_DAY_SIZE))) * hours * minutes * seconds;
    case ICAL_MONTHLY_RECURRENCE:
        return (dayParts ? 31 : 1) * hours * minutes * seconds;
    case ICAL_YEARLY_RECURRENCE:
        // Without day limits a year expands to its listed months, or to one date. With them each
        // day of the year may be a candidate.
        return (dayParts ? 366 : std::max(1, listLength(rule.by_month, ICAL_BY_MONTH_SIZE))) * hours * minutes * seconds;
    case ICAL_NO_RECURRENCE:
        break;
    }
    // A part without a frequency has no work to do; recurrenceStarts() passes it over.
    return 0;
}

// Whether libical can step through the rule within the budget (see ruleWork).
bool expandable(const icalrecurrencetype& rule, const CalendarReader::Limits& limits) {
    // A rule without a known bound is refused just like one over the budget.
    const auto work = ruleWork(rule);
    return work && *work <= limits.maximumRuleWork;
}

// Every start of a repeating component up to `until` (exclusive), within the limits, from its
// RRULEs and RDATEs, without EXDATEs. `from` lets the rule skip ahead where it can. A component
// that cannot be expanded within the budget (a rule libical cannot step through in bounded time,
// or more steps in all than the limit before `until` or the instance limit is reached) gives no
// starts and sets `unreadable`; so does a cancelled read.
std::vector<RecurrenceStart> recurrenceStarts(icalcomponent* component, icalproperty* anchorProperty,
                                              const Moment& anchor, std::optional<Moment> from, const Moment& until,
                                              icalcomponent* root, icaltimezone* reading,
                                              const CalendarReader::Limits& limits, bool* unreadable = nullptr,
                                              const std::atomic<bool>* cancelled = nullptr,
                                              std::uint64_t* stepsTaken = nullptr) {
    // The map sorts the starts and merges equal ones, so a date given by two rules, or by a rule
    // and an RDATE, comes out once.
    std::map<Moment, std::optional<Moment>> starts;
    const icaltimetype anchorTime = valueTime(anchorProperty);
    icaltimezone* anchorZone = zoneOf(anchorProperty, root);
    auto before = [&](const Moment& m) { return m < until; };
    // The component's own start is an occurrence even when its rule does not produce it.
    if (before(anchor))
        starts.emplace(anchor, std::nullopt);
    // Throws away what was gathered so far, so a caller does not take part of a series for the
    // whole.
    auto refuse = [&] {
        if (unreadable)
            *unreadable = true;
        return std::vector<RecurrenceStart>();
    };
    if (unreadable)
        *unreadable = false;
    // One budget of steps for all of the component's rules.
    int stepsLeft = limits.maximumRuleSteps;

    for (icalproperty* rule = icalcomponent_get_first_property(component, ICAL_RRULE_PROPERTY); rule;
         rule = icalcomponent_get_next_property(component, ICAL_RRULE_PROPERTY)) {
        const icalrecurrencetype recurrence = icalproperty_get_rrule(rule);
        if (recurrence.freq == ICAL_NO_RECURRENCE)
            continue;
        // Checked before the iterator is made, because a single step of a costly rule could
        // already take too long.
        if (!expandable(recurrence, limits))
            return refuse();
        icalrecur_iterator* iterator = icalrecur_iterator_new(recurrence, anchorTime);
        if (!iterator)
            continue;
        // A rule with COUNT has to be walked from its first occurrence, since skipping ahead would
        // lose the number already used up.
        if (from && recurrence.count == 0) {
            icaltimezone* zone = icaltime_is_utc(anchorTime) ? icaltimezone_get_utc_timezone() : (anchorZone ? anchorZone : reading);
            // The iterator works in the anchor's own wall clock, so the point to skip to is
            // expressed in that zone.
            icaltimetype skip = from->isDate ? icaltime_null_date() : icaltime_from_timet_with_zone(from->seconds, 0, zone);
            if (from->isDate) {
                skip.year = from->date.year();
                skip.month = from->date.month();
                skip.day = from->date.day();
                skip.is_date = 1;
            } else if (!icaltime_is_utc(anchorTime)) {
                // The zone is cleared so that the value is a bare wall time, in which the iterator
                // does its steps.
                skip.zone = nullptr;
            }
            // If the series begins at or after `from`, or libical declines to skip, a fresh
            // iterator walks from the anchor, because the failed attempt may have changed the old
            // one.
            if (!(anchor < *from) || !icalrecur_iterator_set_start(iterator, skip)) {
                icalrecur_iterator_free(iterator);
                iterator = icalrecur_iterator_new(recurrence, anchorTime);
            }
        }
        int found = 0;
        bool ended = false;
        // The rule ends properly when it runs out, reaches `until` or has given enough instances.
        // Leaving the loop for lack of steps or on cancelling keeps `ended` false, and the whole
        // component is refused. A later rule that finds no steps left is refused in the same way.
        while (stepsLeft > 0) {
            --stepsLeft;
            if (stepsTaken)
                ++*stepsTaken;
            // The flag is looked at once in 1024 steps to keep the loop cheap. Relaxed order is
            // enough because no other data is passed along with it.
            if (cancelled && (stepsLeft & 1023) == 0 && cancelled->load(std::memory_order_relaxed))
                break;
            const icaltimetype next = icalrecur_iterator_next(iterator);
            if (icaltime_is_null_time(next)) {
                ended = true;
                break;
            }
            const Moment moment = momentOf(next, anchorZone, reading);
            // The rule's occurrences come in rising order, so the first one at or past the bound
            // ends the walk.
            if (!before(moment)) {
                ended = true;
                break;
            }
            starts.emplace(moment, std::nullopt);
            // Starts before `from` are passed on the way and do not use up the instance limit.
            // Excluded dates do count, since EXDATEs are applied later, so callers that need a
            // certain number of starts add room for them.
            if ((!from || !(moment < *from)) && ++found >= limits.maximumInstancesPerSeries) {
                ended = true;
                break;
            }
        }
        icalrecur_iterator_free(iterator);
        if (!ended)
            return refuse();
    }
    for (icalproperty* rdate = icalcomponent_get_first_property(component, ICAL_RDATE_PROPERTY); rdate;
         rdate = icalcomponent_get_next_property(component, ICAL_RDATE_PROPERTY)) {
        const icaltimetype time = valueTime(rdate);
        if (icaltime_is_null_time(time))
            continue;
        const Moment moment = momentOf(time, zoneOf(rdate, root), reading);
        if (!before(moment))
            continue;
        // A period states how long its own occurrence lasts, whatever the series' length.
        const std::optional<Moment> end = periodEnd(rdate, moment, root, reading);
        // If a rule already gave this start, the RDATE's period still sets the end of that
        // occurrence.
        auto [entry, added] = starts.emplace(moment, end);
        if (!added && end)
            entry->second = end;
    }
    // Exclusions come last, so they remove starts whether a rule, an RDATE or the component's own
    // start gave them.
    for (icalproperty* exdate = icalcomponent_get_first_property(component, ICAL_EXDATE_PROPERTY); exdate;
         exdate = icalcomponent_get_next_property(component, ICAL_EXDATE_PROPERTY)) {
        const icaltimetype time = valueTime(exdate);
        if (icaltime_is_null_time(time))
            continue;
        const Moment excluded = momentOf(time, zoneOf(exdate, root), reading);
        if (excluded.isDate && !anchor.isDate) {
            // A date-valued EXDATE of a timed series removes that day's occurrences.
            icaltimezone* zone = anchorZone ? anchorZone : reading;
            // The day is compared in the series' zone: 23:30 in New York on 4 March is already 5
            // March in UTC, yet an EXDATE for 4 March has to remove it.
            for (auto it = starts.begin(); it != starts.end();) {
                const icaltimetype local = icaltime_from_timet_with_zone(static_cast<time_t>(it->first.seconds), 0, zone);
                it = QDate(local.year, local.month, local.day) == excluded.date ? starts.erase(it) : std::next(it);
            }
        } else {
            // Removes an exact match of instant and kind; an EXDATE that meets no start changes
            // nothing.
            starts.erase(excluded);
        }
    }
    std::vector<RecurrenceStart> out;
    out.reserve(starts.size());
    for (const auto& [start, end] : starts)
        out.push_back(RecurrenceStart{start, end});
    return out;
}

bool isRecurring(icalcomponent* component) {
    // A component with RDATEs and no rule also has several occurrences and is expanded.
    return icalcomponent_get_first_property(component, ICAL_RRULE_PROPERTY) ||
           icalcomponent_get_first_property(component, ICAL_RDATE_PROPERTY);
}

// A cancelled to-do counts as done, since nothing is left to do. A COMPLETED time is enough on its
// own, even when STATUS says otherwise or is absent.
bool isTodoDone(icalcomponent* todo) {
    const icalproperty_status status = statusOf(todo);
    return status == ICAL_STATUS_COMPLETED || status == ICAL_STATUS_CANCELLED ||
           icalcomponent_get_first_property(todo, ICAL_COMPLETED_PROPERTY) != nullptr;
}

// What one file's events are, read once per reading zone: single occurrences with their times,
// and the repeating events to expand for each query.
struct EventPlan {
    struct Single {
        QString identifier;
        std::optional<QString> title;
        Moment start, end;
    };
    struct Series {
        QString identifier;
        std::optional<QString> title;
        // Points into the tree owned by the file's Item, so the plan must not outlive that tree.
        icalcomponent* master;
        Span span;
        std::set<Moment> overridden; // starts that an override of their own replaces
    };
    // Floating times are resolved in this zone, so a query for another zone needs a new plan.
    QString zone;
    std::vector<Single> singles;
    std::vector<Series> series;
};

// Works in two passes, because a file may list an override before the series it belongs to. The
// first pass sorts the components into overrides, by UID and original start, and the rest; the
// second builds single and repeating events from them.
EventPlan makeEventPlan(icalcomponent* root, const QString& fallbackId, const QString& zoneName, icaltimezone* reading) {
    EventPlan plan;
    plan.zone = zoneName;
    std::map<QString, std::map<Moment, icalcomponent*>> overrides;
    std::vector<icalcomponent*> masters;
    for (icalcomponent* event = icalcomponent_get_first_component(root, ICAL_VEVENT_COMPONENT); event;
         event = icalcomponent_get_next_component(root, ICAL_VEVENT_COMPONENT)) {
        // Two overrides of the same occurrence share one key, so the later one in the file stands.
        if (auto recurrenceId = propertyMoment(event, ICAL_RECURRENCEID_PROPERTY, root, reading))
            overrides[uidOf(event)][*recurrenceId] = event;
        else
            masters.push_back(event);
    }
    for (icalcomponent* master : masters) {
        const QString uid = uidOf(master);
        const QString identifier = uid.isEmpty() ? fallbackId : uid;
        if (statusOf(master) == ICAL_STATUS_CANCELLED)
            continue;
        const auto span = spanOf(master, root, reading);
        if (!span)
            continue;
        const auto title = textOf(master, ICAL_SUMMARY_PROPERTY);
        if (!isRecurring(master)) {
            plan.singles.push_back({identifier, title, span->start, span->end});
            continue;
        }
        EventPlan::Series series{identifier, title, master, *span, {}};
        // Cancelled overrides are included: they hide the occurrence of the series, and the loop
        // below then adds nothing in its place.
        for (const auto& [start, event] : overrides[uid])
            series.overridden.insert(start);
        plan.series.push_back(std::move(series));
    }
    // Each override becomes a single event at its own times, which may differ from the start it
    // replaces. This also holds for an override whose series is not in the file.
    for (const auto& [uid, byStart] : overrides) {
        const QString identifier = uid.isEmpty() ? fallbackId : uid;
        for (const auto& [originalStart, event] : byStart) {
            if (statusOf(event) == ICAL_STATUS_CANCELLED)
                continue;
            if (const auto span = spanOf(event, root, reading))
                plan.singles.push_back({identifier, textOf(event, ICAL_SUMMARY_PROPERTY), span->start, span->end});
        }
    }
    return plan;
}

} // namespace

struct CalendarReader::Collection {
    fs::path folder;
    // The folder's name, or "." for a root that holds calendar files itself. It forms the first
    // part of a to-do's id.
    QString id;
    QString displayName;
    bool writable = false;
    // Sorted by path; index i here and in `links` is the same file.
    std::vector<fs::path> files;
    std::vector<bool> links; // per file: a symbolic link (to a file inside the collection)
};

struct CalendarReader::Item {
    Fingerprint fingerprint;
    // Hash of the bytes that were parsed, handed out as the revision of the file's to-dos.
    std::uint64_t hash = 0;
    icalcomponent* root = nullptr; // VCALENDAR
    // Not owned. Each scan makes new collections, so loadAll() sets this again for files it keeps.
    Collection* collection = nullptr;
    // Built by the first events query and replaced when another reading zone is asked for.
    std::optional<EventPlan> events;
    std::set<QString> reportedUnexpandable; // logged once per content

    // Frees the whole tree, and with it each component that the event plan points to.
    ~Item() {
        if (root)
            icalcomponent_free(root);
    }
};

CalendarReader::CalendarReader(std::vector<fs::path> roots) : CalendarReader(std::move(roots), Limits{}) {}

CalendarReader::CalendarReader(std::vector<fs::path> roots, Limits limits)
    : m_roots(std::move(roots)), m_limits(limits) {}

// Defined here because Collection and Item are incomplete types outside this source, and
// destroying their owners needs the full definitions.
CalendarReader::~CalendarReader() = default;

bool CalendarReader::anyRootReadable() const {
    for (const fs::path& root : m_roots) {
        std::error_code error;
        // A folder needs the read permission to be listed and the execute permission for its files
        // to be opened.
        if (fs::is_directory(root, error) && ::access(root.c_str(), R_OK | X_OK) == 0)
            return true;
    }
    return false;
}

std::vector<fs::path> CalendarReader::watchedFolders() const {
    // The roots are listed even when they do not exist. The collection folders are those of the
    // last successful scan, and a root that holds calendar files itself appears twice.
    std::vector<fs::path> folders = m_roots;
    for (const auto& collection : m_collections)
        folders.push_back(collection->folder);
    return folders;
}

std::vector<fs::path> CalendarReader::watchedFiles() const {
    std::vector<fs::path> files;
    // Links are given by their own path, not by the path of their target.
    for (const auto& collection : m_collections)
        files.insert(files.end(), collection->files.begin(), collection->files.end());
    return files;
}

bool CalendarReader::scan(std::optional<CalendarFailure>& failure) {
    // Built aside and put in place at the end, so a scan that fails leaves the previous
    // collections and parsed files as they were.
    std::vector<std::unique_ptr<Collection>> collections;
    for (const fs::path& root : m_roots) {
        std::error_code error;
        if (!fs::exists(root, error))
            continue; // a root that is not there holds no calendars
        // One unreadable root fails the whole scan, so a caller is not given part of the calendars
        // as if it were all of them.
        if (!fs::is_directory(root, error) || ::access(root.c_str(), R_OK | X_OK) != 0) {
            failure = CalendarFailure{CalendarFailure::Code::unreadable,
                                      QStringLiteral("cannot read %1").arg(QString::fromStdString(root.string()))};
            return false;
        }
        // The root itself may hold calendar files, so it is the first candidate; its direct
        // subfolders follow, and deeper ones are not looked at.
        std::vector<fs::path> folders{root};
        for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
            std::error_code typeError;
            if (it->is_directory(typeError) && it->path().filename().string().front() != '.')
                folders.push_back(it->path());
        }
        if (error) {
            failure = CalendarFailure{CalendarFailure::Code::unreadable, QString::fromStdString(error.message())};
            return false;
        }
        // The listing has no fixed order. Sorting all but the root keeps results in the same order
        // from one query to the next.
        std::sort(folders.begin() + 1, folders.end());
        for (const fs::path& folder : folders) {
            auto collection = std::make_unique<Collection>();
            std::error_code canonicalError;
            const fs::path canonical = fs::canonical(folder, canonicalError);
            // A folder that vanished after it was listed is passed over without failing the scan.
            if (canonicalError)
                continue;
            collection->folder = folder;
            collection->id = QString::fromStdString(folder == root ? std::string(".") : folder.filename().string());
            collection->writable = ::access(folder.c_str(), W_OK | X_OK) == 0;
            Fingerprint ignored;
            QString nameError;
            // A short file called "displayname" names the collection. Without one, or when it
            // holds just white space, the folder's own name is used.
            if (auto name = readSmallFile(folder / "displayname", 4096, ignored, nameError))
                collection->displayName = QString::fromUtf8(QByteArray::fromStdString(*name)).trimmed();
            if (collection->displayName.isEmpty())
                collection->displayName = QString::fromStdString(folder.filename().string());
            std::vector<std::pair<fs::path, bool>> found;
            std::error_code listError;
            for (fs::directory_iterator it(folder, listError), end; !listError && it != end; it.increment(listError)) {
                const fs::path& file = it->path();
                // The extension is compared exactly, so ".ICS" is not read. Hidden files are
                // passed over.
                if (file.extension() != ".ics" || file.filename().string().front() == '.')
                    continue;
                std::error_code linkError;
                const bool link = it->is_symlink(linkError);
                if (link) {
                    // The link is resolved completely and its target compared with the resolved
                    // folder, so a chain of links or a ".." that ends outside is found too.
                    const fs::path target = fs::canonical(file, linkError);
                    if (linkError || !isInside(target, canonical)) {
                        qWarning("calendar: skipping %s (a link leaving its collection)", file.c_str());
                        continue;
                    }
                }
                found.emplace_back(file, link);
            }
            if (listError) {
                failure = CalendarFailure{CalendarFailure::Code::unreadable, QString::fromStdString(listError.message())};
                return false;
            }
            std::sort(found.begin(), found.end(),
                      [](const auto& a, const auto& b) { return a.first.native() < b.first.native(); });
            for (auto& [file, link] : found) {
                collection->files.push_back(std::move(file));
                collection->links.push_back(link);
            }
            // A root without calendar files is not shown as a collection, while an empty subfolder
            // stays one.
            if (folder == root && collection->files.empty())
                continue;
            collections.push_back(std::move(collection));
        }
    }
    // This ends the old collections while kept items still point to them, so an item's collection
    // must not be used before loadAll() has renewed it.
    m_collections = std::move(collections);
    // Forget files that are gone.
    std::unordered_set<std::string> present;
    for (const auto& collection : m_collections) {
        for (const fs::path& file : collection->files)
            present.insert(file.native());
    }
    // Keys are paths as listed, so a renamed file loses its old entry and is parsed again under
    // the new name.
    std::erase_if(m_items, [&](const auto& entry) { return !present.contains(entry.first); });
    std::erase_if(m_skipped, [&](const auto& entry) { return !present.contains(entry.first); });
    loadAll();
    return true;
}

void CalendarReader::loadAll() {
    // Which files are new or changed; the rest keep their parsed form.
    struct Pending {
        // The path as listed, used as the key in both maps; for a link it differs from `target`,
        // which is what gets read.
        std::string key;
        fs::path target;
        Collection* collection;
        // The state found before reading. It is remembered for a file that could not be read,
        // which has no state from a read.
        Fingerprint stated;
        std::optional<std::string> bytes;
        Fingerprint fingerprint;
        QString error;
        icalcomponent* root = nullptr;
    };
    std::vector<Pending> pending;
    for (const auto& collection : m_collections) {
        for (std::size_t i = 0; i < collection->files.size(); ++i) {
            const fs::path& file = collection->files[i];
            // A symbolic link inside the collection is read through its (checked) target.
            std::error_code error;
            const fs::path target = collection->links[i] ? fs::canonical(file, error) : file;
            struct stat info {};
            if (error || ::stat(target.c_str(), &info) != 0)
                continue;
            const Fingerprint now = fingerprintOf(info);
            const std::string& key = file.native();
            // A file skipped before is skipped again, unlogged, until it changes.
            if (const auto skipped = m_skipped.find(key); skipped != m_skipped.end() && skipped->second == now)
                continue;
            if (const auto found = m_items.find(key); found != m_items.end() && found->second->fingerprint == now) {
                // The parsed form stays, and the pointer moves to the collection this scan made.
                found->second->collection = collection.get();
                continue;
            }
            pending.push_back(Pending{key, target, collection.get(), now, std::nullopt, {}, {}, nullptr});
        }
    }
    if (pending.empty())
        return;

    // Reading and parsing are independent per file: a few threads share the work.
    const std::size_t threads =
        std::min<std::size_t>({pending.size() / 64 + 1, std::max(1u, std::thread::hardware_concurrency()), 4});
    // The next index to hand out, shared by all the threads.
    std::atomic<std::size_t> next{0};
    const std::int64_t limit = m_limits.maximumFileSize;
    // Each thread takes the next index from the counter, so an entry is handled by exactly one
    // thread and needs no lock. The number of threads grows by one for each 64 files, up to the
    // processor count and 4: 63 files give 63 / 64 + 1 = 1, and 130 files give 130 / 64 + 1 = 3.
    auto work = [&] {
        for (std::size_t i = next++; i < pending.size(); i = next++) {
            Pending& entry = pending[i];
            entry.bytes = readSmallFile(entry.target, limit, entry.fingerprint, entry.error);
            if (!entry.bytes)
                continue;
            entry.root = icalparser_parse_string(entry.bytes->c_str());
            // A tree with another kind of root is freed at once; the null pointer then marks the
            // file as no calendar.
            if (entry.root && icalcomponent_isa(entry.root) != ICAL_VCALENDAR_COMPONENT) {
                icalcomponent_free(entry.root);
                entry.root = nullptr;
            }
        }
    };
    std::vector<std::thread> helpers;
    // Counts from 1 because the calling thread does a share of the work itself.
    for (std::size_t t = 1; t < threads; ++t)
        helpers.emplace_back(work);
    work();
    // All helpers have to be finished before the entries are read below and before `pending` goes
    // out of scope.
    for (std::thread& helper : helpers)
        helper.join();

    // Back on the calling thread: the maps are changed here alone, so the helpers need no lock for
    // them.
    for (Pending& entry : pending) {
        if (!entry.bytes || !entry.root) {
            qWarning("calendar: skipping %s (%s)", entry.key.c_str(),
                     entry.bytes ? "not an iCalendar file" : qPrintable(entry.error));
            // An older parsed form is dropped as well, so a file that became unreadable no longer
            // shows its former contents.
            m_items.erase(entry.key);
            m_skipped[entry.key] = entry.bytes ? entry.fingerprint : entry.stated;
            continue;
        }
        auto item = std::make_unique<Item>();
        item->fingerprint = entry.fingerprint;
        item->hash = hashBytes(*entry.bytes);
        item->root = entry.root;
        item->collection = entry.collection;
        // Replacing an item frees its old tree, its event plan and its record of reported series,
        // so the new content is planned and reported afresh.
        m_items[entry.key] = std::move(item);
        m_skipped.erase(entry.key);
    }
}

CalendarReader::Item* CalendarReader::item(const fs::path& file) const {
    const auto found = m_items.find(file.native());
    // Null for a file that was listed but skipped, so callers have to test for it.
    return found == m_items.end() ? nullptr : found->second.get();
}

namespace {

void addOccurrence(std::vector<CalendarOccurrence>& out, const QString& identifier, const std::optional<QString>& title,
                   const Moment& start, const Moment& end, std::int64_t fromMs, std::int64_t toMs) {
    CalendarOccurrence occurrence;
    occurrence.identifier = identifier;
    occurrence.title = title;
    occurrence.isAllDay = start.isDate;
    if (start.isDate) {
        // Kept when within a day of the interval: the agenda places dates in its own zone.
        const QDate fromDay = QDateTime::fromMSecsSinceEpoch(fromMs, Qt::UTC).date().addDays(-1);
        const QDate toDay = QDateTime::fromMSecsSinceEpoch(toMs, Qt::UTC).date().addDays(1);
        // For an interval covering 5 March in UTC the bounds are 4 and 7 March. An event on 3
        // March ends on 4 March, which is not after the lower bound, and is dropped; events on 4
        // and 7 March are kept and one on 8 March is not.
        if (!(start.date <= toDay && (end.date > fromDay || start.date >= fromDay)))
            return;
        occurrence.startDate = start.date;
        occurrence.endDate = end.date;
    } else {
        occurrence.startMs = start.seconds * 1000;
        occurrence.endMs = end.seconds * 1000;
        // The interval includes its start and excludes its end. An event that ends exactly at the
        // start is dropped, while one of no length at that instant is kept by the second test.
        if (!(occurrence.startMs < toMs && (occurrence.endMs > fromMs || occurrence.startMs >= fromMs)))
            return;
    }
    out.push_back(std::move(occurrence));
}

} // namespace

void CalendarReader::reportUnexpandable(Item& item, const fs::path& file, const QString& uid) {
    // Inserting fails for a UID already reported. The set belongs to the parsed file, so a changed
    // file is reported again.
    if (!item.reportedUnexpandable.insert(uid).second)
        return;
    const QString name = QString::fromStdString(file.filename().string()) + QLatin1Char('#') + uid;
    m_unexpandable.push_back(name);
    qWarning("calendar: leaving out the repetitions of %s in %s (its rule takes more than %d steps or expands to more "
             "than %.0f times a period)",
             qPrintable(uid), file.c_str(), m_limits.maximumRuleSteps, m_limits.maximumRuleWork);
}

CalendarResult<std::vector<CalendarOccurrence>> CalendarReader::events(std::int64_t fromMs, std::int64_t toMs,
                                                                      const QString& readingZone) {
    CalendarResult<std::vector<CalendarOccurrence>> result;
    if (!scan(result.failure))
        return result;
    // An unknown zone name falls back to UTC, so the query still gives a result.
    icaltimezone* reading = icaltimezone_get_builtin_timezone(readingZone.toUtf8().constData());
    if (!reading)
        reading = icaltimezone_get_utc_timezone();
    std::vector<CalendarOccurrence> out;
    // An exclusive bound in seconds, one higher because the division rounds down: for 1500 ms it
    // is 2, so a start at second 1 is still expanded. addOccurrence() then applies the exact bound
    // in milliseconds.
    const Moment until{false, toMs / 1000 + 1, {}};
    // Exclusive too, so the day after the interval's last one is still expanded, as
    // addOccurrence() accepts it.
    const Moment untilDay{true, 0, QDateTime::fromMSecsSinceEpoch(toMs, Qt::UTC).date().addDays(2)};

    for (const auto& collection : m_collections) {
        for (const fs::path& file : collection->files) {
            // Looked at once per file. A cancelled query gives a failure, not the events found so
            // far.
            if (isCancelled())
                return {std::nullopt, CalendarFailure{CalendarFailure::Code::unreadable, QStringLiteral("cancelled")}};
            Item* item = this->item(file);
            if (!item)
                continue;
            if (!item->events || item->events->zone != readingZone)
                item->events = makeEventPlan(item->root, QString::fromStdString(file.filename().string()), readingZone, reading);
            for (const EventPlan::Single& single : item->events->singles)
                addOccurrence(out, single.identifier, single.title, single.start, single.end, fromMs, toMs);
            for (const EventPlan::Series& series : item->events->series) {
                const Span& span = series.span;
                const Moment windowStart = span.start.isDate
                                               ? Moment{true, 0, QDateTime::fromMSecsSinceEpoch(fromMs, Qt::UTC).date().addDays(-2)}
                                               : Moment{false, fromMs / 1000, {}};
                // Skip ahead to the first start whose occurrence could still reach the window.
                Moment skipTo = windowStart;
                // An occurrence that began before the window can still reach into it, so the start
                // moves back by the event's length: by three more days for an all-day event of
                // three days.
                if (span.start.isDate)
                    skipTo.date = windowStart.date.addDays(-span.start.date.daysTo(span.end.date));
                else
                    skipTo.seconds -= std::max<std::int64_t>(0, span.end.seconds - span.start.seconds) + kDaySeconds;
                bool unreadable = false;
                const auto starts = recurrenceStarts(
                    series.master, icalcomponent_get_first_property(series.master, ICAL_DTSTART_PROPERTY), span.start,
                    skipTo, span.start.isDate ? untilDay : until, item->root, reading, m_limits, &unreadable,
                    m_cancelled.get(), &m_ruleSteps);
                if (unreadable) {
                    // Cancelling also sets `unreadable`, so it is tested first; otherwise the
                    // series would be reported as too costly.
                    if (isCancelled())
                        return {std::nullopt, CalendarFailure{CalendarFailure::Code::unreadable, QStringLiteral("cancelled")}};
                    reportUnexpandable(*item, file, series.identifier);
                    continue;
                }
                int emitted = 0;
                for (const auto& [start, ownEnd] : starts) {
                    if (series.overridden.contains(start))
                        continue; // the override stands for this occurrence
                    const std::size_t before = out.size();
                    addOccurrence(out, series.identifier, series.title, start, ownEnd ? *ownEnd : shifted(start, span),
                                  fromMs, toMs);
                    // Occurrences outside the interval add nothing to `out` and do not count
                    // towards the limit.
                    if (out.size() > before && ++emitted >= m_limits.maximumInstancesPerSeries)
                        break;
                }
            }
        }
    }
    result.value = std::move(out);
    return result;
}

namespace {

// The due date of one occurrence of a repeating to-do: it moves with the occurrence, keeping
// the series' distance from start to due, or is the end of the occurrence's own period.
std::optional<Moment> occurrenceDue(const RecurrenceStart& occurrence, const Moment& anchor,
                                    const std::optional<Moment>& due, bool anchoredOnDue) {
    if (!due)
        return std::nullopt;
    // The occurrences are then counted from DUE itself, so the start of the occurrence is its due
    // date.
    if (anchoredOnDue)
        return occurrence.start;
    if (occurrence.end)
        return occurrence.end;
    // With a first start at 09:00 and a due time of 17:00 that day, each occurrence is due eight
    // hours after its own start.
    return shifted(occurrence.start, Span{anchor, *due});
}

struct OpenTodo {
    icalcomponent* master = nullptr;
    // Null when the to-do is done or has no open occurrence left.
    icalcomponent* shown = nullptr; // the override of the open occurrence, or the master
    std::optional<Moment> occurrence; // a repeating to-do's open occurrence (its anchor moment)
    std::optional<Moment> due;
    // The property `due` came from. It supplies the zone for display and the form in which a moved
    // due time is written.
    icalproperty* dueProperty = nullptr;
};

// The to-dos of one file that are still open; repeating ones at their first open occurrence.
// A repeating to-do that cannot be expanded within the limits is left out, its UID added to
// `unexpandable`.
std::vector<OpenTodo> openTodos(icalcomponent* root, icaltimezone* reading, const CalendarReader::Limits& limits,
                                std::vector<icalcomponent*>* mastersOut = nullptr,
                                std::vector<QString>* unexpandable = nullptr, const std::atomic<bool>* cancelled = nullptr,
                                std::uint64_t* stepsTaken = nullptr) {
    std::map<QString, std::map<Moment, icalcomponent*>> overrides;
    std::vector<icalcomponent*> masters;
    for (icalcomponent* todo = icalcomponent_get_first_component(root, ICAL_VTODO_COMPONENT); todo;
         todo = icalcomponent_get_next_component(root, ICAL_VTODO_COMPONENT)) {
        if (auto recurrenceId = propertyMoment(todo, ICAL_RECURRENCEID_PROPERTY, root, reading))
            overrides[uidOf(todo)][*recurrenceId] = todo;
        else
            masters.push_back(todo);
    }
    if (mastersOut)
        *mastersOut = masters;
    std::vector<OpenTodo> open;
    for (icalcomponent* master : masters) {
        OpenTodo entry;
        entry.master = master;
        if (isTodoDone(master)) {
            // A finished to-do stays in the list with nothing to show. completeTodo() can then
            // tell it from one that is not there, and the list's size, which decides the form of
            // the ids, does not change when a to-do is completed.
            open.push_back(OpenTodo{master, nullptr, std::nullopt, std::nullopt, nullptr});
            continue;
        }
        icalproperty* dueProperty = icalcomponent_get_first_property(master, ICAL_DUE_PROPERTY);
        const auto due = propertyMoment(master, ICAL_DUE_PROPERTY, root, reading);
        if (!isRecurring(master)) {
            open.push_back(OpenTodo{master, master, std::nullopt, due, dueProperty});
            continue;
        }
        icalproperty* anchorProperty = icalcomponent_get_first_property(master, ICAL_DTSTART_PROPERTY);
        // Without a start the occurrences are counted from the due date.
        if (!anchorProperty)
            anchorProperty = dueProperty;
        const auto anchor = anchorProperty ? momentOf(valueTime(anchorProperty), zoneOf(anchorProperty, root), reading)
                                           : Moment{};
        // A rule with neither DTSTART nor DUE has nothing to count from, so the to-do is treated
        // as one that does not repeat.
        if (!anchorProperty) {
            open.push_back(OpenTodo{master, master, std::nullopt, due, dueProperty});
            continue;
        }
        // A bound far enough away to leave the end to the rule or the limits. It has to be of the
        // anchor's kind, because Moment sorts times before dates.
        const Moment farFuture = anchor.isDate ? Moment{true, 0, QDate(9999, 12, 31)}
                                               : Moment{false, std::int64_t(253402300799), {}};
        // The first open occurrence lies past at most every completed or removed one.
        CalendarReader::Limits walk = limits;
        // With 3 overrides and 1 EXDATE the walk goes to 3 + 1 + 2 = 6 starts. Even if those four
        // are all done or removed, an open one is still reached, and an endless rule is not walked
        // any further.
        walk.maximumInstancesPerSeries = static_cast<int>(overrides[uidOf(master)].size()) +
                                         icalcomponent_count_properties(master, ICAL_EXDATE_PROPERTY) + 2;
        bool unreadable = false;
        const auto starts = recurrenceStarts(master, anchorProperty, anchor, std::nullopt, farFuture, root, reading, walk,
                                             &unreadable, cancelled, stepsTaken);
        if (unreadable) {
            if (unexpandable)
                unexpandable->push_back(uidOf(master));
            continue;
        }
        const auto& own = overrides[uidOf(master)];
        OpenTodo found{master, nullptr, std::nullopt, std::nullopt, dueProperty};
        for (const auto& [start, ownEnd] : starts) {
            const auto overridden = own.find(start);
            // This occurrence is finished or cancelled, so the search goes on to the next start.
            if (overridden != own.end() && isTodoDone(overridden->second))
                continue;
            found.occurrence = start;
            if (overridden != own.end()) {
                found.shown = overridden->second;
                // An override states its own due time; without one the occurrence has none,
                // whatever the series says.
                found.due = propertyMoment(overridden->second, ICAL_DUE_PROPERTY, root, reading);
                found.dueProperty = icalcomponent_get_first_property(overridden->second, ICAL_DUE_PROPERTY);
            } else {
                found.shown = master;
                found.due = occurrenceDue(RecurrenceStart{start, ownEnd}, anchor, due, anchorProperty == dueProperty);
            }
            break;
        }
        // If no open start was found the entry still goes in, with nothing to show, and counts as
        // completed.
        open.push_back(found);
    }
    return open;
}

std::optional<CalendarDue> dueComponents(const Moment& due, icalproperty* property, icalcomponent* root) {
    CalendarDue result;
    // A whole day has no time and no zone, so those members stay unset.
    if (due.isDate) {
        result.year = due.date.year();
        result.month = due.date.month();
        result.day = due.date.day();
        return result;
    }
    if (!property)
        return std::nullopt;
    const icaltimetype stated = valueTime(property);
    icaltimezone* zone = nullptr;
    if (icaltime_is_utc(stated)) {
        zone = icaltimezone_get_utc_timezone();
        result.timeZone = QStringLiteral("Etc/UTC");
    } else if ((zone = zoneOf(property, root))) {
        const char* location = icaltimezone_get_location(zone);
        // The location is handed out only if the name can be looked up without the file, since the
        // result does not carry the file's own zone definition.
        if (location && icaltimezone_get_builtin_timezone(location)) {
            result.timeZone = QString::fromUtf8(location);
        } else {
            // A zone only the file defines: state the due time in UTC.
            zone = icaltimezone_get_utc_timezone();
            result.timeZone = QStringLiteral("Etc/UTC");
        }
    }
    const icaltimetype local = zone ? icaltime_from_timet_with_zone(due.seconds, 0, zone)
                                    : icaltime_from_timet_with_zone(due.seconds, 0, nullptr);
    // The zone name stays unset, which tells a floating time from one in UTC.
    if (!zone) {
        // Floating: the wall time as written (moved with the occurrence in seconds of the day).
        const QDateTime wall = QDateTime::fromSecsSinceEpoch(due.seconds, Qt::UTC);
        (void)local;
        result.year = wall.date().year();
        result.month = wall.date().month();
        result.day = wall.date().day();
        result.hour = wall.time().hour();
        result.minute = wall.time().minute();
        result.second = wall.time().second();
        return result;
    }
    result.year = local.year;
    result.month = local.month;
    result.day = local.day;
    result.hour = local.hour;
    result.minute = local.minute;
    result.second = local.second;
    return result;
}

// The id is "work/a.ics" for a file with one to-do and "work/a.ics#uid" for one with several.
// completeTodo() takes it apart again, so both have to keep the same form.
QString todoId(const QString& collectionId, const fs::path& file, const QString& uid, bool several) {
    QString id = collectionId + QLatin1Char('/') + QString::fromStdString(file.filename().string());
    if (several)
        id += QLatin1Char('#') + uid;
    return id;
}

} // namespace

CalendarResult<std::vector<CalendarTodo>> CalendarReader::incompleteTodos(const QString& readingZone) {
    CalendarResult<std::vector<CalendarTodo>> result;
    if (!scan(result.failure))
        return result;
    // Floating due times are read as wall times: UTC here, so the wall clock comes back unchanged.
    (void)readingZone;
    icaltimezone* wallClock = icaltimezone_get_utc_timezone();
    std::vector<CalendarTodo> out;
    for (const auto& collection : m_collections) {
        for (const fs::path& file : collection->files) {
            if (isCancelled())
                return {std::nullopt, CalendarFailure{CalendarFailure::Code::unreadable, QStringLiteral("cancelled")}};
            Item* item = this->item(file);
            if (!item)
                continue;
            std::vector<QString> unexpandable;
            const auto open = openTodos(item->root, wallClock, m_limits, nullptr, &unexpandable, m_cancelled.get(), &m_ruleSteps);
            // A cancelled expansion looks like one that is too costly, so this is tested before
            // anything is reported.
            if (isCancelled())
                return {std::nullopt, CalendarFailure{CalendarFailure::Code::unreadable, QStringLiteral("cancelled")}};
            for (const QString& uid : unexpandable)
                reportUnexpandable(*item, file, uid);
            for (const OpenTodo& todo : open) {
                if (!todo.shown)
                    continue;
                CalendarTodo entry;
                // The size includes finished to-dos, and completeTodo() applies the same count
                // when an id has no UID.
                entry.id = todoId(collection->id, file, uidOf(todo.master), open.size() > 1);
                entry.title = textOf(todo.shown, ICAL_SUMMARY_PROPERTY);
                entry.list = collection->displayName;
                if (todo.due)
                    entry.due = dueComponents(*todo.due, todo.dueProperty, item->root);
                entry.canComplete = collection->writable;
                entry.revision = item->hash;
                out.push_back(std::move(entry));
            }
        }
    }
    result.value = std::move(out);
    return result;
}

namespace {

// Replaces all properties of this kind with the given one, which the component then owns. The
// search begins again after each removal, because removing a property disturbs libical's position
// in the list.
void setProperty(icalcomponent* component, icalproperty* property) {
    const icalproperty_kind kind = icalproperty_isa(property);
    while (icalproperty* old = icalcomponent_get_first_property(component, kind)) {
        icalcomponent_remove_property(component, old);
        icalproperty_free(old);
    }
    icalcomponent_add_property(component, property);
}

// The times are written in UTC, as iCalendar asks for COMPLETED and LAST-MODIFIED. Each value
// replaces an earlier one, so marking twice leaves no duplicates.
void markCompleted(icalcomponent* todo, std::int64_t nowSeconds) {
    const icaltimetype now = icaltime_from_timet_with_zone(static_cast<time_t>(nowSeconds), 0, icaltimezone_get_utc_timezone());
    setProperty(todo, icalproperty_new_status(ICAL_STATUS_COMPLETED));
    setProperty(todo, icalproperty_new_completed(now));
    setProperty(todo, icalproperty_new_percentcomplete(100));
    setProperty(todo, icalproperty_new_lastmodified(now));
}

// A copy of a time property moved to another start, keeping its TZID.
icalproperty* movedTimeProperty(icalproperty* original, const Moment& moment, icalcomponent* root, icaltimezone* reading,
                                icalproperty* (*make)(icaltimetype)) {
    // The original decides the form of the new value: UTC stays UTC, and a zoned or floating time
    // stays a wall time. `make` decides the kind of property, so a DTSTART can become a
    // RECURRENCE-ID in the same form.
    const icaltimetype stated = valueTime(original);
    icaltimetype time;
    if (moment.isDate) {
        time = icaltime_null_date();
        time.year = moment.date.year();
        time.month = moment.date.month();
        time.day = moment.date.day();
        time.is_date = 1;
        // A null date's time fields are -1, which moves a rule's occurrences a day back when the
        // date is read again before it is written.
        time.hour = time.minute = time.second = 0;
    } else if (icaltime_is_utc(stated)) {
        time = icaltime_from_timet_with_zone(static_cast<time_t>(moment.seconds), 0, icaltimezone_get_utc_timezone());
    } else {
        icaltimezone* zone = zoneOf(original, root);
        time = icaltime_from_timet_with_zone(static_cast<time_t>(moment.seconds), 0, zone ? zone : reading);
        // Without a zone the value is written as a bare wall time, and the TZID copied below names
        // the zone.
        time.zone = nullptr;
    }
    icalproperty* property = make(time);
    if (icalparameter* tzid = icalproperty_get_first_parameter(original, ICAL_TZID_PARAMETER))
        icalproperty_add_parameter(property, icalparameter_new_clone(tzid));
    return property;
}

void removeProperties(icalcomponent* component, std::initializer_list<icalproperty_kind> kinds) {
    for (icalproperty_kind kind : kinds) {
        while (icalproperty* old = icalcomponent_get_first_property(component, kind)) {
            icalcomponent_remove_property(component, old);
            icalproperty_free(old);
        }
    }
}

// The property a repeating to-do's occurrences are counted from: DTSTART, else DUE.
icalproperty* anchorPropertyOf(icalcomponent* todo) {
    if (icalproperty* start = icalcomponent_get_first_property(todo, ICAL_DTSTART_PROPERTY))
        return start;
    return icalcomponent_get_first_property(todo, ICAL_DUE_PROPERTY);
}

// How many occurrences a rule gives before `limit`, counted from the series' anchor.
int ruleOccurrencesBefore(const icalrecurrencetype& recurrence, icalproperty* anchorProperty, const Moment& limit,
                          icalcomponent* root, icaltimezone* reading, int maximumSteps) {
    // Counts what the rule itself gives, without regard to EXDATEs and RDATEs, because COUNT is
    // defined that way. The walk ends at the limit, at the rule's end or when the steps run out.
    icalrecur_iterator* iterator = icalrecur_iterator_new(recurrence, valueTime(anchorProperty));
    if (!iterator)
        return 0;
    icaltimezone* zone = zoneOf(anchorProperty, root);
    int count = 0;
    for (int step = 0; step < maximumSteps; ++step) {
        const icaltimetype next = icalrecur_iterator_next(iterator);
        if (icaltime_is_null_time(next) || !(momentOf(next, zone, reading) < limit))
            break;
        ++count;
    }
    icalrecur_iterator_free(iterator);
    return count;
}

// How many coming occurrences the series that goes on must share with the one it continues.
constexpr int kComparedOccurrences = 64;

// Completes one occurrence of a repeating to-do as to-do programs that keep one to-do per file
// do: the to-do in the file becomes that occurrence, completed and no longer repeating, and the
// series goes on from its next occurrence as a new to-do (a new UID, with the overrides of later
// occurrences) in a calendar of its own, returned in `continuation` (empty when no occurrence is
// left). Every reader then agrees on what is done and on what is due next, also one that reads
// only the first to-do of a file and knows nothing of RECURRENCE-ID overrides.
// False, with `root` untouched, when the rule cannot be restarted at the next occurrence with the
// same occurrences after it (a series whose next occurrence lies off its rule, say).
bool splitRepeatingTodo(icalcomponent* root, const OpenTodo& todo, const QString& newUid, std::int64_t nowSeconds,
                        icaltimezone* reading, const CalendarReader::Limits& limits, std::string& continuation) {
    icalcomponent* master = todo.master;
    const QString uid = uidOf(master);
    icalproperty* anchorProperty = anchorPropertyOf(master);
    if (!anchorProperty || !todo.occurrence)
        return false;
    const Moment anchor = momentOf(valueTime(anchorProperty), zoneOf(anchorProperty, root), reading);
    icalproperty* dueProperty = icalcomponent_get_first_property(master, ICAL_DUE_PROPERTY);
    const std::optional<Moment> due = propertyMoment(master, ICAL_DUE_PROPERTY, root, reading);
    const Moment done = *todo.occurrence;
    const Moment farFuture = anchor.isDate ? Moment{true, 0, QDate(9999, 12, 31)} : Moment{false, std::int64_t(253402300799), {}};

    std::vector<icalcomponent*> overrides, later;
    for (icalcomponent* component = icalcomponent_get_first_component(root, ICAL_VTODO_COMPONENT); component;
         component = icalcomponent_get_next_component(root, ICAL_VTODO_COMPONENT)) {
        // Other to-dos in the file stay as they are; just the components with the series' UID take
        // part in the split.
        if (component == master || uidOf(component) != uid)
            continue;
        if (const auto recurrenceId = propertyMoment(component, ICAL_RECURRENCEID_PROPERTY, root, reading)) {
            overrides.push_back(component);
            // Overrides of later occurrences go along with the series. The others belong to
            // occurrences already dealt with.
            if (done < *recurrenceId)
                later.push_back(component);
        }
    }

    // The occurrences after the completed one. Each rule gives at most one occurrence per earlier
    // override or EXDATE before it, so this many steps reach well past the compared ones.
    const int exdates = icalcomponent_count_properties(master, ICAL_EXDATE_PROPERTY);
    CalendarReader::Limits walk = limits;
    // With 2 overrides and 1 EXDATE the limit is 2 + 2 + 64 + 2 = 70 starts, so enough remain
    // after the completed one to compare.
    walk.maximumInstancesPerSeries = static_cast<int>(overrides.size()) + 2 * exdates + kComparedOccurrences + 2;
    std::vector<RecurrenceStart> rest;
    bool unreadable = false;
    for (const RecurrenceStart& start : recurrenceStarts(master, anchorProperty, anchor, std::nullopt, farFuture, root,
                                                         reading, walk, &unreadable)) {
        if (done < start.start)
            rest.push_back(start);
    }
    if (unreadable)
        return false;

    using Owned = std::unique_ptr<icalcomponent, void (*)(icalcomponent*)>;
    // Work is done on copies with owners of their own. The early returns below free them and leave
    // `root` as it was.
    Owned completed(icalcomponent_new_clone(todo.shown), icalcomponent_free);
    removeProperties(completed.get(), {ICAL_RRULE_PROPERTY, ICAL_RDATE_PROPERTY, ICAL_EXDATE_PROPERTY,
                                       ICAL_RECURRENCEID_PROPERTY});
    // An override already carries the times of its occurrence. The series' own component still has
    // those of the first one and has to be moved.
    if (todo.shown == master) {
        if (icalproperty* start = icalcomponent_get_first_property(master, ICAL_DTSTART_PROPERTY))
            setProperty(completed.get(), movedTimeProperty(start, done, root, reading, icalproperty_new_dtstart));
        if (todo.due && todo.dueProperty)
            setProperty(completed.get(), movedTimeProperty(todo.dueProperty, *todo.due, root, reading, icalproperty_new_due));
    }
    markCompleted(completed.get(), nowSeconds);

    continuation.clear();
    // With nothing left after the completed occurrence no new series is made, and `continuation`
    // stays empty.
    if (!rest.empty()) {
        const RecurrenceStart& next = rest.front();
        Owned series(icalcomponent_new_clone(master), icalcomponent_free);
        // The old UID stays with the completed to-do, so the series needs another one or the two
        // would be taken for the same to-do.
        icalcomponent_set_uid(series.get(), newUid.toUtf8().constData());
        // A COUNT counts from the start, which moves on to the next occurrence.
        std::vector<icalproperty*> rules;
        for (icalproperty* rule = icalcomponent_get_first_property(series.get(), ICAL_RRULE_PROPERTY); rule;
             rule = icalcomponent_get_next_property(series.get(), ICAL_RRULE_PROPERTY))
            rules.push_back(rule);
        for (icalproperty* rule : rules) {
            icalrecurrencetype recurrence = icalproperty_get_rrule(rule);
            // A rule that ends by UNTIL or not at all still fits after the start has moved.
            if (recurrence.count <= 0)
                continue;
            // For a weekly COUNT=10 whose third occurrence is completed, three lie before the next
            // start, so the new rule gets COUNT=7.
            const int left = recurrence.count -
                             ruleOccurrencesBefore(recurrence, anchorProperty, next.start, root, reading, limits.maximumRuleSteps);
            if (left > 0) {
                recurrence.count = left;
                icalproperty_set_rrule(rule, recurrence);
            } else {
                // The rule is used up, and what is left comes from another rule or from RDATEs.
                // Keeping it would make it count again from the new start.
                icalcomponent_remove_property(series.get(), rule);
                icalproperty_free(rule);
            }
        }
        // Dates added or left out before the new start lie behind it.
        for (icalproperty_kind kind : {ICAL_RDATE_PROPERTY, ICAL_EXDATE_PROPERTY}) {
            std::vector<icalproperty*> behind;
            for (icalproperty* date = icalcomponent_get_first_property(series.get(), kind); date;
                 date = icalcomponent_get_next_property(series.get(), kind)) {
                const icaltimetype time = valueTime(date);
                if (!icaltime_is_null_time(time) && momentOf(time, zoneOf(date, root), reading) < next.start)
                    behind.push_back(date);
            }
            // Collected first and removed afterwards, because removing during the walk would
            // disturb libical's position in the list.
            for (icalproperty* date : behind) {
                icalcomponent_remove_property(series.get(), date);
                icalproperty_free(date);
            }
        }
        if (icalproperty* start = icalcomponent_get_first_property(master, ICAL_DTSTART_PROPERTY))
            setProperty(series.get(), movedTimeProperty(start, next.start, root, reading, icalproperty_new_dtstart));
        if (dueProperty && due) {
            // Has a value whenever `due` has one, so it can be dereferenced below.
            const auto nextDue = occurrenceDue(next, anchor, due, anchorProperty == dueProperty);
            setProperty(series.get(), movedTimeProperty(dueProperty, *nextDue, root, reading, icalproperty_new_due));
        }
        const icaltimetype now =
            icaltime_from_timet_with_zone(static_cast<time_t>(nowSeconds), 0, icaltimezone_get_utc_timezone());
        setProperty(series.get(), icalproperty_new_dtstamp(now));
        setProperty(series.get(), icalproperty_new_lastmodified(now));

        // The series that goes on must hold exactly the occurrences left.
        icalproperty* newAnchorProperty = anchorPropertyOf(series.get());
        const Moment newAnchor = momentOf(valueTime(newAnchorProperty), zoneOf(newAnchorProperty, root), reading);
        // The start was turned into a wall time and read back; if that does not give the same
        // moment, the series cannot go on from there.
        if (!(newAnchor == next.start))
            return false;
        CalendarReader::Limits check = limits;
        // Room for the excluded dates that are left, so that the compared occurrences are still
        // reached after those are taken out.
        check.maximumInstancesPerSeries =
            2 * icalcomponent_count_properties(series.get(), ICAL_EXDATE_PROPERTY) + kComparedOccurrences + 2;
        const auto continued = recurrenceStarts(series.get(), newAnchorProperty, newAnchor, std::nullopt, farFuture, root,
                                                reading, check, &unreadable);
        if (unreadable)
            return false;
        const std::size_t compared = std::min<std::size_t>(rest.size(), kComparedOccurrences);
        // With 10 occurrences left the new series must have exactly those 10. With 200 left the
        // first 64 must agree in start and in own end, and the rest is not compared.
        if (continued.size() < compared || (rest.size() < std::size_t(kComparedOccurrences) && continued.size() != rest.size()) ||
            !std::equal(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(compared), continued.begin()))
            return false;

        // Its calendar: the file's own properties and time zones, the series and the overrides of
        // its occurrences.
        Owned calendar(icalcomponent_new_clone(root), icalcomponent_free);
        std::vector<icalcomponent*> others;
        for (icalcomponent* component = icalcomponent_get_first_component(calendar.get(), ICAL_ANY_COMPONENT); component;
             component = icalcomponent_get_next_component(calendar.get(), ICAL_ANY_COMPONENT)) {
            // Time zone definitions stay, because the TZIDs in the new file refer to them. All
            // other components are taken out of the copy.
            if (icalcomponent_isa(component) != ICAL_VTIMEZONE_COMPONENT)
                others.push_back(component);
        }
        for (icalcomponent* component : others) {
            icalcomponent_remove_component(calendar.get(), component);
            icalcomponent_free(component);
        }
        // The calendar owns the series from here and frees it with itself.
        icalcomponent_add_component(calendar.get(), series.release());
        for (icalcomponent* occurrence : later) {
            icalcomponent* moved = icalcomponent_new_clone(occurrence);
            // The overrides have to carry the new UID, or they would no longer belong to the
            // series.
            icalcomponent_set_uid(moved, newUid.toUtf8().constData());
            icalcomponent_add_component(calendar.get(), moved);
        }
        const char* text = icalcomponent_as_ical_string(calendar.get());
        if (!text)
            return false;
        // The text lies in a buffer that libical manages, so it is copied here.
        continuation = text;
    }

    // The completed occurrence takes the series' place in its file.
    icalcomponent_remove_component(root, master);
    // From here on `root` is changed and no step returns false. The to-do passed in still points
    // to the components freed here, so the caller must not use its `master` or `shown` after a
    // successful split.
    icalcomponent_free(master);
    for (icalcomponent* occurrence : overrides) {
        icalcomponent_remove_component(root, occurrence);
        icalcomponent_free(occurrence);
    }
    // The tree takes over the completed copy, which keeps the original UID.
    icalcomponent_add_component(root, completed.release());
    return true;
}

} // namespace

std::optional<CalendarFailure> CalendarReader::completeTodo(const QString& id, std::uint64_t revision,
                                                            std::int64_t nowMs) {
    std::optional<CalendarFailure> scanFailure;
    if (!scan(scanFailure))
        return scanFailure;
    // Which file: the collection and file name before any "#uid".
    const QString path = id.section(QLatin1Char('#'), 0, 0);
    // Takes all that follows the first "#", so a UID may contain that sign: "work/a.ics#x#1" gives
    // the file "work/a.ics" and the UID "x#1".
    const QString wantedUid = id.contains(QLatin1Char('#')) ? id.section(QLatin1Char('#'), 1) : QString();
    const QString collectionId = path.section(QLatin1Char('/'), 0, 0);
    const QString fileName = path.section(QLatin1Char('/'), 1);
    Collection* collection = nullptr;
    fs::path file;
    for (const auto& candidate : m_collections) {
        if (candidate->id != collectionId)
            continue;
        for (const fs::path& f : candidate->files) {
            if (QString::fromStdString(f.filename().string()) == fileName) {
                collection = candidate.get();
                file = f;
            }
        }
    }
    if (!collection)
        return CalendarFailure{CalendarFailure::Code::notFound, id};
    if (!collection->writable || ::access(collection->folder.c_str(), W_OK | X_OK) != 0)
        return CalendarFailure{CalendarFailure::Code::readOnly, id};

    // Read the file again: it must hold exactly what was shown.
    std::error_code error;
    // For a link the target is both read and written, so the link itself stays in its folder.
    const fs::path target = fs::is_symlink(file, error) ? fs::canonical(file, error) : file;
    Fingerprint fingerprint;
    QString readError;
    const auto bytes = readSmallFile(target, m_limits.maximumFileSize, fingerprint, readError);
    if (!bytes)
        return CalendarFailure{CalendarFailure::Code::notFound, readError};
    // A difference means that the file was edited after the list was made. Nothing is written
    // then, so the edit is not lost.
    if (hashBytes(*bytes) != revision)
        return CalendarFailure{CalendarFailure::Code::changedOnDisk, id};
    icalcomponent* root = icalparser_parse_string(bytes->c_str());
    if (!root || icalcomponent_isa(root) != ICAL_VCALENDAR_COMPONENT) {
        if (root)
            icalcomponent_free(root);
        return CalendarFailure{CalendarFailure::Code::malformed, id};
    }
    // Frees the tree on each way out. The entries of `open` point into it and are valid only while
    // it lives.
    std::unique_ptr<icalcomponent, void (*)(icalcomponent*)> owner(root, icalcomponent_free);

    // The same zone as in incompleteTodos(), so that the same occurrence is found open as the one
    // shown.
    icaltimezone* wallClock = icaltimezone_get_utc_timezone();
    const auto open = openTodos(root, wallClock, m_limits);
    const OpenTodo* todo = nullptr;
    for (const OpenTodo& candidate : open) {
        // An id without a UID fits only a file with a single to-do. If others were added, nothing
        // matches and the to-do is reported as not found.
        if (wantedUid.isEmpty() ? open.size() == 1 : uidOf(candidate.master) == wantedUid)
            todo = &candidate;
    }
    if (!todo)
        return CalendarFailure{CalendarFailure::Code::notFound, id};
    if (!todo->shown)
        return std::nullopt; // completed already: nothing to write
    const std::int64_t nowSeconds = nowMs / 1000;
    // A repeating to-do: the series going on from its next occurrence, written to a file of its own.
    std::string continuation;
    fs::path continuationFile;
    QString newUid;
    // Looks for an unused file name beside the original, with up to eight tries. If none is found
    // the path stays empty, and the occurrence is completed within the file instead.
    for (int attempt = 0; todo->occurrence && attempt < 8 && continuationFile.empty(); ++attempt) {
        newUid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const fs::path candidate = file.parent_path() / (newUid.toStdString() + ".ics");
        std::error_code existsError;
        if (!fs::exists(candidate, existsError) && !existsError)
            continuationFile = candidate;
    }
    if (!todo->occurrence) {
        // A to-do that does not repeat is completed in place.
        markCompleted(todo->shown, nowSeconds);
    } else if (!continuationFile.empty() &&
               splitRepeatingTodo(root, *todo, newUid, nowSeconds, wallClock, m_limits, continuation)) {
        // Written below: the continuation first, so that a failure leaves the series as it was.
    } else if (todo->shown != todo->master) {
        markCompleted(todo->shown, nowSeconds); // the occurrence already has its own component
    } else {
        // Complete this occurrence only: an override of it, completed; the series goes on.
        icalcomponent* done = icalcomponent_new_clone(todo->master);
        // The copy stands for one occurrence, so it must not repeat, and any old RECURRENCE-ID
        // would point to another one.
        for (icalproperty_kind kind : {ICAL_RRULE_PROPERTY, ICAL_RDATE_PROPERTY, ICAL_EXDATE_PROPERTY,
                                       ICAL_RECURRENCEID_PROPERTY}) {
            while (icalproperty* old = icalcomponent_get_first_property(done, kind)) {
                icalcomponent_remove_property(done, old);
                icalproperty_free(old);
            }
        }
        icalproperty* anchorProperty = icalcomponent_get_first_property(todo->master, ICAL_DTSTART_PROPERTY);
        if (!anchorProperty)
            anchorProperty = icalcomponent_get_first_property(todo->master, ICAL_DUE_PROPERTY);
        // The RECURRENCE-ID holds the start that the rule gives, in the form of the anchor.
        // openTodos() matches it with that start next time and passes over the completed
        // occurrence.
        icalcomponent_add_property(done, movedTimeProperty(anchorProperty, *todo->occurrence, root, wallClock,
                                                           icalproperty_new_recurrenceid));
        if (icalproperty* start = icalcomponent_get_first_property(todo->master, ICAL_DTSTART_PROPERTY))
            setProperty(done, movedTimeProperty(start, *todo->occurrence, root, wallClock, icalproperty_new_dtstart));
        // The copy still has the due time of the first occurrence, so it is moved as well.
        if (todo->due && todo->dueProperty)
            setProperty(done, movedTimeProperty(todo->dueProperty, *todo->due, root, wallClock, icalproperty_new_due));
        markCompleted(done, nowSeconds);
        icalcomponent_add_component(root, done);
    }

    const char* text = icalcomponent_as_ical_string(root);
    if (!text)
        return CalendarFailure{CalendarFailure::Code::writeFailed, id};
    struct stat info {};
    // The file keeps its permission bits, and a continuation gets the same ones. The default
    // serves when the file's state cannot be read.
    const mode_t mode = ::stat(target.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0644;
    const bool continues = !continuation.empty();
    // If this fails the original file has not been touched yet, so the series is unchanged.
    if (continues && !writeFileAtomically(continuationFile, continuation, mode))
        return CalendarFailure{CalendarFailure::Code::writeFailed, QString::fromLocal8Bit(std::strerror(errno))};
    if (!writeFileAtomically(target, text, mode)) {
        // Kept before unlink(), which may set errno itself.
        const int writeError = errno;
        // The original still holds the whole series, so the new file is removed; otherwise the
        // later occurrences would appear twice.
        if (continues)
            ::unlink(continuationFile.c_str());
        return CalendarFailure{CalendarFailure::Code::writeFailed, QString::fromLocal8Bit(std::strerror(writeError))};
    }
    m_items.erase(file.native()); // read again at the next query
    return std::nullopt;
}

} // namespace brevold
