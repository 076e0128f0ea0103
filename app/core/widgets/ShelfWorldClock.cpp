/*
 * Validates world clocks, works out their offset from UTC and puts it into words. make admits a
 * zone text only if ICU lists it, and timeZone and zoneOffsetSeconds check again, because ICU
 * answers an unknown identifier with a zone of offset zero instead of failing. zoneOffsetSeconds
 * asks the system's zone files first and ICU second, while timeZone uses ICU alone. The zone lists
 * are read once per process; zones opened by zoneOffsetSeconds are kept per thread.
 */
#include "app/core/widgets/ShelfWorldClock.h"

#include "core/text/BVLanguage.h"
#include "app/core/widgets/ShelfWorldClockCity.h"

#include <QHash>
#include <QSet>
#include <QTimeZone>

#include <unicode/strenum.h>
#include <unicode/timezone.h>

#include <cstdlib>
#include <map>
#include <unordered_set>

namespace brevold {

namespace {

const std::unordered_set<std::u16string>& knownZoneIdentifiers() {
    static const std::unordered_set<std::u16string> identifiers = [] {
        std::unordered_set<std::u16string> set;
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::StringEnumeration> all(icu::TimeZone::createEnumeration(status));
        // A failed enumeration gives an empty set, and then no identifier counts as known.
        if (U_FAILURE(status) || !all)
            return set;
        while (const icu::UnicodeString* id = all->snext(status)) {
            if (U_FAILURE(status))
                break;
            set.emplace(reinterpret_cast<const char16_t*>(id->getBuffer()), id->length());
        }
        return set;
    }();
    return identifiers;
}

icu::UnicodeString icuString(const QString& text) {
    return icu::UnicodeString(reinterpret_cast<const UChar*>(text.utf16()), static_cast<int32_t>(text.size()));
}

} // namespace

bool systemListsZone(const QString& identifier) {
    // The list is taken on first use, so zones installed later are not seen until the program
    // restarts.
    static const QSet<QByteArray> listed = [] {
        const QList<QByteArray> ids = QTimeZone::availableTimeZoneIds();
        return QSet<QByteArray>(ids.cbegin(), ids.cend());
    }();
    return listed.contains(identifier.toUtf8());
}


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

std::optional<ShelfWorldClock> ShelfWorldClock::make(const QUuid& id, const QString& zoneIdentifier,
                                                     const std::optional<QString>& cityIdentifier) {
    if (!isKnownTimeZoneIdentifier(zoneIdentifier))
        return std::nullopt;
    // Only the form of the slug is checked, not whether such a city exists.
    if (cityIdentifier && !isValidCityIdentifier(*cityIdentifier))
        return std::nullopt;
    return ShelfWorldClock(id, zoneIdentifier, cityIdentifier);
}

QString ShelfWorldClock::selectionIdentifier() const { return m_cityIdentifier.value_or(m_zoneIdentifier); }

std::unique_ptr<icu::TimeZone> ShelfWorldClock::timeZone() const {
    if (isKnownTimeZoneIdentifier(m_zoneIdentifier))
        return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createTimeZone(icuString(m_zoneIdentifier)));
    // getGMT gives a shared object, so the caller gets a clone to own.
    return std::unique_ptr<icu::TimeZone>(icu::TimeZone::getGMT()->clone());
}

QString ShelfWorldClock::title() const {
    return ShelfWorldClockCity::titleFor(m_zoneIdentifier, m_cityIdentifier, BVLanguage::current());
}

QString ShelfWorldClock::utcOffsetLabel(const icu::TimeZone& zone, const QDateTime& at) {
    // The qualifier is needed: the member of the same name hides the free function, and a plain
    // call would find the member again.
    return brevold::utcOffsetLabel(zone, at);
}

QString utcOffsetLabel(const icu::TimeZone& zone, const QDateTime& at) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t rawOffset = 0;
    int32_t dstOffset = 0;
    // The false says the instant is in UTC, not local wall time. ICU answers in milliseconds, with
    // the standard and daylight parts apart: 32400000 + 0 gives 32400 s and UTC+09:00.
    zone.getOffset(static_cast<UDate>(at.toMSecsSinceEpoch()), false, rawOffset, dstOffset, status);
    if (U_FAILURE(status))
        rawOffset = dstOffset = 0;
    return utcOffsetLabel(static_cast<long long>((static_cast<long long>(rawOffset) + dstOffset) / 1000));
}

int zoneOffsetSeconds(const QString& zone, const QDateTime& at) {
    if (!isKnownTimeZoneIdentifier(zone))
        return 0;
    // The system's zone files are newer than the zone rules built into ICU (which still keep, say,
    // daylight saving time in Mexico), and they are what the C library's local time and the
    // abbreviations follow. A zone the system lists takes its offset from them; ICU answers for
    // the rest (links and legacy names the system's zone list leaves out).
    if (systemListsZone(zone)) {
        // Reading a zone file is the costly part; each thread keeps the zones it has read.
        thread_local std::map<QString, QTimeZone> systemZones;
        auto known = systemZones.find(zone);
        if (known == systemZones.end())
            known = systemZones.emplace(zone, QTimeZone(zone.toUtf8())).first;
        // A listed zone whose rules could not be loaded falls through to ICU.
        if (known->second.isValid())
            return known->second.offsetFromUtc(at);
    }
    // Zone rules are immutable once loaded; each thread keeps the zones it has asked for.
    thread_local std::map<QString, std::unique_ptr<icu::TimeZone>> zones;
    auto found = zones.find(zone);
    if (found == zones.end())
        found = zones.emplace(zone, icu::TimeZone::createTimeZone(icuString(zone))).first;
    int32_t raw = 0;
    int32_t dst = 0;
    UErrorCode status = U_ZERO_ERROR;
    found->second->getOffset(static_cast<UDate>(at.toMSecsSinceEpoch()), false, raw, dst, status);
    return U_SUCCESS(status) ? (raw + dst) / 1000 : 0;
}

QString utcOffsetLabel(long long seconds) {
    // Less than a whole minute would read as +00:00 or -00:00, so it is shown as plain UTC.
    if (seconds >= -59 && seconds <= 59)
        return QStringLiteral("UTC");
    const QChar sign = seconds < -59 ? QLatin1Char('-') : QLatin1Char('+');
    // Leftover seconds are dropped: -12600 gives 210 minutes and UTC-03:30, -3630 gives 60 minutes
    // and UTC-01:00.
    const long long minutes = std::llabs(seconds) / 60;
    return QStringLiteral("UTC%1%2:%3")
        .arg(sign)
        .arg(minutes / 60, 2, 10, QLatin1Char('0'))
        .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

} // namespace brevold

// Uses the same three fields as the comparison, so equal clocks hash alike. An absent city counts
// as empty text, which make never lets in as a city. The shifts keep equal zone and city texts
// from cancelling out under XOR.
std::size_t std::hash<brevold::ShelfWorldClock>::operator()(const brevold::ShelfWorldClock& clock) const noexcept {
    return qHash(clock.id()) ^ (qHash(clock.zoneIdentifier()) << 1) ^ (qHash(clock.cityIdentifier().value_or(QString())) << 2);
}
