/*
 * Builds and searches the list of places offered for a world clock. `choices` gathers zone ids
 * from ICU, the name table and the fixed-offset list into one set, turns ids and alternate cities
 * into entries through `makeChoice`, and sorts them with `precedes`. Entries carry a folded
 * `searchText` and `foldedTitle`, so `filter` and `matches` only prepare the query and look for
 * substrings; both sides must go through `folded` to meet. The lookup tables are function-local
 * statics, filled on first use and only read afterwards, so references and pointers into them stay
 * valid.
 */
#include "app/core/widgets/ShelfWorldClockCity.h"

#include "core/text/Localization.h"
#include "app/core/widgets/ShelfWorldClock.h"
#include "platform/bundle/Bundle.h"

#include <nlohmann/json.hpp>

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/strenum.h>
#include <unicode/timezone.h>
#include <unicode/tznames.h>
#include <unicode/uchar.h>

#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>

namespace brevold {

namespace {

// The constructor copies the UTF-16 units, so the result does not depend on `text` staying alive.
icu::UnicodeString icuText(const QString& text) {
    return icu::UnicodeString(reinterpret_cast<const UChar*>(text.utf16()), static_cast<int32_t>(text.size()));
}
// The length is passed along because an ICU buffer need not end in a NUL.
QString qtText(const icu::UnicodeString& text) {
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

bool isKorean(BVLanguage language) { return language.resolvedCode() == QLatin1String("ko"); }

// UDate counts milliseconds since 1970 as a double, the same unit and origin as Qt's epoch value,
// so no scaling is needed.
UDate udate(const QDateTime& at) { return static_cast<UDate>(at.toMSecsSinceEpoch()); }

// ICU's zones that stand for a place (one per location, legacy names as ICU keeps them).
QStringList canonicalLocationZones() {
    QStringList zones;
    UErrorCode status = U_ZERO_ERROR;
    // The two null arguments switch off the region and raw-offset filters, so zones of the whole
    // world are listed.
    std::unique_ptr<icu::StringEnumeration> ids(
        icu::TimeZone::createTimeZoneIDEnumeration(UCAL_ZONE_TYPE_CANONICAL_LOCATION, nullptr, nullptr, status));
    // An empty list is no error for `choices`: it still has the name table and the fixed offsets
    // to work with.
    if (U_FAILURE(status) || !ids)
        return zones;
    while (const icu::UnicodeString* id = ids->snext(status)) {
        if (U_FAILURE(status))
            break;
        zones << qtText(*id);
    }
    return zones;
}

// Country and zone names of one catalogue build.
class NameSource {
public:
    // Both locales are kept by reference and must outlive this object.
    NameSource(const icu::Locale& english, const icu::Locale& korean) : m_english(english), m_korean(korean) {
        UErrorCode status = U_ZERO_ERROR;
        m_englishZones.reset(icu::TimeZoneNames::createInstance(english, status));
        // ICU calls do nothing when handed a failed status, so without this reset a failure for
        // English would also cost the Korean names.
        status = U_ZERO_ERROR;
        m_koreanZones.reset(icu::TimeZoneNames::createInstance(korean, status));
    }

    // Looks up the display name of a region code in one of two caches, one per language, and asks
    // ICU only on the first request for that code.
    std::optional<QString> country(const QString& code, bool inKorean) {
        if (code.isEmpty())
            return std::nullopt;
        auto& cache = inKorean ? m_koreanCountries : m_englishCountries;
        const auto found = cache.find(code);
        if (found != cache.end())
            return found->second;
        icu::UnicodeString name;
        const QByteArray region = code.toLatin1();
        // A locale with only a region is enough here: the first object says which country, the
        // argument says in which language to name it.
        icu::Locale(nullptr, region.constData()).getDisplayCountry(inKorean ? m_korean : m_english, name);
        std::optional<QString> result;
        // ICU echoes a code it does not know.
        if (!name.isEmpty() && qtText(name) != code)
            result = qtText(name);
        // Misses are cached too, as an empty optional, so an unknown code is not asked for again.
        cache.emplace(code, result);
        return result;
    }

    // Gives ICU's name of one type for a zone at a moment, or none. ICU keeps these names under
    // its canonical ids, so the zone is translated first; the last translation is remembered.
    std::optional<QString> zoneName(const QString& zone, UTimeZoneNameType type, bool inKorean, const QDateTime& at) {
        icu::TimeZoneNames* names = inKorean ? m_koreanZones.get() : m_englishZones.get();
        if (!names)
            return std::nullopt;
        // One zone asks for several names in a row.
        if (zone != m_canonicalFor) {
            UErrorCode status = U_ZERO_ERROR;
            // Clearing also lifts the bogus mark that a failed earlier lookup may have left on the
            // string.
            m_canonical.remove();
            icu::TimeZone::getCanonicalID(icuText(zone), m_canonical, status);
            // The bogus mark records the failure, and because `m_canonicalFor` is set either way,
            // further requests for the same zone return early instead of trying again.
            if (U_FAILURE(status))
                m_canonical.setToBogus();
            m_canonicalFor = zone;
        }
        if (m_canonical.isBogus())
            return std::nullopt;
        const icu::UnicodeString& canonical = m_canonical;
        icu::UnicodeString name;
        names->getDisplayName(canonical, type, udate(at), name);
        if (name.isBogus() || name.isEmpty())
            return std::nullopt;
        return qtText(name);
    }

private:
    const icu::Locale& m_english;
    const icu::Locale& m_korean;
    std::unique_ptr<icu::TimeZoneNames> m_englishZones;
    std::unique_ptr<icu::TimeZoneNames> m_koreanZones;
    std::map<QString, std::optional<QString>> m_englishCountries;
    std::map<QString, std::optional<QString>> m_koreanCountries;
    // Together with `m_canonical` a cache of one entry: the zone last asked for and its canonical
    // id, bogus if there was none.
    QString m_canonicalFor;
    icu::UnicodeString m_canonical;
};

// "PST", "KST", else "GMT+9" as the zone stands at `at`.
QString abbreviation(const QString& zone, NameSource& names, const QDateTime& at) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::TimeZone> tz(icu::TimeZone::createTimeZone(icuText(zone)));
    // Operand order matters: `inDaylightTime` has to run before its status is read. A null zone or
    // a failure counts as standard time.
    const bool daylight = tz && tz->inDaylightTime(udate(at), status) && U_SUCCESS(status);
    if (auto name = names.zoneName(zone, daylight ? UTZNM_SHORT_DAYLIGHT : UTZNM_SHORT_STANDARD, false, at))
        return *name;
    const int seconds = zoneOffsetSeconds(zone, at);
    // The absolute value keeps the division and remainder positive; the sign comes from `seconds`
    // below. For 19800 s this is 330 minutes, giving "GMT+5:30"; for -12600 s it is 210, giving
    // "GMT-3:30".
    const int minutes = std::abs(seconds) / 60;
    QString text = QStringLiteral("GMT");
    if (minutes == 0)
        return text;
    text += seconds < 0 ? QLatin1Char('-') : QLatin1Char('+');
    text += QString::number(minutes / 60);
    // Whole hours get no minute part, so 32400 s gives "GMT+9".
    if (minutes % 60)
        text += QStringLiteral(":%1").arg(minutes % 60, 2, 10, QLatin1Char('0'));
    return text;
}

int priority(const QString& id) {
    const qsizetype index = ShelfWorldClockCity::priorityZoneIdentifiers().indexOf(id);
    // The list has ten entries with ranks 0 to 9, so 10 puts everything else behind them. If the
    // list grows, this number must grow with it. Alternate cities have slugs as ids and therefore
    // also get 10.
    return index < 0 ? 10 : static_cast<int>(index);
}

std::unique_ptr<icu::Collator> makeCollator(const QString& localeIdentifier) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(
        icu::Collator::createInstance(icu::Locale::createCanonical(localeIdentifier.toUtf8().constData()), status));
    // A locale without a usable collator falls back to the root order. If that fails as well the
    // result is null, which `choices` has to check.
    if (U_FAILURE(status) || !collator) {
        status = U_ZERO_ERROR;
        collator.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
    }
    // Primary strength compares base letters only, so titles that differ just in case or accents
    // count as equal and `precedes` decides by id.
    if (collator)
        collator->setStrength(icu::Collator::PRIMARY);
    return collator;
}

} // namespace

const std::vector<AlternateCity>& ShelfWorldClockCity::alternateCities() {
    // The table is built once; `makeChoice` receives pointers to its elements, so it must not
    // change afterwards. A row's id is stored with clocks, so changing one makes `titleFor` miss
    // the city and fall back to the zone's own title.
    static const std::vector<AlternateCity> table = [] {
        const struct {
            const char* id;
            const char* zone;
            const char* en;
            const char16_t* ko;
            const char16_t* searchTerms;
        } rows[] = {
            {"busan", "Asia/Seoul", "Busan", u"부산", u"Pusan"},
            {"incheon", "Asia/Seoul", "Incheon", u"인천", u""},
            {"jeju", "Asia/Seoul", "Jeju", u"제주", u""},
            {"osaka", "Asia/Tokyo", "Osaka", u"오사카", u""},
            {"kyoto", "Asia/Tokyo", "Kyoto", u"교토", u""},
            {"sapporo", "Asia/Tokyo", "Sapporo", u"삿포로", u""},
            {"beijing", "Asia/Shanghai", "Beijing", u"베이징", u"Peking 북경"},
            {"shenzhen", "Asia/Shanghai", "Shenzhen", u"선전", u"심천"},
            {"guangzhou", "Asia/Shanghai", "Guangzhou", u"광저우", u"Canton 광주"},
            {"san-francisco", "America/Los_Angeles", "San Francisco", u"샌프란시스코", u"SF Bay Area"},
            {"seattle", "America/Los_Angeles", "Seattle", u"시애틀", u""},
            {"las-vegas", "America/Los_Angeles", "Las Vegas", u"라스베이거스", u"라스베가스"},
            {"boston", "America/New_York", "Boston", u"보스턴", u""},
            {"miami", "America/New_York", "Miami", u"마이애미", u""},
            {"washington-dc", "America/New_York", "Washington, D.C.", u"워싱턴 D.C.", u""},
            {"mumbai", "Asia/Kolkata", "Mumbai", u"뭄바이", u"Bombay 봄베이"},
            {"new-delhi", "Asia/Kolkata", "New Delhi", u"뉴델리", u"Delhi 델리"},
        };
        std::vector<AlternateCity> cities;
        for (const auto& row : rows) {
            // The first three columns are decoded as Latin-1, so text outside that range belongs
            // in the UTF-16 columns.
            AlternateCity city{QString::fromLatin1(row.id), QString::fromLatin1(row.zone), QString::fromLatin1(row.en),
                               QString::fromUtf16(row.ko), std::nullopt};
            const QString terms = QString::fromUtf16(row.searchTerms);
            if (!terms.isEmpty())
                city.searchTerms = terms;
            cities.push_back(city);
        }
        return cities;
    }();
    return table;
}

const QHash<QString, QString>& ShelfWorldClockCity::zoneSearchTerms() {
    // Extra words for plain zone entries; alternate cities use their own `searchTerms` instead.
    // Old and new spellings of one zone each have a row because either id can end up in the
    // catalogue. Case does not matter, as the words are folded with the rest.
    static const QHash<QString, QString> table = {
        {QStringLiteral("Etc/UTC"), QStringLiteral("GMT Zulu 협정 세계시 그리니치")},
        {QStringLiteral("Asia/Seoul"), QStringLiteral("KST South Korea Korea 한국")},
        {QStringLiteral("Asia/Tokyo"), QStringLiteral("JST 도쿄 동경")},
        {QStringLiteral("Asia/Shanghai"), QStringLiteral("China CST 상해")},
        {QStringLiteral("America/New_York"), QStringLiteral("NYC eastern ET EST EDT")},
        {QStringLiteral("America/Los_Angeles"), QStringLiteral("LA 엘에이 Pacific PT PST PDT")},
        {QStringLiteral("America/Chicago"), QStringLiteral("central CT CST CDT")},
        {QStringLiteral("America/Denver"), QStringLiteral("mountain MT MST MDT")},
        {QStringLiteral("Europe/London"), QStringLiteral("UK United Kingdom Britain GMT BST 영국")},
        {QStringLiteral("Asia/Kolkata"), QStringLiteral("IST 인도 콜카타 Calcutta")},
        {QStringLiteral("Asia/Calcutta"), QStringLiteral("IST 인도 콜카타 Kolkata")},
        {QStringLiteral("Europe/Kyiv"), QStringLiteral("Kiev 키이우 키예프")},
        {QStringLiteral("Europe/Kiev"), QStringLiteral("Kyiv 키이우 키예프")},
    };
    return table;
}

const std::vector<std::pair<QString, QString>>& ShelfWorldClockCity::legacyZoneIdentifiers() {
    // Each pair is the old id first, then the current one. `choices` swaps them only where the
    // current id is known on the running system.
    static const std::vector<std::pair<QString, QString>> pairs = {
        {QStringLiteral("Asia/Calcutta"), QStringLiteral("Asia/Kolkata")},
        {QStringLiteral("Europe/Kiev"), QStringLiteral("Europe/Kyiv")},
        {QStringLiteral("Pacific/Ponape"), QStringLiteral("Pacific/Pohnpei")},
        {QStringLiteral("Pacific/Truk"), QStringLiteral("Pacific/Chuuk")},
        {QStringLiteral("Asia/Katmandu"), QStringLiteral("Asia/Kathmandu")},
        {QStringLiteral("Asia/Rangoon"), QStringLiteral("Asia/Yangon")},
        {QStringLiteral("America/Godthab"), QStringLiteral("America/Nuuk")},
        {QStringLiteral("Pacific/Enderbury"), QStringLiteral("Pacific/Kanton")},
    };
    return pairs;
}

const QStringList& ShelfWorldClockCity::priorityZoneIdentifiers() {
    // The position in this list is the sort rank, so its order is the order at the top of the
    // catalogue.
    static const QStringList ids = {
        QStringLiteral("Etc/UTC"),          QStringLiteral("Asia/Seoul"),       QStringLiteral("Asia/Tokyo"),
        QStringLiteral("America/New_York"), QStringLiteral("America/Los_Angeles"), QStringLiteral("Europe/London"),
        QStringLiteral("Europe/Paris"),     QStringLiteral("Asia/Shanghai"),    QStringLiteral("Asia/Singapore"),
        QStringLiteral("Australia/Sydney"),
    };
    return ids;
}

const QStringList& ShelfWorldClockCity::fixedOffsetZoneIdentifiers() {
    static const QStringList ids = [] {
        QStringList list;
        // Etc/GMT ids have their sign reversed: v = 9 gives "Etc/GMT-9", which is UTC+9, and v =
        // -12 gives "Etc/GMT+12", which is UTC-12. Zero is left out because Etc/UTC stands for it,
        // which leaves 26 ids.
        for (int v = -12; v <= 14; ++v)
            if (v != 0)
                list << QStringLiteral("Etc/GMT%1%2").arg(v < 0 ? QLatin1Char('+') : QLatin1Char('-')).arg(std::abs(v));
        return list;
    }();
    return ids;
}

// Folds case, splits letters from their marks (NFD), drops the marks and composes again (NFC). If
// ICU fails, only the case folding remains.
QString ShelfWorldClockCity::folded(const QString& text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status))
        return text.toCaseFolded();
    icu::UnicodeString value = icuText(text);
    value.foldCase();
    icu::UnicodeString decomposed = nfd->normalize(value, status);
    icu::UnicodeString stripped;
    // Walks by code point, not by UTF-16 unit, so a surrogate pair is classified and copied as one
    // character.
    for (int32_t i = 0; i < decomposed.length();) {
        const UChar32 c = decomposed.char32At(i);
        if (u_charType(c) != U_NON_SPACING_MARK)
            stripped.append(c);
        i += U16_LENGTH(c);
    }
    // NFD also splits Hangul syllables into jamo, which are letters and survive the loop;
    // composing turns them back into whole syllables.
    const icu::UnicodeString composed = nfc->normalize(stripped, status);
    return U_FAILURE(status) ? text.toCaseFolded() : qtText(composed);
}

std::optional<QString> ShelfWorldClockCity::normalizedQuery(const QString& foldedQuery) {
    QString text;
    // Spaces go entirely, so "gmt - 5" and "gmt-5" read alike, and the typographic minus U+2212
    // becomes a hyphen.
    for (QChar c : foldedQuery)
        if (!c.isSpace())
            text += c == QChar(0x2212) ? QLatin1Char('-') : c;
    if (!text.startsWith(QLatin1String("utc")) && !text.startsWith(QLatin1String("gmt")))
        return std::nullopt;
    text = text.mid(3);
    // A bare "utc" or "gmt" is no offset; returning none lets it be searched as an ordinary word.
    if (text.isEmpty())
        return std::nullopt;
    const QChar sign = text.front();
    if (sign != QLatin1Char('+') && sign != QLatin1Char('-'))
        return std::nullopt;
    // Empty parts are kept so that "+9:" yields two pieces and is rejected below for its missing
    // minutes, instead of passing as "+9".
    const QStringList pieces = text.mid(1).split(QLatin1Char(':'), Qt::KeepEmptyParts);
    if (pieces.size() < 1 || pieces.size() > 2)
        return std::nullopt;
    // At most two digits, so the colon is required before minutes: "+0900" is not taken as an
    // offset.
    if (pieces[0].size() < 1 || pieces[0].size() > 2)
        return std::nullopt;
    bool ok = false;
    const int hours = pieces[0].toInt(&ok, 10);
    if (!ok || hours < 0 || hours > 14)
        return std::nullopt;
    int minutes = 0;
    if (pieces.size() == 2) {
        if (pieces[1].isEmpty())
            return std::nullopt;
        minutes = pieces[1].toInt(&ok, 10);
        if (!ok || minutes < 0 || minutes > 59)
            return std::nullopt;
    }
    // Zero loses its sign, so "utc+0" and "gmt-0:00" both become "utc".
    if (hours == 0 && minutes == 0)
        return QStringLiteral("utc");
    // Zero-padding gives one spelling: "gmt-5:30" has hours 5 and minutes 30 and becomes
    // "utc-05:30". A match needs this text to occur in the folded `utcOffsetLabel`, so the two
    // formats have to agree.
    return QStringLiteral("utc%1%2:%3").arg(sign).arg(hours, 2, 10, QLatin1Char('0')).arg(minutes, 2, 10, QLatin1Char('0'));
}

// Every whitespace-separated piece must occur somewhere in the search text, in any order. An empty
// query has no pieces and matches.
bool ShelfWorldClockCity::matches(const QString& query) const {
    const QString foldedQuery = folded(query);
    const QString text = normalizedQuery(foldedQuery).value_or(foldedQuery);
    const QStringList pieces = text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    for (const QString& piece : pieces)
        if (!searchText.contains(piece))
            return false;
    return true;
}

std::vector<ShelfWorldClockCity> ShelfWorldClockCity::filter(const std::vector<ShelfWorldClockCity>& choices,
                                                             const QString& query) {
    // Same rule as `matches`, but the query is folded and split once for the whole list instead of
    // once per entry.
    const QString foldedQuery = folded(query);
    const auto offset = normalizedQuery(foldedQuery);
    const QString text = offset.value_or(foldedQuery);
    const QStringList pieces = text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    std::vector<ShelfWorldClockCity> kept;
    for (const ShelfWorldClockCity& choice : choices) {
        const bool all = std::all_of(pieces.cbegin(), pieces.cend(),
                                     [&](const QString& piece) { return choice.searchText.contains(piece); });
        if (all)
            kept.push_back(choice);
    }
    // For an offset query the key is the normalized form, so "utc+9" can find the entry whose
    // folded title is "utc+09:00". Other text is trimmed first, because titles are compared whole.
    const QString key = offset.value_or(folded(query.trimmed()));
    const auto first = std::find_if(kept.begin(), kept.end(),
                                    [&](const ShelfWorldClockCity& choice) { return choice.foldedTitle == key; });
    // Rotating moves the one entry forward and keeps the order of the rest: with the hit at C, A B
    // C D becomes C A B D.
    if (first != kept.end() && first != kept.begin())
        std::rotate(kept.begin(), first, first + 1);
    return kept;
}

// Tries, in order, the alternate city, the offset label of a fixed zone, the name table and
// finally the identifier itself.
QString ShelfWorldClockCity::titleFor(const QString& zone, const std::optional<QString>& city, BVLanguage language) {
    const bool korean = isKorean(language);
    if (city)
        for (const AlternateCity& row : alternateCities())
            if (row.id == *city && row.zone == zone)
                return korean ? row.ko : row.en;
    if (isFixedZoneIdentifier(zone) && isKnownTimeZoneIdentifier(zone))
        return utcOffsetLabel(zoneOffsetSeconds(zone, QDateTime::currentDateTimeUtc()));
    const auto& table = names();
    if (const auto found = table.constFind(zone); found != table.cend()) {
        const auto& name = korean ? found->ko : found->en;
        // A name missing in the wanted language is not replaced by the other language; the
        // identifier is used instead.
        if (name)
            return *name;
    }
    const QStringList pieces = zone.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (pieces.isEmpty())
        return zone;
    // "America/Argentina/Buenos_Aires" ends up as "Buenos Aires".
    QString last = pieces.last();
    last.replace(QLatin1Char('_'), QLatin1Char(' '));
    return last;
}

namespace {

std::optional<ShelfWorldClockCity> makeChoice(const QString& zone, const AlternateCity* alternate, NameSource& source,
                                              BVLanguage language, const QDateTime& now) {
    // An id the system does not know yields no entry, and `choices` simply leaves it out.
    if (!isKnownTimeZoneIdentifier(zone))
        return std::nullopt;
    const bool korean = isKorean(language);
    const bool fixed = isFixedZoneIdentifier(zone);
    const auto& table = ShelfWorldClockCity::names();
    const auto entry = table.constFind(zone);
    const ShelfWorldClockCity::Names* names = entry == table.cend() ? nullptr : &*entry;
    std::optional<QString> englishCountry;
    std::optional<QString> koreanCountry;
    if (names) {
        // Both languages are fetched whatever the display language is, since the search words
        // below use both.
        englishCountry = source.country(names->country, false);
        koreanCountry = source.country(names->country, true);
    }
    const std::optional<QString> country = korean ? koreanCountry : englishCountry;
    const QString offset = utcOffsetLabel(zoneOffsetSeconds(zone, now));

    ShelfWorldClockCity choice;
    choice.title = alternate ? (korean ? alternate->ko : alternate->en) : ShelfWorldClockCity::titleFor(zone, std::nullopt, language);
    if (fixed) {
        choice.detail = localized(QStringLiteral("고정 UTC 오프셋"));
    } else {
        QStringList parts;
        if (country)
            parts << *country;
        // The identifier and offset are always shown; the country comes before them only if it was
        // found.
        parts << zone << offset;
        choice.detail = parts.join(QStringLiteral(" · "));
    }

    // Collects everything the entry can be found by, in English and Korean alike, so a query in
    // either language works under both display languages.
    QStringList words;
    const auto add = [&words](const std::optional<QString>& word) {
        if (word && !word->isEmpty())
            words << *word;
    };
    add(alternate ? alternate->en : ShelfWorldClockCity::titleFor(zone, std::nullopt, BVLanguage::english));
    add(alternate ? alternate->ko : ShelfWorldClockCity::titleFor(zone, std::nullopt, BVLanguage::korean));
    add(englishCountry);
    add(koreanCountry);
    if (names)
        add(names->country);
    // A fixed zone's id stays out: its sign runs opposite to its offset, and with it the bare word
    // "gmt" would match such entries.
    if (!fixed)
        add(zone);
    // The offset is the one in force at `now`, so New York answers to "utc-5" in winter and to
    // "utc-4" in summer.
    add(offset);
    if (alternate)
        add(alternate->searchTerms);
    else
        add(ShelfWorldClockCity::zoneSearchTerms().value(zone));
    if (!fixed) {
        add(abbreviation(zone, source, now));
        add(source.zoneName(zone, UTZNM_LONG_GENERIC, false, now));
        add(source.zoneName(zone, UTZNM_LONG_GENERIC, true, now));
        // Standard and daylight forms are both added, so either abbreviation ICU offers finds the
        // zone all year, not just the one in use at `now`.
        add(source.zoneName(zone, UTZNM_SHORT_STANDARD, false, now));
        add(source.zoneName(zone, UTZNM_SHORT_DAYLIGHT, false, now));
        if (names)
            for (QString alias : names->aliases)
                add(alias.replace(QLatin1Char('_'), QLatin1Char(' ')));
    }
    // Folding happens once per entry here. Query pieces contain no whitespace, so a match cannot
    // run across two words joined by a space.
    choice.searchText = ShelfWorldClockCity::folded(words.join(QLatin1Char(' ')));
    choice.foldedTitle = ShelfWorldClockCity::folded(choice.title);
    // Slugs and zone ids share this one field, which `precedes` uses for rank and as the last
    // tie-break, so a slug must not equal a zone id.
    choice.id = alternate ? alternate->id : zone;
    choice.zoneIdentifier = zone;
    if (alternate)
        choice.cityIdentifier = alternate->id;
    return choice;
}

} // namespace

std::optional<ShelfWorldClockCity> ShelfWorldClockCity::make(const QString& zone, const AlternateCity* alternate,
                                                             const icu::Locale& english, const icu::Locale& korean,
                                                             BVLanguage language, const QDateTime& now) {
    // This source and its caches last for a single entry; `choices` shares one across its whole
    // list.
    NameSource source(english, korean);
    return makeChoice(zone, alternate, source, language, now);
}

bool ShelfWorldClockCity::precedes(const ShelfWorldClockCity& x, const ShelfWorldClockCity& y, const icu::Collator& collator) {
    // Compares by rank, then by collated title, then by id. The id keeps the order of equal titles
    // fixed from run to run.
    const int px = priority(x.id);
    const int py = priority(y.id);
    if (px != py)
        return px < py;
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult order = collator.compare(icuText(x.title), icuText(y.title), status);
    if (U_SUCCESS(status) && order != UCOL_EQUAL)
        return order == UCOL_LESS;
    // Ids are ASCII zone identifiers and city slugs: UTF-16 order is code point order.
    return x.id < y.id;
}

std::vector<ShelfWorldClockCity> ShelfWorldClockCity::choices(BVLanguage language, const std::optional<QString>& zoneIdentifier,
                                                              const QDateTime& now) {
    const icu::Locale english("en_US");
    const icu::Locale korean("ko_KR");
    NameSource source(english, korean);

    // A set, because the same id can come from several sources and should give one entry.
    std::set<QString> zones;
    for (const QString& zone : canonicalLocationZones())
        zones.insert(zone);
    for (auto it = names().cbegin(); it != names().cend(); ++it)
        zones.insert(it.key());
    for (const QString& zone : fixedOffsetZoneIdentifiers())
        zones.insert(zone);
    // Both names mean the same zero offset as Etc/UTC, which is inserted in their place.
    zones.erase(QStringLiteral("GMT"));
    zones.erase(QStringLiteral("Etc/GMT"));
    zones.insert(QStringLiteral("Etc/UTC"));
    for (const auto& [old, current] : legacyZoneIdentifiers()) {
        // Where the system does not know the newer id, the old one stays, since the newer would
        // yield no entry.
        if (isKnownTimeZoneIdentifier(current)) {
            zones.erase(old);
            zones.insert(current);
        }
    }
    // This has to follow the erasures above: a clock stored with "Asia/Calcutta" would otherwise
    // lose its own entry to "Asia/Kolkata".
    if (zoneIdentifier)
        zones.insert(*zoneIdentifier);

    std::vector<ShelfWorldClockCity> list;
    list.reserve(zones.size() + alternateCities().size());
    for (const QString& zone : zones)
        if (auto choice = makeChoice(zone, nullptr, source, language, now))
            list.push_back(std::move(*choice));
    for (const AlternateCity& city : alternateCities())
        if (auto choice = makeChoice(city.zone, &city, source, language, now))
            list.push_back(std::move(*choice));

    const auto collator = makeCollator(language.formattingLocale());
    // Without a collator the entries stay in insertion order: zones by id, then the alternate
    // cities.
    if (collator)
        std::sort(list.begin(), list.end(),
                  [&](const ShelfWorldClockCity& x, const ShelfWorldClockCity& y) { return precedes(x, y, *collator); });
    return list;
}

QHash<QString, ShelfWorldClockCity::Names> ShelfWorldClockCity::loadNames(const std::filesystem::path& file) {
    QHash<QString, Names> table;
    std::ifstream in(file, std::ios::binary);
    // Any problem, here or further down, returns an empty table rather than a partial one, and
    // titles then come from the identifiers.
    if (!in)
        return {};
    std::stringstream buffer;
    buffer << in.rdbuf();
    if (in.bad())
        return {};
    // With exceptions off, a syntax error gives a discarded value, which is not an object and is
    // caught by the next check.
    const nlohmann::json json = nlohmann::json::parse(buffer.str(), nullptr, false);
    if (!json.is_object())
        return {};
    for (const auto& [zone, value] : json.items()) {
        if (!value.is_object())
            return {};
        const auto country = value.find("country");
        if (country == value.end() || !country->is_string())
            return {};
        Names names;
        names.country = QString::fromStdString(country->get<std::string>());
        // Each key is paired with the field it fills. A missing or null name is allowed and leaves
        // the field empty; a value of another type rejects the whole file.
        for (const auto& [key, slot] : {std::pair{"ko", &names.ko}, std::pair{"en", &names.en}}) {
            const auto found = value.find(key);
            if (found == value.end() || found->is_null())
                continue;
            if (!found->is_string())
                return {};
            *slot = QString::fromStdString(found->get<std::string>());
        }
        if (const auto aliases = value.find("aliases"); aliases != value.end() && !aliases->is_null()) {
            if (!aliases->is_array())
                return {};
            for (const auto& alias : *aliases) {
                if (!alias.is_string())
                    return {};
                names.aliases << QString::fromStdString(alias.get<std::string>());
            }
        }
        table.insert(QString::fromStdString(zone), names);
    }
    return table;
}

const QHash<QString, ShelfWorldClockCity::Names>& ShelfWorldClockCity::names() {
    static std::once_flag once;
    static QHash<QString, Names> table;
    // The load runs once even with several threads calling. Without a bundle or a readable file
    // the table stays empty for the rest of the run, as nothing tries again.
    std::call_once(once, [] {
        if (const auto bundle = Bundle::main())
            table = loadNames(bundle->resourcesPath() / "Localization" / "WorldClockCities.json");
    });
    return table;
}

} // namespace brevold
