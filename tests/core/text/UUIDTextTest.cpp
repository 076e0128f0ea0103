/*
 * Checks that UUID text is parsed strictly and written back in upper case.
 */
#include "core/text/UUIDText.h"

#include <gtest/gtest.h>

namespace brevold {
namespace {

TEST(UUIDText, ReadsOnlyTheCanonicalShapeInEitherCase) {
    const QString upper = QStringLiteral("0F8E3A6C-1B2D-4C5E-9F7A-112233445566");
    const auto parsed = parseUUID(upper);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(uuidString(*parsed), upper);
    EXPECT_EQ(parseUUID(upper.toLower()), parsed);
    // Each breaks the shape differently: braces, no hyphens, a digit short, a non-hex letter, a
    // leading space that keeps the length at 36, an underscore.
    for (const char* bad : {"", "{0F8E3A6C-1B2D-4C5E-9F7A-112233445566}", "0F8E3A6C1B2D4C5E9F7A112233445566",
                            "0F8E3A6C-1B2D-4C5E-9F7A-11223344556", "0F8E3A6C-1B2D-4C5E-9F7A-1122334455G6",
                            " 0F8E3A6C-1B2D-4C5E-9F7A-11223344556", "0F8E3A6C_1B2D-4C5E-9F7A-112233445566"})
        EXPECT_EQ(parseUUID(QString::fromLatin1(bad)), std::nullopt) << bad;
    EXPECT_TRUE(parseUUID(QStringLiteral("00000000-0000-0000-0000-000000000000")));
}

} // namespace
} // namespace brevold
