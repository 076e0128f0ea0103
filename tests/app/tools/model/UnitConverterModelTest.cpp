/*
 * Tests a unit converter in two layers. Static functions parse localized text into a number,
 * convert it between unit indexes of one family and format the result to a number of significant
 * digits. On top of them the model holds the input, family and chosen units, and shows five digits
 * but copies nine together with the unit symbol. Its copied state ends on a new value or after a
 * while. Colour-to-hex conversion is tested here too.
 */
#include "app/tools/model/ShelfUnitConverterModel.h"
#include "platform/clipboard/Pasteboard.h"

#include "tests/support/EventWait.h"

#include <gtest/gtest.h>

#include <QTest>

#include <cmath>
#include <limits>

using namespace brevold;

namespace {

// The converter takes positions in the family's symbol list, so the tables name symbols and look
// them up here. An unknown symbol gives -1, which the caller must reject. Symbols such as °F are
// UTF-8.
int unit(ShelfUnitFamily family, const char* symbol) {
    return static_cast<int>(family.unitSymbols().indexOf(QString::fromUtf8(symbol)));
}

} // namespace

TEST(UnitConverter, Conversions) {
    struct Case {
        QString input;
        ShelfUnitFamily family;
        const char* from;
        const char* to;
        // No value here means the conversion itself must fail. No value in the next field means
        // only that the nine-digit text is not checked.
        std::optional<QString> shown;
        std::optional<QString> copied;
    };
    using F = ShelfUnitFamily;
    // For 1 cm the result is 1 / 2.54 = 0.3937007874...; five digits give 0.39370, shown without
    // the trailing zero as 0.3937, and nine give 0.393700787. For -459.669 °F the kelvin value is
    // 0.001 × 5 / 9 = 5.5556E-4, small but real, so it must not be rounded to zero. 1e999 is
    // beyond a double and is refused like text that is no number.
    const std::vector<Case> cases{
        {"1", F::length, "cm", "in", "0.3937", "0.393700787"},
        {"1", F::length, "mi", "km", "1.6093", "1.609344"},
        {"1", F::length, "ft", "in", "12", "12"},
        {"100", F::temperature, "°F", "°C", "37.778", std::nullopt},
        {"-40", F::temperature, "°C", "°F", "-40", std::nullopt},
        {"0", F::temperature, "K", "°C", "-273.15", std::nullopt},
        {"1", F::mass, "lb", "kg", "0.45359", "0.45359237"},
        {"1", F::mass, "kg", "lb", "2.2046", std::nullopt},
        {"1", F::mass, "oz", "g", "28.35", std::nullopt},
        {" 1\n", F::length, "cm", "in", "0.3937", std::nullopt},
        {"2.5", F::length, "m", "m", "2.5", std::nullopt},
        {"1 cm", F::length, "cm", "in", std::nullopt, std::nullopt},
        {"", F::length, "cm", "in", std::nullopt, std::nullopt},
        {".", F::length, "cm", "in", std::nullopt, std::nullopt},
        {"1.2.3", F::length, "cm", "in", std::nullopt, std::nullopt},
        {"abc", F::length, "cm", "in", std::nullopt, std::nullopt},
        {"1e999", F::length, "cm", "in", std::nullopt, std::nullopt},
        // The offsets cancel exactly: zero, with no rounding residue and no sign.
        {"-459.67", F::temperature, "°F", "K", "0", "0"},
        {"-273.15", F::temperature, "°C", "K", "0", "0"},
        {"0", F::temperature, "K", "°F", "-459.67", "-459.67"},
        {"32", F::temperature, "°F", "°C", "0", "0"},
        {"0", F::temperature, "°C", "°F", "32", "32"},
        {"-0", F::length, "m", "cm", "0", "0"},
        {"-0", F::temperature, "°C", "°C", "0", "0"},
        // Small results the input resolves stay.
        {"-459.669", F::temperature, "°F", "K", "5.5556E-4", "5.55555556E-4"},
        {"-273.149999", F::temperature, "°C", "K", "1E-6", std::nullopt},
        {"255.37", F::temperature, "K", "°F", "-0.004", "-0.004"},
        {"0.000001", F::length, "mi", "cm", "0.16093", "0.1609344"},
    };
    for (const Case& c : cases) {
        const int from = unit(c.family, c.from);
        const int to = unit(c.family, c.to);
        ASSERT_GE(from, 0);
        ASSERT_GE(to, 0);
        const std::optional<double> value = ShelfUnitConverterModel::convert(c.input, c.family, from, to, "en_US");
        // Whether there is a result is compared first, since both optionals are dereferenced
        // below.
        ASSERT_EQ(value.has_value(), c.shown.has_value()) << c.input.toStdString() << " " << c.from;
        if (!value)
            continue;
        EXPECT_EQ(ShelfUnitConverterModel::format(*value, "en_US", 5), *c.shown) << c.input.toStdString() << " " << c.from;
        if (c.copied) {
            EXPECT_EQ(ShelfUnitConverterModel::format(*value, "en_US", 9), *c.copied) << c.input.toStdString();
        }
    }
    // In German the comma is the decimal sign. Converting index 0 to itself leaves the parsed 1.5
    // unchanged.
    EXPECT_EQ(ShelfUnitConverterModel::convert("1,5", ShelfUnitFamily::length, 0, 0, "de_DE"), 1.5);
    EXPECT_EQ(ShelfUnitConverterModel::convert("1", ShelfUnitFamily::length, 0, 6, "en_US"), std::nullopt)
        << "an index outside the family";
    // A family's raw value is its Korean label, so the English identifier is not recognised.
    EXPECT_EQ(ShelfUnitFamily::fromRawValue(QStringLiteral("온도")), ShelfUnitFamily::temperature);
    EXPECT_EQ(ShelfUnitFamily::fromRawValue(QStringLiteral("temperature")), std::nullopt);
}

TEST(UnitConverter, Formatting) {
    struct Case {
        double value;
        const char* locale;
        int digits;
        const char* text;
    };
    // Digits before the decimal point are kept beyond the limit: 123456.7 at five digits is
    // 123,457, not 123,460. Exponents begin somewhere above 9,999,999 and below 0.001: 12345678
    // becomes 1.2346E7 and 0.0005 becomes 5E-4. Separators follow the locale, so German swaps
    // comma and point.
    const std::vector<Case> cases{
        {0, "en_US", 5, "0"},
        {0.001, "en_US", 5, "0.001"},
        {9999999, "en_US", 5, "9,999,999"},
        {123456.7, "en_US", 5, "123,457"},
        {12345678, "en_US", 5, "1.2346E7"},
        {0.0005, "en_US", 5, "5E-4"},
        {-0.5, "en_US", 5, "-0.5"},
        {1234.5, "de_DE", 5, "1.234,5"},
        {1234.5, "ko_KR", 5, "1,234.5"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ShelfUnitConverterModel::format(c.value, c.locale, c.digits), QString::fromUtf8(c.text)) << c.value;
}

TEST(UnitConverter, StateCopyAndFeedback) {
    FakePasteboard pasteboard;
    ShelfUnitConverterModel model(pasteboard, QStringLiteral("ko_KR"));
    // A new model already converts 1 cm to inches, so there is a result before any input.
    EXPECT_EQ(model.shownText(), QStringLiteral("0.3937"));
    EXPECT_EQ(model.copy(), QStringLiteral("0.393700787 in"));
    EXPECT_EQ(pasteboard.contents, QStringLiteral("0.393700787 in"));
    EXPECT_EQ(model.copiedChangeCount(), pasteboard.changes);
    model.setInput(QStringLiteral("12"));
    EXPECT_FALSE(model.copiedChangeCount()) << "a new value clears the copied state at once";

    model.copy();
    EXPECT_TRUE(model.copiedChangeCount());
    // Nothing is edited here: the copied state has to clear by itself while events run.
    ASSERT_TRUE(test::waitUntil([&] { return !model.copiedChangeCount(); }));

    model.setSource(2);
    model.setTarget(4);
    // Indexes of one family mean nothing in another, and 2 and 4 might not even exist there. A
    // change of family therefore goes back to source 0 and target 1.
    model.setFamily(ShelfUnitFamily::mass);
    EXPECT_EQ(model.source(), 0);
    EXPECT_EQ(model.target(), 1);
    EXPECT_EQ(model.targetSymbol(), QStringLiteral("lb"));
    model.setFamily(ShelfUnitFamily::length);
    EXPECT_EQ(model.targetSymbol(), QStringLiteral("in"));

    // Text that is no number leaves nothing to copy. The later 1 is valid, so that second failure
    // comes from the clipboard's refusal alone.
    model.setInput(QStringLiteral("x"));
    EXPECT_EQ(model.copy(), std::nullopt);
    pasteboard.refuses = true;
    model.setInput(QStringLiteral("1"));
    EXPECT_EQ(model.copy(), std::nullopt);
    EXPECT_FALSE(model.copiedChangeCount());
}

TEST(ColorCode, HexStrings) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(ShelfColorCode::hexString(1, 0, 0), QStringLiteral("#FF0000"));
    // 0.5 × 255 = 127.5 rounds up to 128, which is 80 in hex.
    EXPECT_EQ(ShelfColorCode::hexString(0.5, 0.5, 0.5), QStringLiteral("#808080"));
    // Components are brought into 0 to 1 first: 1.2 becomes 1, -0.1 becomes 0, and a NaN counts as
    // 0.
    EXPECT_EQ(ShelfColorCode::hexString(1.2, -0.1, nan), QStringLiteral("#FF0000"));
    EXPECT_EQ(ShelfColorCode::hexString(QColor(18, 171, 159)), QStringLiteral("#12AB9F"));
    // A colour given as hue, saturation and value must be turned into RGB first; hue 0 at full
    // strength is red.
    EXPECT_EQ(ShelfColorCode::hexString(QColor::fromHsvF(0, 1, 1)), QStringLiteral("#FF0000"));
    EXPECT_EQ(ShelfColorCode::hexString(QColor()), std::nullopt);
}
