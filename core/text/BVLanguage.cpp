/*
 * Turns the stored language choice into the code the app's texts use and the locale identifier its
 * formats use. An explicit Korean or English choice decides the code directly, while `system`
 * walks the system's preferred languages. The format locale then joins that code with the region
 * of the system's format settings. The static overloads take the system facts as parameters, and
 * the members read them from SystemLocale.
 */
#include "core/text/BVLanguage.h"

#include "core/text/Localization.h"
#include "platform/defaults/Defaults.h"
#include "platform/locale/SystemLocale.h"

#include <QHash>

#include <mutex>

namespace brevold {

namespace {

// ICU's canonicalisation costs microseconds per call and every text lookup needs it; the answer
// for an identifier never changes, so it is kept.
struct LocaleParts {
    QString language;
    QString region;
};

LocaleParts localeParts(const QString& identifier) {
    static std::mutex mutex;
    static QHash<QString, LocaleParts> cache;
    {
        // The lock is released while the parts are computed, so two threads may both work out the
        // same identifier; they reach the same answer and the second insert changes nothing.
        std::lock_guard lock(mutex);
        if (const auto found = cache.constFind(identifier); found != cache.cend())
            return *found;
    }
    LocaleParts parts{locale::languageCode(identifier), locale::regionCode(identifier)};
    std::lock_guard lock(mutex);
    // Emptying the whole cache is a simple bound: it never holds more than 257 entries.
    if (cache.size() > 256)
        cache.clear();
    cache.insert(identifier, parts);
    return parts;
}

} // namespace

const QString BVLanguage::defaultsKey = QStringLiteral("bvApplicationLanguage");

const std::vector<BVLanguage>& BVLanguage::allCases() {
    static const std::vector<BVLanguage> cases{system, korean, english};
    return cases;
}

QString BVLanguage::rawValue() const {
    switch (m_case) {
    case system:
        return QStringLiteral("system");
    case korean:
        return QStringLiteral("korean");
    case english:
        return QStringLiteral("english");
    }
    return {};
}

std::optional<BVLanguage> BVLanguage::fromRawValue(const QString& rawValue) {
    for (BVLanguage language : allCases())
        if (language.rawValue() == rawValue)
            return language;
    return std::nullopt;
}

BVLanguage BVLanguage::current() {
    const std::optional<QString> stored = Defaults::standard().stringValue(defaultsKey);
    // An unset preference equals neither string, so it falls through to `system`, as does any
    // unknown value.
    if (stored == QLatin1String("korean"))
        return korean;
    if (stored == QLatin1String("english"))
        return english;
    return system;
}

QString BVLanguage::title() const {
    switch (m_case) {
    case system:
        return localized(QStringLiteral("시스템 언어"));
    case korean:
        return QStringLiteral("한국어");
    case english:
        return QStringLiteral("English");
    }
    return {};
}

QString BVLanguage::resolvedCode(BVLanguage language, const QStringList& preferredLanguages) {
    switch (language) {
    case korean:
        return QStringLiteral("ko");
    case english:
        return QStringLiteral("en");
    case system:
        break;
    }
    // The order of the list decides: language codes "fr", "en", "ko" give "en", because "fr" is
    // passed over and "en" comes before "ko".
    for (const QString& entry : preferredLanguages) {
        const QString code = localeParts(entry).language;
        if (code == QLatin1String("ko") || code == QLatin1String("en"))
            return code;
    }
    return QStringLiteral("en");
}

namespace {
QString localeIdentifier(const QString& code, const QString& systemFormatIdentifier) {
    QString region = localeParts(systemFormatIdentifier).region;
    // A region the system does supply is kept even if it is unusual for the language, so English
    // with region "DE" gives "en_DE".
    if (region.isEmpty())
        region = code == QLatin1String("ko") ? QStringLiteral("KR") : QStringLiteral("US");
    return code + QLatin1Char('_') + region;
}
} // namespace

QString BVLanguage::formattingLocale(BVLanguage language, const QStringList& preferredLanguages,
                                     const QString& systemFormatIdentifier) {
    return localeIdentifier(resolvedCode(language, preferredLanguages), systemFormatIdentifier);
}

QString BVLanguage::resolvedCode() const {
    // An explicit choice never looks at the list, so an empty one is passed and SystemLocale is
    // not read.
    if (m_case != system)
        return resolvedCode(*this, {});
    return resolvedCode(*this, SystemLocale::current().preferredLanguages());
}

QString BVLanguage::formattingLocale() const {
    return localeIdentifier(resolvedCode(), SystemLocale::current().formatIdentifier());
}

} // namespace brevold
