#pragma once

#include <QString>

#include <optional>
#include <vector>

namespace brevold {

// The app language setting. Used like an enumeration (`BVLanguage::english`, `switch (language)`)
// with the per-case operations as members.
class BVLanguage {
public:
    enum class Case { system, korean, english };
    using enum Case;

    constexpr BVLanguage(Case value) : m_case(value) {}
    constexpr operator Case() const { return m_case; }

    // The preference that holds the raw value; absent means `system`, nothing is registered.
    static const QString defaultsKey;

    static const std::vector<BVLanguage>& allCases();
    static std::optional<BVLanguage> fromRawValue(const QString& rawValue);
    // The stored choice, read from the standard defaults on every call.
    static BVLanguage current();

    QString rawValue() const;
    // "시스템 언어" through the text lookup; "한국어" and "English" are never looked up.
    QString title() const;
    // "ko" or "en". `system` takes the first preferred language of the system whose language
    // code is exactly "ko" or "en", else "en".
    QString resolvedCode() const;
    // Locale identifier for numbers, dates and formats: the resolved code, "_" and the region of
    // the system's format locale ("KR" for "ko" and "US" otherwise when it has none).
    QString formattingLocale() const;

    // The same rules over explicit system facts (what the members above read from SystemLocale).
    static QString resolvedCode(BVLanguage language, const QStringList& preferredLanguages);
    static QString formattingLocale(BVLanguage language, const QStringList& preferredLanguages,
                                    const QString& systemFormatIdentifier);

private:
    Case m_case;
};

} // namespace brevold
