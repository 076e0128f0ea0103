#pragma once

#include <QString>
#include <QStringList>

#include <memory>

namespace brevold {

// What the desktop says about the user's languages and region. The process-wide instance reads
// the environment (LANGUAGE, LC_ALL, LC_MESSAGES, LC_TIME, LANG); tests install a fixed one.
class SystemLocale {
public:
    virtual ~SystemLocale() = default;

    // The user's preferred languages in order, as locale identifiers ("ko_KR", "en-US", "ja").
    virtual QStringList preferredLanguages() const = 0;
    // The identifier of the locale used for formats ("de_CH"); "" when the system has none.
    virtual QString formatIdentifier() const = 0;

    static const SystemLocale& current();
    static std::shared_ptr<const SystemLocale> setCurrent(std::shared_ptr<const SystemLocale> locale);
};

class EnvironmentLocale final : public SystemLocale {
public:
    QStringList preferredLanguages() const override;
    QString formatIdentifier() const override;
};

class FixedLocale final : public SystemLocale {
public:
    FixedLocale(QStringList languages, QString formatIdentifier)
        : m_languages(std::move(languages)), m_format(std::move(formatIdentifier)) {}
    QStringList preferredLanguages() const override { return m_languages; }
    QString formatIdentifier() const override { return m_format; }

private:
    QStringList m_languages;
    QString m_format;
};

// ICU helpers for locale identifiers. POSIX forms ("en_US.UTF-8@euro") and BCP 47 forms
// ("en-US") are both understood; "C" and "POSIX" name no language.
namespace locale {
QString languageCode(const QString& identifier); // "ko", or "" when the identifier has none
QString regionCode(const QString& identifier);   // "KR", or ""
QString canonicalIdentifier(const QString& identifier); // "ko_KR"
} // namespace locale

} // namespace brevold
