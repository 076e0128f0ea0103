/*
 * Keeps the process-wide locale source in a mutex-guarded slot and derives language and format
 * identifiers from the environment. Each variable's value passes through stripPosix, which the ICU
 * helpers also use, so codesets and modifiers are gone before ICU sees an identifier.
 */
#include "platform/locale/SystemLocale.h"


#include <unicode/locid.h>

#include <mutex>

namespace brevold {

namespace {
std::mutex& slotMutex() {
    static std::mutex m;
    return m;
}
// Returns a reference to the shared slot, so callers must hold slotMutex while they use it.
std::shared_ptr<const SystemLocale>& slot() {
    static std::shared_ptr<const SystemLocale> current = std::make_shared<EnvironmentLocale>();
    return current;
}

QString stripPosix(const QString& identifier) {
    QString id = identifier.trimmed();
    // The codeset (".UTF-8") and modifier ("@euro") go: everything from the first '.' or '@'.
    for (qsizetype i = 0; i < id.size(); ++i) {
        if (id[i] == u'.' || id[i] == u'@') {
            id.truncate(i);
            break;
        }
    }
    // Tested after the cut, so "C.UTF-8" also ends up empty.
    if (id == QLatin1String("C") || id == QLatin1String("POSIX"))
        return {};
    return id;
}

icu::Locale icuLocale(const QString& identifier) {
    const QString id = stripPosix(identifier);
    if (id.isEmpty())
        return icu::Locale("");
    return icu::Locale::createCanonical(id.toUtf8().constData());
}

QString envValue(const char* name) { return QString::fromLocal8Bit(qgetenv(name)); }
} // namespace

// The lock covers only the lookup. The reference does not own the object, so the pointer returned
// by setCurrent must be kept while earlier references are in use.
const SystemLocale& SystemLocale::current() {
    std::lock_guard lock(slotMutex());
    return *slot();
}

std::shared_ptr<const SystemLocale> SystemLocale::setCurrent(std::shared_ptr<const SystemLocale> locale) {
    std::lock_guard lock(slotMutex());
    auto previous = slot();
    // Null puts the environment locale back, so the slot is never empty and current can
    // dereference it.
    slot() = locale ? std::move(locale) : std::make_shared<EnvironmentLocale>();
    return previous;
}

QStringList EnvironmentLocale::preferredLanguages() const {
    QStringList result;
    // LANGUAGE is a priority list, honoured unless the locale is C.
    const QString messages = !envValue("LC_ALL").isEmpty()        ? envValue("LC_ALL")
                             : !envValue("LC_MESSAGES").isEmpty() ? envValue("LC_MESSAGES")
                                                                  : envValue("LANG");
    // LANGUAGE also counts when none of the three variables is set. With LANGUAGE=de:en and
    // LANG=de_DE.UTF-8 the result is de, en, de_DE; with LC_ALL=C it is empty.
    if (!stripPosix(messages).isEmpty() || messages.isEmpty())
        for (const QString& entry : envValue("LANGUAGE").split(QLatin1Char(':'), Qt::SkipEmptyParts))
            if (!stripPosix(entry).isEmpty())
                result.push_back(stripPosix(entry));
    if (!stripPosix(messages).isEmpty() && !result.contains(stripPosix(messages)))
        result.push_back(stripPosix(messages));
    return result;
}

QString EnvironmentLocale::formatIdentifier() const {
    for (const char* name : {"LC_ALL", "LC_TIME", "LANG"}) {
        // The first non-empty variable decides, even if it strips to nothing: LC_ALL=C gives ""
        // whatever LANG says.
        const QString value = envValue(name);
        if (!value.isEmpty())
            return stripPosix(value);
    }
    return {};
}

namespace locale {
QString languageCode(const QString& identifier) { return QString::fromLatin1(icuLocale(identifier).getLanguage()); }
QString regionCode(const QString& identifier) { return QString::fromLatin1(icuLocale(identifier).getCountry()); }
QString canonicalIdentifier(const QString& identifier) {
    return QString::fromLatin1(icuLocale(identifier).getBaseName());
}
} // namespace locale

} // namespace brevold
