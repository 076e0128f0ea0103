#pragma once

#include "core/text/BVLanguage.h"

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <optional>
#include <vector>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class Collator;
class Locale;
U_NAMESPACE_END

namespace brevold {

// A city that shares the zone of a larger one; a clock made for it stores its id.
struct AlternateCity {
    QString id;
    QString zone;
    QString en;
    QString ko;
    std::optional<QString> searchTerms;
};

// One choice of the world-clock catalogue: a time zone, or an alternate city of one.
struct ShelfWorldClockCity {
    QString id; // the zone identifier, or the city's id
    QString zoneIdentifier;
    std::optional<QString> cityIdentifier;
    QString title;
    QString detail;
    QString searchText; // folded search words
    QString foldedTitle; // the title folded like the search words

    // The per-zone entry of the city-name resource.
    struct Names {
        QString country; // region code ("KR")
        std::optional<QString> ko;
        std::optional<QString> en;
        QStringList aliases;
    };

    static const std::vector<AlternateCity>& alternateCities();
    static const QHash<QString, QString>& zoneSearchTerms();
    static const std::vector<std::pair<QString, QString>>& legacyZoneIdentifiers();
    static const QStringList& priorityZoneIdentifiers();
    // Etc/GMT+12 ... Etc/GMT-14 without Etc/GMT+0: UTC-12 to UTC+14 in whole hours.
    static const QStringList& fixedOffsetZoneIdentifiers();

    // The sorted catalogue in a language; `zoneIdentifier` (the zone of the clock being edited)
    // always stays in it.
    static std::vector<ShelfWorldClockCity> choices(BVLanguage language, const std::optional<QString>& zoneIdentifier,
                                                    const QDateTime& now);
    // The choices that match a typed query, in catalogue order, with the first whose title equals
    // the query moved to the front.
    static std::vector<ShelfWorldClockCity> filter(const std::vector<ShelfWorldClockCity>& choices, const QString& query);
    bool matches(const QString& query) const;
    // An offset query ("utc+9", "gmt -5:30") in its one form ("utc+09:00", "utc-05:30", "utc"), or
    // none. The query is already folded.
    static std::optional<QString> normalizedQuery(const QString& foldedQuery);
    // Case- and diacritic-insensitive form for search ("São Paulo" -> "sao paulo").
    static QString folded(const QString& text);

    static QString titleFor(const QString& zone, const std::optional<QString>& city, BVLanguage language);
    static std::optional<ShelfWorldClockCity> make(const QString& zone, const AlternateCity* alternate,
                                                   const icu::Locale& english, const icu::Locale& korean,
                                                   BVLanguage language, const QDateTime& now);
    static bool precedes(const ShelfWorldClockCity& x, const ShelfWorldClockCity& y, const icu::Collator& collator);

    // The city names of the bundle's "Localization/WorldClockCities.json", read once; empty when
    // the file is missing or any entry is malformed.
    static const QHash<QString, Names>& names();
    static QHash<QString, Names> loadNames(const std::filesystem::path& file);

    bool operator==(const ShelfWorldClockCity&) const = default;
};

} // namespace brevold
