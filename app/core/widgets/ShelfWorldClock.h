#pragma once

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

#include <unicode/timezone.h>

namespace brevold {

// The clock of a world-clock widget. Made only through `make`, so every clock names a zone of the
// time-zone database and, when it has one, a well-formed city slug.
class ShelfWorldClock {
public:
    // None when `zoneIdentifier` is not a time-zone database identifier (as ICU lists them), or
    // when a city identifier is given that is not one or more of a-z, 0-9 and "-".
    static std::optional<ShelfWorldClock> make(const QUuid& id, const QString& zoneIdentifier,
                                               const std::optional<QString>& cityIdentifier = std::nullopt);

    QUuid id() const { return m_id; }
    QString zoneIdentifier() const { return m_zoneIdentifier; }
    std::optional<QString> cityIdentifier() const { return m_cityIdentifier; }

    // The city identifier when present, else the zone identifier.
    QString selectionIdentifier() const;
    // The zone of `zoneIdentifier`; the zero-offset zone when the identifier is no longer known.
    std::unique_ptr<icu::TimeZone> timeZone() const;
    // Display title in the current app language: the city's name for one of the alternate cities
    // of its zone, else the zone's name (a fixed zone's offset label, or the last piece of its
    // identifier).
    QString title() const;

    // "UTC" when the zone's offset at `at` lies within ±59 s, else "UTC+09:00", "UTC-03:30", …
    static QString utcOffsetLabel(const icu::TimeZone& zone, const QDateTime& at);
// "UTC" within ±59 s, else "UTC+09:00", "UTC-03:30" (whole minutes).
QString utcOffsetLabel(long long offsetSeconds);
// A zone's offset from GMT at an instant, in seconds, as the world-clock tiles show it: from the
// system's zone files where the system lists the zone, else from ICU; 0 for an unknown zone.
int zoneOffsetSeconds(const QString& zone, const QDateTime& at);

    bool operator==(const ShelfWorldClock&) const = default;

private:
    ShelfWorldClock(const QUuid& id, const QString& zone, const std::optional<QString>& city)
        : m_id(id), m_zoneIdentifier(zone), m_cityIdentifier(city) {}

    QUuid m_id;
    QString m_zoneIdentifier;
    std::optional<QString> m_cityIdentifier;
};

QString utcOffsetLabel(const icu::TimeZone& zone, const QDateTime& at);
// "UTC" within ±59 s, else "UTC+09:00", "UTC-03:30" (whole minutes).
QString utcOffsetLabel(long long offsetSeconds);
// A zone's offset from GMT at an instant, in seconds, as the world-clock tiles show it: from the
// system's zone files where the system lists the zone, else from ICU; 0 for an unknown zone.
int zoneOffsetSeconds(const QString& zone, const QDateTime& at);

// Whether ICU's time-zone database lists the identifier (exact text; aliases such as
// "Asia/Calcutta" included). The only gate through which a zone text from outside is accepted.
bool isKnownTimeZoneIdentifier(const QString& identifier);
// The zone is in the system's zone table, so its rules may be read from the system's zone files
// (an identifier without a file would be taken by QTimeZone as a POSIX rule with offset zero).
bool systemListsZone(const QString& identifier);

// Whether a city slug matches "^[a-z0-9-]+$" over the whole text.
bool isValidCityIdentifier(const QString& identifier);

// A zone identifier that starts with "Etc/" or is exactly "UTC" or "GMT".
bool isFixedZoneIdentifier(const QString& identifier);

} // namespace brevold

template <>
struct std::hash<brevold::ShelfWorldClock> {
    std::size_t operator()(const brevold::ShelfWorldClock& clock) const noexcept;
};
