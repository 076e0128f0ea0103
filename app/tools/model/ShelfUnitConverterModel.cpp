/*
 * Turns typed text into a number, converts it between two units of one family, and formats the
 * result in the reader's locale. The static functions do the work: convert parses strictly with
 * ICU, goes through the family's base unit and yields none for what it cannot use, and format
 * picks the notation and the digits. Both share one locale cache behind a single mutex. The model
 * object keeps the input and the chosen units, works the value out afresh on each request, and
 * holds a short-lived mark of the last copy, which its setters drop once the copied text no longer
 * matches.
 */
#include "app/tools/model/ShelfUnitConverterModel.h"

#include "platform/clipboard/Pasteboard.h"

#include <unicode/decimfmt.h>
#include <unicode/numberformatter.h>
#include <unicode/parsepos.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <mutex>

namespace brevold {

namespace {

// Per unit: metres (kelvin, kilograms) per unit, and the offset added after scaling (temperatures).
struct UnitRule {
    const char16_t* symbol;
    double scale;
    double offset;
};

// A unit's position in its table is the index that source and target carry, so reordering a table
// changes what stored indices mean and which pair setFamily selects.
const std::vector<UnitRule>& rules(ShelfUnitFamily family) {
    static const std::vector<UnitRule> length{{u"cm", 0.01, 0},     {u"in", 0.0254, 0},  {u"m", 1, 0},
                                              {u"ft", 0.3048, 0},   {u"km", 1000, 0},    {u"mi", 1609.344, 0}};
    // Scale first, then offset: 32 °F is 32 * 5/9 + 255.3722 = 273.15 K.
    static const std::vector<UnitRule> temperature{{u"°C", 1, 273.15}, {u"°F", 5.0 / 9.0, 255.37222222222222}, {u"K", 1, 0}};
    static const std::vector<UnitRule> mass{{u"kg", 1, 0}, {u"lb", 0.45359237, 0}, {u"g", 0.001, 0}, {u"oz", 0.028349523125, 0}};
    switch (family) {
    case ShelfUnitFamily::length: return length;
    case ShelfUnitFamily::temperature: return temperature;
    case ShelfUnitFamily::mass: return mass;
    }
    return length;
}

// One strict parser and one formatter per locale, made on first use. ICU's parser is not
// thread-safe, so each lookup holds the lock while it parses.
struct LocaleNumbers {
    // Null when ICU could not build it; convert then yields none, while format needs just the
    // formatter.
    std::unique_ptr<icu::DecimalFormat> parser;
    icu::number::LocalizedNumberFormatter formatter;
};

std::mutex& numbersLock() {
    static std::mutex lock;
    return lock;
}

// The caller must hold numbersLock. Map nodes do not move, so the reference outlives later
// insertions.
LocaleNumbers& numbersFor(const QString& locale) {
    static std::map<QString, LocaleNumbers> cache;
    auto found = cache.find(locale);
    if (found != cache.end())
        return found->second;
    const icu::Locale icuLocale(locale.toUtf8().constData());
    UErrorCode status = U_ZERO_ERROR;
    // DecimalFormat adopts the symbols object, which is why it is created with new and not deleted
    // here.
    auto parser = std::make_unique<icu::DecimalFormat>(
        icu::DecimalFormat(icu::UnicodeString(u"#,##0.###"), new icu::DecimalFormatSymbols(icuLocale, status), status));
    if (U_SUCCESS(status)) {
        parser->setLenient(false);
        parser->setParseIntegerOnly(false);
    } else {
        parser.reset();
    }
    LocaleNumbers numbers{std::move(parser), icu::number::NumberFormatter::withLocale(icuLocale)};
    // A failed parser is cached as well, so that locale is not tried again.
    return cache.emplace(locale, std::move(numbers)).first->second;
}

QString fromUnicode(const icu::UnicodeString& text) {
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

} // namespace

std::optional<QString> ShelfColorCode::hexString(const QColor& color) {
    if (!color.isValid())
        return std::nullopt;
    // Extended colours keep components outside 0 to 1, which the overload below clamps.
    const QColor srgb = color.spec() == QColor::ExtendedRgb ? color : color.toRgb();
    return hexString(srgb.redF(), srgb.greenF(), srgb.blueF());
}

QString ShelfColorCode::hexString(double red, double green, double blue) {
    // NaN fails the comparison and becomes 0 before lround sees it. 0.5 gives 127.5, rounded to
    // 128, hex 80.
    const auto channel = [](double c) { return c >= 0 ? static_cast<int>(std::lround(std::min(c, 1.0) * 255)) : 0; };
    return QStringLiteral("#%1%2%3")
        .arg(channel(red), 2, 16, QLatin1Char('0'))
        .arg(channel(green), 2, 16, QLatin1Char('0'))
        .arg(channel(blue), 2, 16, QLatin1Char('0'))
        .toUpper();
}

// An exact match against the titles, so changing a title in rawValue changes what is accepted
// here.
std::optional<ShelfUnitFamily> ShelfUnitFamily::fromRawValue(const QString& raw) {
    for (ShelfUnitFamily family : allCases()) {
        if (family.rawValue() == raw)
            return family;
    }
    return std::nullopt;
}

QString ShelfUnitFamily::rawValue() const {
    switch (m_value) {
    case length: return QStringLiteral("길이");
    case temperature: return QStringLiteral("온도");
    case mass: return QStringLiteral("무게");
    }
    return {};
}

QStringList ShelfUnitFamily::unitSymbols() const {
    QStringList symbols;
    for (const UnitRule& rule : rules(*this))
        symbols << QString::fromUtf16(rule.symbol);
    return symbols;
}

// at() throws on a bad index, and a negative one becomes huge in the cast and throws too; convert
// checks the range first.
double ShelfUnitFamily::toBase(int index, double value) const {
    const UnitRule& rule = rules(*this).at(static_cast<std::size_t>(index));
    return value * rule.scale + rule.offset;
}

// Undoes toBase in reverse order: 373.15 K in °F is (373.15 - 255.3722) / (5/9) = 212.
double ShelfUnitFamily::fromBase(int index, double value) const {
    const UnitRule& rule = rules(*this).at(static_cast<std::size_t>(index));
    return (value - rule.offset) / rule.scale;
}

std::optional<double> ShelfUnitConverterModel::convert(const QString& input, ShelfUnitFamily family, int source,
                                                       int target, const QString& locale) {
    const QString text = input.trimmed();
    if (source < 0 || target < 0 || source >= family.unitCount() || target >= family.unitCount() || text.isEmpty())
        return std::nullopt;
    double parsed = 0;
    {
        // Held for the lookup and the parse; the arithmetic below uses local values alone.
        const std::lock_guard<std::mutex> hold(numbersLock());
        LocaleNumbers& numbers = numbersFor(locale);
        if (!numbers.parser)
            return std::nullopt;
        const icu::UnicodeString unicode(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<int32_t>(text.size()));
        icu::Formattable result;
        icu::ParsePosition position(0);
        numbers.parser->parse(unicode, result, position);
        // The parser stops at the first character it cannot use. "12abc" ends at 2 of 5, so it is
        // refused rather than read as 12.
        if (position.getErrorIndex() >= 0 || position.getIndex() != unicode.length())
            return std::nullopt;
        UErrorCode status = U_ZERO_ERROR;
        parsed = result.getDouble(status);
        if (U_FAILURE(status))
            return std::nullopt;
    }
    if (!std::isfinite(parsed))
        return std::nullopt;
    // Through the base unit; the same unit keeps the value exactly.
    double converted = source == target ? parsed : family.fromBase(target, family.toBase(source, parsed));
    // Scaling can overflow: 1e308 km times 1000 is infinite.
    if (!std::isfinite(converted))
        return std::nullopt;
    if (source != target) {
        // Where the offsets cancel (-459.67 °F in kelvin), what is left below the rounding error of
        // the terms is no digit of the input: it is 0.
        const UnitRule& from = rules(family).at(static_cast<std::size_t>(source));
        const UnitRule& to = rules(family).at(static_cast<std::size_t>(target));
        // The size of the summed terms, in target units. For -459.67 °F in kelvin it is about
        // 510.7, so anything up to about 4.5e-13 becomes 0. Without offsets it equals the result's
        // own size, so a nonzero length or mass is not flattened.
        const double terms = (std::abs(parsed * from.scale) + std::abs(from.offset) + std::abs(to.offset)) / to.scale;
        if (std::abs(converted) <= 4 * std::numeric_limits<double>::epsilon() * terms)
            converted = 0;
    }
    return converted == 0 ? 0.0 : converted; // no negative zero
}

QString ShelfUnitConverterModel::format(double value, const QString& locale, int significantDigits) {
    using namespace icu::number;
    const int n = std::max(significantDigits, 1);
    const double magnitude = std::abs(value);
    const std::lock_guard<std::mutex> hold(numbersLock());
    // A copy, so the notation and precision set below do not stick to the cached formatter.
    LocalizedNumberFormatter formatter = numbersFor(locale).formatter;
    if (magnitude >= 1e7 || (value != 0 && magnitude < 0.001)) {
        formatter = formatter.notation(Notation::scientific()).precision(Precision::minMaxSignificantDigits(1, n));
    } else {
        // Values below 1, zero included, skip the logarithm. 123456 has 6 integer digits, so with
        // n = 5 it still prints all six instead of 123460.
        const int integerDigits = magnitude < 1 ? 1 : static_cast<int>(std::floor(std::log10(magnitude))) + 1;
        formatter = formatter.precision(Precision::minMaxSignificantDigits(1, std::max(n, integerDigits)));
    }
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString text = formatter.formatDouble(value, status).toString(status);
    // This fallback ignores the locale and writes a point as the decimal separator.
    if (U_FAILURE(status))
        return QString::number(value, 'g', n);
    return fromUnicode(text);
}

// The pasteboard is held by reference and must outlive the model.
ShelfUnitConverterModel::ShelfUnitConverterModel(Pasteboard& pasteboard, QString locale, QObject* parent)
    : QObject(parent), m_pasteboard(pasteboard), m_locale(std::move(locale)) {
    m_copiedTimer.setSingleShot(true);
    m_copiedTimer.setInterval(copiedFeedbackMilliseconds);
    connect(&m_copiedTimer, &QTimer::timeout, this, [this] {
        m_copiedChangeCount.reset();
        emit changed();
    });
}

void ShelfUnitConverterModel::setFamily(ShelfUnitFamily family) {
    if (family == m_family)
        return;
    m_family = family;
    m_source = 0;
    m_target = 1;
    clearCopied();
    emit changed();
}

// The index is stored unchecked; one out of range makes convertedValue none.
void ShelfUnitConverterModel::setSource(int index) {
    if (index == m_source)
        return;
    const std::optional<double> before = convertedValue();
    m_source = index;
    afterChange(before);
}

void ShelfUnitConverterModel::setTarget(int index) {
    if (index == m_target)
        return;
    // The copied text carries the target symbol, so the mark goes even if the number stays, as
    // with 0 cm in inches or feet.
    m_target = index;
    clearCopied();
    emit changed();
}

void ShelfUnitConverterModel::setInput(const QString& input) {
    if (input == m_input)
        return;
    // Taken before the assignment, so that typing "1.0" over "1" counts as no change of value and
    // keeps the mark.
    const std::optional<double> before = convertedValue();
    m_input = input;
    afterChange(before);
}

void ShelfUnitConverterModel::afterChange(const std::optional<double>& before) {
    if (convertedValue() != before)
        clearCopied();
    emit changed();
}

// Emits nothing; the callers emit changed once their own state is complete.
void ShelfUnitConverterModel::clearCopied() {
    m_copiedChangeCount.reset();
    m_copiedTimer.stop();
}

std::optional<double> ShelfUnitConverterModel::convertedValue() const {
    return convert(m_input, m_family, m_source, m_target, m_locale);
}

std::optional<QString> ShelfUnitConverterModel::shownText() const {
    const std::optional<double> value = convertedValue();
    return value ? std::optional<QString>(format(*value, m_locale, shownDigits)) : std::nullopt;
}

// More digits than shownText: 1 cm in inches is shown as 0.3937 and copied as 0.393700787.
std::optional<QString> ShelfUnitConverterModel::copiedText() const {
    const std::optional<double> value = convertedValue();
    return value ? std::optional<QString>(format(*value, m_locale, copiedDigits)) : std::nullopt;
}

QString ShelfUnitConverterModel::targetSymbol() const {
    const QStringList symbols = m_family.unitSymbols();
    return m_target >= 0 && m_target < symbols.size() ? symbols.at(m_target) : QString();
}

std::optional<QString> ShelfUnitConverterModel::copy() {
    const std::optional<QString> copied = copiedText();
    if (!copied)
        return std::nullopt;
    const QString text = *copied + QLatin1Char(' ') + targetSymbol();
    // A failed write leaves an earlier mark and its timer as they were.
    if (!m_pasteboard.clearAndWriteText(text))
        return std::nullopt;
    m_copiedChangeCount = m_pasteboard.changeCount();
    // Starting a running timer restarts it, so a repeated copy gets the full interval.
    m_copiedTimer.start();
    emit changed();
    return text;
}

} // namespace brevold
