/*
 * Checks time zone and city identifiers, builds world clocks from them, and works out their titles
 * and UTC offset labels. ICU supplies the zones and offsets, and a small table names cities that
 * have no zone of their own. A clock is made from identifiers that passed the checks; its title
 * then tries the city table first and falls back to the zone.
 */
#include "app/weather/model/ShelfWorldClock.h"

#include "app/core/text/BVLanguage.h"

#include <QHash>

#include <unicode/strenum.h>
#include <unicode/timezone.h>

#include <cstdlib>
#include <unordered_set>

namespace brevold {

namespace {

// Built once, on the first call, and kept for the life of the process. If ICU can't list its zones
// the set stays empty, and each identifier then counts as unknown.
const std::unordered_set<std::u16string>& knownZoneIdentifiers() {
    static const std::unordered_set<std::u16string> identifiers = [] {
        std::unordered_set<std::u16string> set;
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::StringEnumeration> all(icu::TimeZone::createEnumeration(status));
        if (U_FAILURE(status) || !all)
            return set;
        while (const icu::UnicodeString* id = all->snext(status)) {
            if (U_FAILURE(status))
                break;
            // The length is passed because the buffer of an ICU string need not end in a null
            // character.
            set.emplace(reinterpret_cast<const char16_t*>(id->getBuffer()), id->length());
        }
        return set;
    }();
    return identifiers;
}

icu::UnicodeString icuString(const QString& text) {
    return icu::UnicodeString(reinterpret_cast<const UChar*>(text.utf16()), static_cast<int32_t>(text.size()));
}

// Cities that share the zone of a larger one; a clock made for one of them stores its id.
struct AlternateCity {
    // Must fit isValidCityIdentifier (a-z, 0-9 and "-"), or no clock can be made with it.
    const char16_t* id;
    const char16_t* zone;
    const char16_t* en;
    const char16_t* ko;
};
constexpr AlternateCity kAlternateCities[] = {
    {u"busan", u"Asia/Seoul", u"Busan", u"부산"},
    {u"incheon", u"Asia/Seoul", u"Incheon", u"인천"},
    {u"jeju", u"Asia/Seoul", u"Jeju", u"제주"},
    {u"osaka", u"Asia/Tokyo", u"Osaka", u"오사카"},
    {u"kyoto", u"Asia/Tokyo", u"Kyoto", u"교토"},
    {u"sapporo", u"Asia/Tokyo", u"Sapporo", u"삿포로"},
    {u"beijing", u"Asia/Shanghai", u"Beijing", u"베이징"},
    {u"shenzhen", u"Asia/Shanghai", u"Shenzhen", u"선전"},
    {u"guangzhou", u"Asia/Shanghai", u"Guangzhou", u"광저우"},
    {u"san-francisco", u"America/Los_Angeles", u"San Francisco", u"샌프란시스코"},
    {u"seattle", u"America/Los_Angeles", u"Seattle", u"시애틀"},
    {u"las-vegas", u"America/Los_Angeles", u"Las Vegas", u"라스베이거스"},
    {u"boston", u"America/New_York", u"Boston", u"보스턴"},
    {u"miami", u"America/New_York", u"Miami", u"마이애미"},
    {u"washington-dc", u"America/New_York", u"Washington, D.C.", u"워싱턴 D.C."},
    {u"mumbai", u"Asia/Kolkata", u"Mumbai", u"뭄바이"},
    {u"new-delhi", u"Asia/Kolkata", u"New Delhi", u"뉴델리"},
};

// The name of a city of the given zone in the app language, none when the city is not one of
// the zone's alternate cities.
std::optional<QString> cityTitle(const QString& cityIdentifier, const QString& zoneIdentifier) {
    for (const AlternateCity& city : kAlternateCities) {
        // Both parts must match: "busan" with "Asia/Tokyo" finds nothing, and the title comes from
        // the zone instead.
        if (cityIdentifier != QStringView(city.id) || zoneIdentifier != QStringView(city.zone))
            continue;
        const bool korean = BVLanguage::current().resolvedCode() == QLatin1String("ko");
        return QStringView(korean ? city.ko : city.en).toString();
    }
    return std::nullopt;
}

// Title of a zone without a city: a fixed zone is named by its offset now; any other zone by the
// last piece of its identifier with "_" shown as a space.
QString zoneTitle(const QString& zoneIdentifier) {
    if (isFixedZoneIdentifier(zoneIdentifier) && isKnownTimeZoneIdentifier(zoneIdentifier)) {
        std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(icuString(zoneIdentifier)));
        return utcOffsetLabel(*zone, QDateTime::currentDateTimeUtc());
    }
    // "America/New_York" becomes "New York". An identifier without any piece, such as "/", is
    // returned as it is.
    const QStringList pieces = zoneIdentifier.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (pieces.isEmpty())
        return zoneIdentifier;
    QString title = pieces.last();
    title.replace(QLatin1Char('_'), QLatin1Char(' '));
    return title;
}

} // namespace

bool isKnownTimeZoneIdentifier(const QString& identifier) {
    if (identifier.isEmpty())
        return false;
    return knownZoneIdentifiers().contains(std::u16string(reinterpret_cast<const char16_t*>(identifier.utf16()),
                                                          static_cast<std::size_t>(identifier.size())));
}

bool isValidCityIdentifier(const QString& identifier) {
    if (identifier.isEmpty())
        return false;
    for (QChar c : identifier) {
        const char16_t u = c.unicode();
        if (!((u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'-'))
            return false;
    }
    return true;
}

bool isFixedZoneIdentifier(const QString& identifier) {
    return identifier.startsWith(QLatin1String("Etc/")) || identifier == QLatin1String("UTC") ||
           identifier == QLatin1String("GMT");
}

// The city is checked for its form and not against the city table. One that the table lacks still
// makes a clock, which is then titled by its zone.
std::optional<ShelfWorldClock> ShelfWorldClock::make(const QUuid& id, const QString& zoneIdentifier,
                                                     const std::optional<QString>& cityIdentifier) {
    if (!isKnownTimeZoneIdentifier(zoneIdentifier))
        return std::nullopt;
    if (cityIdentifier && !isValidCityIdentifier(*cityIdentifier))
        return std::nullopt;
    return ShelfWorldClock(id, zoneIdentifier, cityIdentifier);
}

QString ShelfWorldClock::selectionIdentifier() const { return m_cityIdentifier.value_or(m_zoneIdentifier); }

// Never null: an unknown identifier gives GMT. ICU owns the shared GMT object, so the caller
// receives a clone it can delete.
std::unique_ptr<icu::TimeZone> ShelfWorldClock::timeZone() const {
    if (isKnownTimeZoneIdentifier(m_zoneIdentifier))
        return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createTimeZone(icuString(m_zoneIdentifier)));
    return std::unique_ptr<icu::TimeZone>(icu::TimeZone::getGMT()->clone());
}

QString ShelfWorldClock::title() const {
    if (m_cityIdentifier)
        if (auto city = cityTitle(*m_cityIdentifier, m_zoneIdentifier))
            return *city;
    return zoneTitle(m_zoneIdentifier);
}

QString ShelfWorldClock::utcOffsetLabel(const icu::TimeZone& zone, const QDateTime& at) {
    // The namespace is needed here; the bare name would find this member again and recurse without
    // end.
    return brevold::utcOffsetLabel(zone, at);
}

QString utcOffsetLabel(const icu::TimeZone& zone, const QDateTime& at) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t rawOffset = 0;
    int32_t dstOffset = 0;
    // The false says that the time is UTC, not local to the zone. Both offsets come back in
    // milliseconds.
    zone.getOffset(static_cast<UDate>(at.toMSecsSinceEpoch()), false, rawOffset, dstOffset, status);
    if (U_FAILURE(status))
        rawOffset = dstOffset = 0;
    const long long seconds = (static_cast<long long>(rawOffset) + dstOffset) / 1000;
    // An offset of less than a minute would print as zero hours and minutes, so it gets the plain
    // label.
    if (seconds >= -59 && seconds <= 59)
        return QStringLiteral("UTC");
    const QChar sign = seconds < -59 ? QLatin1Char('-') : QLatin1Char('+');
    // The sign is already taken, so the division works on the absolute value and drops odd
    // seconds: -12600 s gives 210 minutes and "UTC-03:30".
    const long long minutes = std::llabs(seconds) / 60;
    return QStringLiteral("UTC%1%2:%3")
        .arg(sign)
        .arg(minutes / 60, 2, 10, QLatin1Char('0'))
        .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

} // namespace brevold

// The shifts keep equal hashes of two fields from cancelling each other out under the exclusive
// or.
std::size_t std::hash<brevold::ShelfWorldClock>::operator()(const brevold::ShelfWorldClock& clock) const noexcept {
    return qHash(clock.id()) ^ (qHash(clock.zoneIdentifier()) << 1) ^ (qHash(clock.cityIdentifier().value_or(QString())) << 2);
}
