/*
 * Turns fractions and dates into display text through ICU, in the given locale or, for an empty
 * identifier, the formatting locale of the current app language.
 */
#include "app/usage/model/UsageFormatting.h"

#include "core/text/BVLanguage.h"
#include "platform/clock/Clock.h"

#include <unicode/datefmt.h>
#include <unicode/numfmt.h>
#include <unicode/unistr.h>

#include <memory>

namespace brevold {

namespace {

icu::Locale icuLocale(const QString& identifier) {
    const QString chosen = identifier.isEmpty() ? BVLanguage::current().formattingLocale() : identifier;
    return icu::Locale(chosen.toUtf8().constData());
}

// Both strings hold UTF-16, so the buffer is reinterpreted; the explicit length matters because
// ICU need not end it with a null.
QString fromIcu(const icu::UnicodeString& text) {
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

} // namespace

QString usagePercentText(double fraction, const QString& localeIdentifier) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::NumberFormat> format(icu::NumberFormat::createPercentInstance(icuLocale(localeIdentifier), status));
    // Without an ICU formatter the text keeps one decimal, so 0.4 gives "40.0%" here and "40%"
    // below.
    if (U_FAILURE(status) || !format)
        return QString::number(fraction * 100, 'f', 1) + QLatin1Char('%');
    format->setMinimumFractionDigits(0);
    format->setMaximumFractionDigits(1);
    icu::UnicodeString text;
    format->format(fraction, text);
    return fromIcu(text);
}

QString usageTimestampText(double date, const QString& localeIdentifier) {
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort, icuLocale(localeIdentifier)));
    if (!format)
        return {};
    icu::UnicodeString text;
    // ICU counts milliseconds since 1970, hence the shift and the factor.
    format->format((date + kReferenceDateUnixSeconds) * 1000.0, text);
    return fromIcu(text);
}

} // namespace brevold
