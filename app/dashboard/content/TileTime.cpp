#include "app/dashboard/content/WidgetContentBuilder.h"

#include "app/core/widgets/ShelfWorldClock.h"

#include "platform/locale/SystemLocale.h"

#include <QSet>
#include <QTimeZone>

#include <unicode/calendar.h>
#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/simpletz.h>
#include <unicode/smpdtfmt.h>
#include <unicode/strenum.h>
#include <unicode/timezone.h>
#include <unicode/ustring.h>

#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace brevold::tiletime {

namespace {

QString fromIcu(const icu::UnicodeString& text) {
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

icu::UnicodeString toIcu(const QString& text) {
    return icu::UnicodeString(reinterpret_cast<const UChar*>(text.utf16()), static_cast<int32_t>(text.size()));
}

const char* hourCycleKeyword(WidgetContentBuilder::HourCycle cycle) {
    switch (cycle) {
    case WidgetContentBuilder::HourCycle::h11:
        return "h11";
    case WidgetContentBuilder::HourCycle::h12:
        return "h12";
    case WidgetContentBuilder::HourCycle::h23:
        return "h23";
    case WidgetContentBuilder::HourCycle::h24:
        return "h24";
    }
    return "h23";
}

// Locale identifiers arrive as "ko_KR", "en-US" or POSIX forms; the calendar system and the hour
// cycle travel as locale keywords so that the pattern generator and the symbols follow them.
icu::Locale makeLocale(const QString& identifier, const QString& calendarIdentifier,
                       std::optional<WidgetContentBuilder::HourCycle> cycle) {
    const QString canonical = locale::canonicalIdentifier(identifier);
    icu::Locale result = icu::Locale::createCanonical(canonical.toUtf8().constData());
    UErrorCode status = U_ZERO_ERROR;
    if (!calendarIdentifier.isEmpty())
        result.setKeywordValue("calendar", calendarIdentifier.toLatin1().constData(), status);
    status = U_ZERO_ERROR;
    if (cycle)
        result.setKeywordValue("hours", hourCycleKeyword(*cycle), status);
    return result;
}

// Pattern generators are costly to make: one per locale serves every thread, which share the
// patterns it found (a generator is not safe to use from two threads at once, hence the lock).
std::optional<icu::UnicodeString> bestPattern(const icu::Locale& locale, const QString& skeleton,
                                              const std::string& key) {
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<icu::DateTimePatternGenerator>> generators;
    static std::map<std::string, icu::UnicodeString> patterns;
    const std::lock_guard<std::mutex> lock(mutex);
    if (auto known = patterns.find(key); known != patterns.end())
        return known->second;
    auto generator = generators.find(locale.getName());
    if (generator == generators.end()) {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::DateTimePatternGenerator> made(icu::DateTimePatternGenerator::createInstance(locale, status));
        if (U_FAILURE(status) || !made)
            return std::nullopt;
        if (generators.size() > 16)
            generators.clear();
        generator = generators.emplace(locale.getName(), std::move(made)).first;
    }
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString pattern = generator->second->getBestPattern(toIcu(skeleton), status);
    if (U_FAILURE(status))
        return std::nullopt;
    if (patterns.size() > 256)
        patterns.clear();
    patterns.emplace(key, pattern);
    return pattern;
}

// Formatters, calendars and number formats are costly to make and not safe to use from two
// threads at once: one of each per locale (and skeleton) serves every thread, used under this
// lock. The launch's worker makes the first frame's before the shelf needs them.
std::mutex& formattingMutex() {
    static std::mutex mutex;
    return mutex;
}

// The caller holds formattingMutex().
icu::SimpleDateFormat* formatterFor(const icu::Locale& locale, const QString& skeleton) {
    static std::map<std::string, std::unique_ptr<icu::SimpleDateFormat>> formatters;
    const std::string key = std::string(locale.getName()) + '|' + skeleton.toStdString();
    auto found = formatters.find(key);
    if (found != formatters.end())
        return found->second.get();
    const std::optional<icu::UnicodeString> pattern = bestPattern(locale, skeleton, key);
    if (!pattern)
        return nullptr;
    UErrorCode status = U_ZERO_ERROR;
    auto formatter = std::make_unique<icu::SimpleDateFormat>(*pattern, locale, status);
    if (U_FAILURE(status))
        return nullptr;
    if (formatters.size() > 64)
        formatters.clear();
    return formatters.emplace(key, std::move(formatter)).first->second.get();
}

UDate udate(const QDateTime& at) { return static_cast<UDate>(at.toMSecsSinceEpoch()); }

// Fields are formatted in a fixed-offset zone with the zone's offset at that instant, so the
// offset, the day and the time shown always agree with the offset label.
std::unique_ptr<icu::TimeZone> fixedZone(int offsetSeconds) {
    return std::make_unique<icu::SimpleTimeZone>(offsetSeconds * 1000, icu::UnicodeString(u"Tile"));
}

// Only identifiers from the tz-database list reach a zone constructor: QTimeZone's backend opens
// a file named after the identifier and would also take POSIX rule strings.
QTimeZone qtZoneFor(const QString& identifier) {
    if (!isKnownTimeZoneIdentifier(identifier))
        return QTimeZone();
    return QTimeZone(identifier.toUtf8());
}

} // namespace

WidgetContentBuilder::HourCycle computeHourCycle(const QString& localeIdentifier);

int offsetSeconds(const QString& zone, const QDateTime& at) {
    if (zone == WidgetContentBuilder::Calendar::kSystemLocalZone)
        return QDateTime::fromMSecsSinceEpoch(at.toMSecsSinceEpoch(), Qt::LocalTime).offsetFromUtc();
    return zoneOffsetSeconds(zone, at);
}

QString abbreviation(const QString& zone, const QDateTime& at) {
    if (zone == WidgetContentBuilder::Calendar::kSystemLocalZone)
        return QDateTime::fromMSecsSinceEpoch(at.toMSecsSinceEpoch(), Qt::LocalTime).timeZoneAbbreviation();
    const QTimeZone tz = qtZoneFor(zone);
    if (!tz.isValid())
        return {};
    // A name without a zone file (ICU's legacy "AET", say) is read by QTimeZone as a POSIX rule
    // with offset zero, whose "abbreviation" is the name itself: it belongs to no zone with the
    // offset the tile shows.
    if (tz.offsetFromUtc(at) != offsetSeconds(zone, at))
        return {};
    return tz.abbreviation(at);
}

int dayOffset(const QString& localZone, const QString& zone, const QDateTime& at) {
    const qint64 utc = at.toSecsSinceEpoch();
    auto dayOf = [utc](qint64 shift) {
        const qint64 shifted = utc + shift;
        return shifted >= 0 ? shifted / 86400 : -((-shifted + 86399) / 86400);
    };
    return static_cast<int>(dayOf(offsetSeconds(zone, at)) - dayOf(offsetSeconds(localZone, at)));
}

QString formatWithOffset(const QDateTime& at, const QString& skeleton, const QString& locale,
                         const QString& calendarIdentifier, int offset,
                         std::optional<WidgetContentBuilder::HourCycle> cycle) {
    const icu::Locale formatLocale = makeLocale(locale, calendarIdentifier, cycle);
    const std::lock_guard<std::mutex> lock(formattingMutex());
    icu::SimpleDateFormat* formatter = formatterFor(formatLocale, skeleton);
    if (!formatter)
        return {};
    formatter->adoptTimeZone(fixedZone(offset).release());
    icu::UnicodeString out;
    formatter->format(udate(at), out);
    return fromIcu(out);
}

QString format(const QDateTime& at, const QString& skeleton, const QString& locale,
               const WidgetContentBuilder::Calendar& calendar,
               std::optional<WidgetContentBuilder::HourCycle> cycle) {
    return formatWithOffset(at, skeleton, locale, calendar.identifier, offsetSeconds(calendar.timeZone, at), cycle);
}

QString upperCased(const QString& text, const QString& locale) {
    icu::UnicodeString value = toIcu(text);
    value.toUpper(makeLocale(locale, {}, std::nullopt));
    return fromIcu(value);
}

QString dayNumber(const QDateTime& at, const QString& locale, const WidgetContentBuilder::Calendar& calendar) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale calendarLocale = makeLocale(locale, calendar.identifier, std::nullopt);
    const int offset = offsetSeconds(calendar.timeZone, at);
    const std::lock_guard<std::mutex> lock(formattingMutex());
    static std::map<std::string, std::unique_ptr<icu::Calendar>> calendars;
    auto cal = calendars.find(calendarLocale.getName());
    if (cal == calendars.end()) {
        std::unique_ptr<icu::Calendar> made(icu::Calendar::createInstance(calendarLocale, status));
        if (U_FAILURE(status) || !made)
            return {};
        cal = calendars.emplace(calendarLocale.getName(), std::move(made)).first;
    }
    cal->second->adoptTimeZone(fixedZone(offset).release());
    cal->second->setTime(udate(at), status);
    const int32_t day = cal->second->get(UCAL_DATE, status);
    if (U_FAILURE(status))
        return {};
    status = U_ZERO_ERROR;
    static std::map<QString, std::unique_ptr<icu::NumberFormat>> formats;
    auto numbers = formats.find(locale);
    if (numbers == formats.end()) {
        std::unique_ptr<icu::NumberFormat> made(
            icu::NumberFormat::createInstance(makeLocale(locale, {}, std::nullopt), status));
        if (U_FAILURE(status) || !made)
            return QString::number(day);
        made->setGroupingUsed(false);
        numbers = formats.emplace(locale, std::move(made)).first;
    }
    icu::UnicodeString out;
    numbers->second->format(day, out);
    return fromIcu(out);
}

WidgetContentBuilder::HourCycle hourCycleOf(const QString& localeIdentifier) {
    // Asked on every minute tick for every time tile; the answer per locale never changes, and
    // every thread shares it (the launch's worker finds the system's before the first frame).
    static std::mutex mutex;
    static std::map<QString, WidgetContentBuilder::HourCycle> known;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (const auto found = known.find(localeIdentifier); found != known.end())
            return found->second;
    }
    const WidgetContentBuilder::HourCycle cycle = computeHourCycle(localeIdentifier);
    const std::lock_guard<std::mutex> lock(mutex);
    known.emplace(localeIdentifier, cycle);
    return cycle;
}

WidgetContentBuilder::HourCycle computeHourCycle(const QString& localeIdentifier) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(makeLocale(localeIdentifier, {}, std::nullopt), status));
    if (U_FAILURE(status) || !generator)
        return WidgetContentBuilder::HourCycle::h23;
    switch (generator->getDefaultHourCycle(status)) {
    case UDAT_HOUR_CYCLE_11:
        return WidgetContentBuilder::HourCycle::h11;
    case UDAT_HOUR_CYCLE_12:
        return WidgetContentBuilder::HourCycle::h12;
    case UDAT_HOUR_CYCLE_24:
        return WidgetContentBuilder::HourCycle::h24;
    case UDAT_HOUR_CYCLE_23:
        break;
    }
    return WidgetContentBuilder::HourCycle::h23;
}

} // namespace brevold::tiletime
