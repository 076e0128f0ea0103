#include "app/weather/model/ShelfWorldClock.h"

#include "app/core/text/BVLanguage.h"

#include <QHash>

#include <unicode/strenum.h>
#include <unicode/timezone.h>

#include <cstdlib>
#include <unordered_set>

namespace brevold {

namespace {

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
            set.emplace(reinterpret_cast<const char16_t*>(id->getBuffer()), id->length());
        }
        return set;
    }();
    return identifiers;
}

icu::UnicodeString icuString(const QString& text) {
    return icu::UnicodeString(reinterpret_cast<const UChar*>(text.utf16()), static_cast<int32_t>(text.size()));
}

// Title of a zone without a city: a fixed zone is named by its offset now; any other zone by the
// last piece of its identifier with "_" shown as a space.
QString zoneTitle(const QString& zoneIdentifier) {
    if (isFixedZoneIdentifier(zoneIdentifier) && isKnownTimeZoneIdentifier(zoneIdentifier)) {
        std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(icuString(zoneIdentifier)));
        return utcOffsetLabel(*zone, QDateTime::currentDateTimeUtc());
    }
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

std::optional<ShelfWorldClock> ShelfWorldClock::make(const QUuid& id, const QString& zoneIdentifier,
                                                     const std::optional<QString>& cityIdentifier) {
    if (!isKnownTimeZoneIdentifier(zoneIdentifier))
        return std::nullopt;
    if (cityIdentifier && !isValidCityIdentifier(*cityIdentifier))
        return std::nullopt;
    return ShelfWorldClock(id, zoneIdentifier, cityIdentifier);
}

QString ShelfWorldClock::selectionIdentifier() const { return m_cityIdentifier.value_or(m_zoneIdentifier); }

std::unique_ptr<icu::TimeZone> ShelfWorldClock::timeZone() const {
    if (isKnownTimeZoneIdentifier(m_zoneIdentifier))
        return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createTimeZone(icuString(m_zoneIdentifier)));
    return std::unique_ptr<icu::TimeZone>(icu::TimeZone::getGMT()->clone());
}

QString ShelfWorldClock::title() const {
    // City names come with the world-clock city catalogue; until a city is known by name the
    // clock is titled by its zone.
    return zoneTitle(m_zoneIdentifier);
}

QString ShelfWorldClock::utcOffsetLabel(const icu::TimeZone& zone, const QDateTime& at) {
    return brevold::utcOffsetLabel(zone, at);
}

QString utcOffsetLabel(const icu::TimeZone& zone, const QDateTime& at) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t rawOffset = 0;
    int32_t dstOffset = 0;
    zone.getOffset(static_cast<UDate>(at.toMSecsSinceEpoch()), false, rawOffset, dstOffset, status);
    if (U_FAILURE(status))
        rawOffset = dstOffset = 0;
    const long long seconds = (static_cast<long long>(rawOffset) + dstOffset) / 1000;
    if (seconds >= -59 && seconds <= 59)
        return QStringLiteral("UTC");
    const QChar sign = seconds < -59 ? QLatin1Char('-') : QLatin1Char('+');
    const long long minutes = std::llabs(seconds) / 60;
    return QStringLiteral("UTC%1%2:%3")
        .arg(sign)
        .arg(minutes / 60, 2, 10, QLatin1Char('0'))
        .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

} // namespace brevold

std::size_t std::hash<brevold::ShelfWorldClock>::operator()(const brevold::ShelfWorldClock& clock) const noexcept {
    return qHash(clock.id()) ^ (qHash(clock.zoneIdentifier()) << 1) ^ (qHash(clock.cityIdentifier().value_or(QString())) << 2);
}
