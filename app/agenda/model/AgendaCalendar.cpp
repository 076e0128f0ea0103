/*
 * Answers the agenda's date questions (day, month and week spans, shifted dates, component
 * conversion) by running an ICU calendar over UTC instants. Each query builds a fresh calendar
 * through makeIcuCalendar, feeds it the instant or the components, and turns the result back into
 * a Qt value, so queries share no calendar state. What they do share is a process-wide zone cache
 * behind a mutex, from which each calendar gets its own clone. ICU failures come back as an empty
 * optional, or as a fixed fallback where the return type has no room for one.
 */
#include "app/agenda/model/AgendaCalendar.h"

#include "app/core/widgets/ShelfWorldClock.h"
#include "platform/locale/SystemLocale.h"

#include <QTimeZone>

#include <unicode/basictz.h>
#include <unicode/calendar.h>
#include <unicode/rbtz.h>
#include <unicode/tzrule.h>
#include <unicode/ucal.h>

#include <limits>
#include <map>
#include <mutex>

namespace brevold {

namespace {

// The cast holds because both sides store UTF-16 code units; the explicit length means no
// terminator is searched for.
icu::UnicodeString toIcu(const QString& text) {
    return icu::UnicodeString(reinterpret_cast<const UChar*>(text.utf16()), static_cast<int32_t>(text.size()));
}

// The zone's rules from the system's zone files, as an ICU zone with the same transitions.
std::unique_ptr<icu::BasicTimeZone> zoneFromSystemFiles(const QString& identifier) {
    const QTimeZone zone(identifier.toUtf8());
    if (!zone.isValid())
        return nullptr;
    // Only transitions inside this window are copied. Before the first one the initial rule
    // applies, and after the last one its offsets stay in force.
    const QDateTime from(QDate(1850, 1, 1), QTime(0, 0), Qt::UTC);
    const QDateTime to(QDate(2200, 1, 1), QTime(0, 0), Qt::UTC);
    QTimeZone::OffsetData first = zone.offsetData(from);
    const QList<QTimeZone::OffsetData> transitions = zone.transitions(from, to);
    // Qt has no offsets at `from` for a zone whose data begins later, nor for its fixed-offset
    // zones (UTC, UTC+03:00, ...); it marks them with the lowest int. The earliest transition's
    // offsets stand in before it, and a zone without transitions keeps its one offset.
    constexpr int kUnknown = std::numeric_limits<int>::min();
    if (first.offsetFromUtc == kUnknown || first.daylightTimeOffset == kUnknown) {
        if (!transitions.isEmpty()) {
            first = transitions.front();
        } else {
            first.offsetFromUtc = zone.standardTimeOffset(QDateTime::currentDateTimeUtc());
            first.daylightTimeOffset = 0;
        }
        if (first.offsetFromUtc == kUnknown || first.daylightTimeOffset == kUnknown)
            return nullptr;
    }
    // Qt gives the total offset in seconds, while ICU wants the standard offset and the daylight
    // part separately, in milliseconds. A total of 7200 with 3600 of daylight time becomes 3600000
    // and 3600000.
    const int firstDst = first.daylightTimeOffset;
    auto* initial = new icu::InitialTimeZoneRule(toIcu(identifier), (first.offsetFromUtc - firstDst) * 1000,
                                                 firstDst * 1000);
    // The rule-based zone takes ownership of `initial` and of the rules added below, which is why
    // nothing here deletes them.
    auto result = std::make_unique<icu::RuleBasedTimeZone>(toIcu(identifier), initial);

    // One ICU time-array rule carries a single offset pair and many start times, so transitions
    // are grouped by pair. A zone that alternates between {3600, 0} and {3600, 3600} needs two
    // rules, however many years it covers.
    std::map<std::pair<int, int>, std::vector<UDate>> starts;
    for (const QTimeZone::OffsetData& transition : transitions) {
        const int dst = transition.daylightTimeOffset;
        starts[{transition.offsetFromUtc - dst, dst}].push_back(
            static_cast<UDate>(transition.atUtc.toMSecsSinceEpoch()));
    }
    UErrorCode status = U_ZERO_ERROR;
    for (const auto& [offsets, times] : starts) {
        auto* rule = new icu::TimeArrayTimeZoneRule(toIcu(identifier), offsets.first * 1000, offsets.second * 1000,
                                                    times.data(), static_cast<int32_t>(times.size()),
                                                    icu::DateTimeRule::UTC_TIME);
        result->addTransitionRule(rule, status);
    }
    // ICU puts the transitions in order here, so this must follow the last added rule and precede
    // any use of the zone. An error from an earlier addTransitionRule call is still in `status`
    // and is caught below.
    result->complete(status);
    if (U_FAILURE(status))
        return nullptr;
    return result;
}

// The returned reference stays valid after the lock is released: entries are never erased, and the
// map holds pointers, so later insertions don't move a zone. The first lookup fixes an
// identifier's rules for the life of the process; later changes to the zone files are not picked
// up.
const icu::TimeZone& cachedZone(const QString& identifier) {
    static std::mutex mutex;
    static std::map<QString, std::unique_ptr<icu::TimeZone>> zones;
    std::lock_guard lock(mutex);
    auto found = zones.find(identifier);
    if (found == zones.end()) {
        std::unique_ptr<icu::TimeZone> made;
        if (isKnownTimeZoneIdentifier(identifier) && systemListsZone(identifier))
            made = zoneFromSystemFiles(identifier);
        // Reached when the identifier fails a check above or its system data can't be used. ICU
        // returns its unknown zone, which behaves as GMT, rather than null for an identifier it
        // doesn't recognise, so the dereference below has an object.
        if (!made)
            made.reset(icu::TimeZone::createTimeZone(toIcu(identifier)));
        found = zones.emplace(identifier, std::move(made)).first;
    }
    return *found->second;
}

} // namespace

// ICU counts milliseconds in a double and Qt in a 64-bit integer; a fraction of a millisecond is
// dropped.
QDateTime dateFromUDate(double udate) {
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(udate), Qt::UTC);
}

double udateFromDate(const QDateTime& date) { return static_cast<double>(date.toMSecsSinceEpoch()); }

// Hands out a clone because callers take ownership, while the cached zone has to stay in the map.
std::unique_ptr<icu::TimeZone> makeAgendaTimeZone(const QString& identifier) {
    return std::unique_ptr<icu::TimeZone>(cachedZone(identifier).clone());
}

// A first weekday outside 1 to 7, such as 0 or 8, becomes 1 (Sunday), so the week arithmetic in
// intervalOf can rely on the range.
AgendaCalendar::AgendaCalendar(QString timeZone, int firstWeekday, QString identifier, QString locale)
    : m_timeZone(std::move(timeZone)), m_firstWeekday(firstWeekday >= 1 && firstWeekday <= 7 ? firstWeekday : 1),
      m_identifier(std::move(identifier)), m_locale(std::move(locale)) {}

AgendaCalendar AgendaCalendar::autoupdatingCurrent() {
    QString zone = QString::fromUtf8(QTimeZone::systemTimeZoneId());
    if (!isKnownTimeZoneIdentifier(zone))
        zone = QStringLiteral("Etc/UTC");
    QString format = SystemLocale::current().formatIdentifier();
    if (format.isEmpty())
        format = QStringLiteral("en_US");
    // Creating an ICU calendar just to read two values is costly, so the result is kept per thread
    // and per format identifier; being thread-local, it needs no lock. The zone and the format are
    // still read on each call, and a changed format gets its own entry. The fallback pair is
    // cached as well.
    thread_local std::map<QString, std::pair<QString, int>> known;
    auto found = known.find(format);
    if (found == known.end()) {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Locale icuLocale = icu::Locale::createCanonical(format.toUtf8().constData());
        std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(icuLocale, status));
        QString type = QStringLiteral("gregorian");
        int first = 1;
        if (U_SUCCESS(status) && calendar) {
            type = QString::fromLatin1(calendar->getType());
            first = calendar->getFirstDayOfWeek(status);
        }
        found = known.emplace(format, std::make_pair(type, first)).first;
    }
    return AgendaCalendar(zone, found->second.second, found->second.first, locale::canonicalIdentifier(format));
}

AgendaCalendar AgendaCalendar::withTimeZone(const QString& timeZone) const {
    AgendaCalendar copy = *this;
    copy.m_timeZone = timeZone;
    return copy;
}

// Goes through the constructor so that the range check applies to the new weekday too.
AgendaCalendar AgendaCalendar::withFirstWeekday(int firstWeekday) const {
    return AgendaCalendar(m_timeZone, firstWeekday, m_identifier, m_locale);
}

std::unique_ptr<icu::Calendar> AgendaCalendar::makeIcuCalendar() const {
    UErrorCode status = U_ZERO_ERROR;
    // The keyword selects the calendar system by `m_identifier` instead of the locale's default,
    // while the locale still supplies the weekend rules.
    const QByteArray localeId = (m_locale + QStringLiteral("@calendar=") + m_identifier).toUtf8();
    // createInstance takes ownership of the zone even when it fails, hence release().
    std::unique_ptr<icu::Calendar> calendar(
        icu::Calendar::createInstance(makeAgendaTimeZone(m_timeZone).release(), icu::Locale(localeId.constData()), status));
    if (U_FAILURE(status) || !calendar)
        return nullptr;
    calendar->setFirstDayOfWeek(static_cast<UCalendarDaysOfWeek>(m_firstWeekday));
    calendar->setLenient(true);
    // With clocks jumping from 02:00 to 03:00, a wall time of 02:30 resolves to 03:00. A wall time
    // that occurs twice resolves to its earlier instant. startOfSetDay depends on both settings.
    calendar->setSkippedWallTimeOption(UCAL_WALLTIME_NEXT_VALID);
    calendar->setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
    return calendar;
}

namespace {

// The first instant of the day that `calendar` is set to.
std::optional<UDate> startOfSetDay(icu::Calendar& calendar) {
    UErrorCode status = U_ZERO_ERROR;
    // The extended year runs on across eras, so together with the day of the year it names a day
    // without an era field. Both must be read before clear() wipes them.
    const int32_t year = calendar.get(UCAL_EXTENDED_YEAR, status);
    const int32_t dayOfYear = calendar.get(UCAL_DAY_OF_YEAR, status);
    if (U_FAILURE(status))
        return std::nullopt;
    calendar.clear();
    calendar.set(UCAL_EXTENDED_YEAR, year);
    calendar.set(UCAL_DAY_OF_YEAR, dayOfYear);
    // If the clocks skip from 00:00 to 01:00, this resolves to 01:00, the first instant that the
    // day has.
    calendar.set(UCAL_HOUR_OF_DAY, 0);
    const UDate start = calendar.getTime(status);
    if (U_FAILURE(status))
        return std::nullopt;
    return start;
}

// Moves to the first day of the span, then takes the start of that day and the start of the first
// day after the span. Measuring the end this way, not by adding 24 hours, gives 23- and 25-hour
// days their true length. `field` only selects the span: UCAL_DATE, UCAL_MONTH or
// UCAL_WEEK_OF_YEAR.
std::optional<DateInterval> intervalOf(const AgendaCalendar& agendaCalendar, const QDateTime& date,
                                       UCalendarDateFields field) {
    auto calendar = agendaCalendar.makeIcuCalendar();
    if (!calendar || !date.isValid())
        return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    calendar->setTime(udateFromDate(date), status);
    if (field == UCAL_MONTH) {
        calendar->set(UCAL_DATE, 1);
    } else if (field == UCAL_WEEK_OF_YEAR) {
        const int32_t weekday = calendar->get(UCAL_DAY_OF_WEEK, status);
        // Days since the week began; adding 7 keeps the remainder from going negative. With Monday
        // first (2), a Wednesday (4) gives 2 and a Sunday (1) gives 6.
        const int32_t back = (weekday - agendaCalendar.firstWeekday() + 7) % 7;
        calendar->set(UCAL_HOUR_OF_DAY, 12);
        calendar->add(UCAL_DATE, -back, status);
    }
    // Noon keeps the day steps away from clock changes around midnight. The getTime call makes ICU
    // resolve the changed fields before the calendar is cloned.
    calendar->set(UCAL_HOUR_OF_DAY, 12);
    (void)calendar->getTime(status);
    if (U_FAILURE(status))
        return std::nullopt;
    // Cloned first because startOfSetDay clears and resets the calendar it is given.
    auto next = std::unique_ptr<icu::Calendar>(calendar->clone());
    const auto start = startOfSetDay(*calendar);
    if (field == UCAL_WEEK_OF_YEAR)
        next->add(UCAL_DATE, 7, status);
    else
        next->add(field == UCAL_MONTH ? UCAL_MONTH : UCAL_DATE, 1, status);
    if (U_FAILURE(status) || !start)
        return std::nullopt;
    const auto end = startOfSetDay(*next);
    // An empty or reversed span is reported as none, so a returned interval has its end after its
    // start.
    if (!end || *end <= *start)
        return std::nullopt;
    return DateInterval{dateFromUDate(*start), dateFromUDate(*end)};
}

} // namespace

std::optional<DateInterval> AgendaCalendar::dayInterval(const QDateTime& date) const {
    return intervalOf(*this, date, UCAL_DATE);
}

std::optional<DateInterval> AgendaCalendar::monthInterval(const QDateTime& date) const {
    return intervalOf(*this, date, UCAL_MONTH);
}

std::optional<DateInterval> AgendaCalendar::weekInterval(const QDateTime& date) const {
    return intervalOf(*this, date, UCAL_WEEK_OF_YEAR);
}

// ICU numbers weekdays from 1 for Sunday, as this class does, so the value passes through
// unchanged; a failure reads as Sunday.
int AgendaCalendar::weekday(const QDateTime& date) const {
    auto calendar = makeIcuCalendar();
    if (!calendar)
        return 1;
    UErrorCode status = U_ZERO_ERROR;
    calendar->setTime(udateFromDate(date), status);
    const int32_t weekday = calendar->get(UCAL_DAY_OF_WEEK, status);
    return U_SUCCESS(status) ? weekday : 1;
}

bool AgendaCalendar::isWeekend(const QDateTime& date) const {
    auto calendar = makeIcuCalendar();
    if (!calendar)
        return false;
    UErrorCode status = U_ZERO_ERROR;
    const UBool weekend = calendar->isWeekend(udateFromDate(date), status);
    return U_SUCCESS(status) && weekend;
}

namespace {

// ICU pins the day when the target month is shorter: 31 January plus one month gives the last day
// of February. An invalid date gives none.
std::optional<QDateTime> adding(const AgendaCalendar& agendaCalendar, UCalendarDateFields field, int amount,
                                const QDateTime& date) {
    auto calendar = agendaCalendar.makeIcuCalendar();
    if (!calendar || !date.isValid())
        return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    calendar->setTime(udateFromDate(date), status);
    calendar->add(field, amount, status);
    const UDate result = calendar->getTime(status);
    if (U_FAILURE(status))
        return std::nullopt;
    return dateFromUDate(result);
}

} // namespace

std::optional<QDateTime> AgendaCalendar::addingDays(int days, const QDateTime& date) const {
    return adding(*this, UCAL_DATE, days, date);
}

std::optional<QDateTime> AgendaCalendar::addingMonths(int months, const QDateTime& date) const {
    return adding(*this, UCAL_MONTH, months, date);
}

CalendarComponents AgendaCalendar::components(const QDateTime& date) const {
    CalendarComponents result;
    auto calendar = makeIcuCalendar();
    if (!calendar)
        return result;
    UErrorCode status = U_ZERO_ERROR;
    calendar->setTime(udateFromDate(date), status);
    const int32_t era = calendar->get(UCAL_ERA, status);
    const int32_t year = calendar->get(UCAL_YEAR, status);
    // ICU counts months from 0, so January is read as 0 and returned as 1; date() reverses this.
    const int32_t month = calendar->get(UCAL_MONTH, status) + 1;
    const int32_t day = calendar->get(UCAL_DATE, status);
    const int32_t hour = calendar->get(UCAL_HOUR_OF_DAY, status);
    const int32_t minute = calendar->get(UCAL_MINUTE, status);
    const int32_t second = calendar->get(UCAL_SECOND, status);
    // The fields are copied only after every read has succeeded, so a failure leaves all of them
    // unset, not half filled.
    if (U_FAILURE(status))
        return result;
    result.era = era;
    result.year = year;
    result.month = month;
    result.day = day;
    result.hour = hour;
    result.minute = minute;
    result.second = second;
    return result;
}

// Reads the components in this calendar's own system and zone; a `timeZone` or
// `calendarIdentifier` carried by them is not consulted here.
std::optional<QDateTime> AgendaCalendar::date(const CalendarComponents& components) const {
    if (!components.year || !components.month || !components.day)
        return std::nullopt;
    auto calendar = makeIcuCalendar();
    if (!calendar)
        return std::nullopt;
    // A new ICU calendar starts at the current time; without clearing it, fields not set below,
    // such as milliseconds, would leak into the result.
    calendar->clear();
    if (components.era)
        calendar->set(UCAL_ERA, *components.era);
    calendar->set(UCAL_YEAR, *components.year);
    calendar->set(UCAL_MONTH, *components.month - 1);
    // The calendar is lenient, so a day past the month's end rolls over: 31 April becomes 1 May.
    calendar->set(UCAL_DATE, *components.day);
    calendar->set(UCAL_HOUR_OF_DAY, components.hour.value_or(0));
    calendar->set(UCAL_MINUTE, components.minute.value_or(0));
    calendar->set(UCAL_SECOND, components.second.value_or(0));
    UErrorCode status = U_ZERO_ERROR;
    const UDate result = calendar->getTime(status);
    if (U_FAILURE(status))
        return std::nullopt;
    return dateFromUDate(result);
}

} // namespace brevold
