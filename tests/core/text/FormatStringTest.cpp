/*
 * Pins down the text formatter and the signature derived from a format. The formatting tests run
 * tables of cases through formatString, first with matching arguments and then with missing,
 * mistyped or extreme ones. The signature tests cover the comparison that decides whether two
 * formats, such as a text and its translation, take the same arguments.
 */
#include "core/text/FormatString.h"

#include <gtest/gtest.h>

namespace brevold {
namespace {

using Kind = FormatConversionKind;

// A null expected text means the exact result is left open and only its length is checked.
struct FormatCase {
    const char* format;
    std::vector<FormatArgument> arguments;
    const char* locale;
    const char* expected;
};

// Conversions take arguments from left to right unless a position such as %2$d names one; %% takes
// none. Inserted text is not scanned again, so the argument "42%" keeps its percent sign. The
// locale changes the decimal mark, giving "1,5" for de_DE, but adds no grouping to whole numbers.
// Width counts characters: "ab" in %5@ gets three leading spaces.
TEST(FormatString, FillsConversions) {
    const FormatCase cases[] = {
        {"파일 %d개", {5}, "ko_KR", "파일 5개"},
        {"%ld bytes", {123456789012LL}, "en_US", "123456789012 bytes"},
        {"%@ 남음", {"42%"}, "ko_KR", "42% 남음"},
        {"UTC%@%02d:%02d", {"+", 5, 7}, "en_US", "UTC+05:07"},
        {"100%% done", {}, "en_US", "100% done"},
        {"%x/%X/%o/%u", {255, 255, 8, 7}, "en_US", "ff/FF/10/7"},
        {"%c", {0xAC00}, "ko_KR", "가"},
        {"%1$@ then %2$d", {"a", 2}, "en_US", "a then 2"},
        {"%2$d then %1$@", {"a", 2}, "en_US", "2 then a"},
        {"%.1f", {1.5}, "en_US", "1.5"},
        {"%.1f", {1.5}, "de_DE", "1,5"},
        {"[%5@]", {"ab"}, "en_US", "[   ab]"},
        {"[%-5@]", {"ab"}, "en_US", "[ab   ]"},
        {"%.2s", {"abcdef"}, "en_US", "ab"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatString(QString::fromUtf8(c.format), c.arguments, QString::fromLatin1(c.locale)),
                  QString::fromUtf8(c.expected))
            << c.format;
}

// Bad input still yields text. A missing argument leaves a gap, and 1e300 is held to the largest
// signed 64-bit value. Positions start at 1, so %0$@ is kept as written, while %5$@ is valid but
// finds no argument.
TEST(FormatString, NeverFailsOnMismatchedArguments) {
    const FormatCase cases[] = {
        {"파일 %d개", {}, "ko_KR", "파일 개"},                 // missing argument: nothing
        {"%d and %d", {1}, "en_US", "1 and "},
        {"%d files", {"many"}, "en_US", "many files"},        // a text shows as itself
        {"%@ left", {42}, "en_US", "42 left"},                // a number shows in its own form
        {"%@", {0.25}, "en_US", "0.25"},
        {"%d", {1e300}, "en_US", "9223372036854775807"},      // clamped, not undefined
        {"%s%s%s%s%n%p", {}, "en_US", "%n%p"},                // unknown conversions stay as written
        {"50%", {}, "en_US", "50%"},                          // a lone trailing percent
        {"%5$@", {"a"}, "en_US", ""},                         // a position past the arguments
        {"%0$@", {"a"}, "en_US", "%0$@"},
        {"%99999999999d", {1}, "en_US", nullptr},             // absurd width: bounded, no crash
    };
    for (const auto& c : cases) {
        const QString result = formatString(QString::fromUtf8(c.format), c.arguments, QString::fromLatin1(c.locale));
        if (c.expected)
            EXPECT_EQ(result, QString::fromUtf8(c.expected)) << c.format;
        else
            EXPECT_LE(result.size(), 100001) << c.format;
    }
}

// Entry i of a signature is the kind that argument i + 1 must have, whatever order the text uses
// them in. A translation may therefore reorder arguments by position and still compare equal.
TEST(FormatString, SignatureListsArgumentKindsByPosition) {
    EXPECT_EQ(formatSignature(QStringLiteral("plain")), std::vector<Kind>{});
    EXPECT_EQ(formatSignature(QStringLiteral("%d of %ld: %@ (%s) %.1f %%")),
              (std::vector<Kind>{Kind::integer, Kind::integer, Kind::object, Kind::cString, Kind::real}));
    EXPECT_EQ(formatSignature(QStringLiteral("%2$@ %1$d")), (std::vector<Kind>{Kind::integer, Kind::object}));
    // The skipped first argument holds its place as unused, which keeps the second at its own
    // index.
    EXPECT_EQ(formatSignature(QStringLiteral("%2$@")), (std::vector<Kind>{Kind::unused, Kind::object}));
    // One argument cannot be read as two kinds, so there is no signature.
    EXPECT_EQ(formatSignature(QStringLiteral("%1$d %1$@")), std::nullopt);
    EXPECT_EQ(formatSignature(QStringLiteral("%d %@")), formatSignature(QStringLiteral("%2$@ and %1$d")));
    EXPECT_NE(formatSignature(QStringLiteral("%d %@")), formatSignature(QStringLiteral("%@ %d")));
}

} // namespace
} // namespace brevold
