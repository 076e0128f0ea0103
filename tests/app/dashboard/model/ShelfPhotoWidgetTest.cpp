/*
 * Checks how photo names are cleaned, how a photo widget is saved as text and read back, and how a
 * photo is put into a shelf list. The cleaning rule is tested alone first, then through the
 * widgets that make() returns. Saved text from savedString() goes back through
 * NotchShelfWidget::fromRawValue(), so those tests cover both directions at once. Refused input
 * shows up as std::nullopt, both for unusable names and for saved parts that don't parse.
 */
#include "app/core/widgets/NotchShelfWidget.h"
#include "app/core/widgets/ShelfPhotoWidget.h"

#include <gtest/gtest.h>

namespace brevold {
namespace {

const QUuid kID = QUuid::fromString(QStringLiteral("0F8E3A6C-1B2D-4C5E-9F7A-112233445566"));
const QUuid kAsset = QUuid::fromString(QStringLiteral("AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE"));

// The count is in repeats of the whole string: e with a combining accent, 300 times, is 600 code
// points but 300 graphemes.
QString graphemes(const char* utf8, int times) {
    QString text;
    for (int i = 0; i < times; ++i)
        text += QString::fromUtf8(utf8);
    return text;
}

TEST(PhotoWidgetName, Rule) {
    // A run of line breaks becomes one space, so the three break characters before Trip leave a
    // single one. The literals after \x0B and \x0C are split because e and f are hex digits and
    // would otherwise be read as part of the escape. The last row shows that trimming comes before
    // the cut: 254 letters and a space fill the 255 graphemes, bbb falls off and the space stays.
    const struct {
        QString name;
        QString expected;
    } cases[] = {
        {QStringLiteral("Beach\nDay\r\n\nTrip"), QStringLiteral("Beach Day Trip")},
        {QString::fromUtf8("a\u2028b\u2029c\u0085d\x0B" "e\x0C" "f\rg"), QStringLiteral("a b c d e f g")},
        {QString::fromUtf8("\t name\u00A0 "), QStringLiteral("name")},          // tab goes, NBSP is trimmed
        {QString::fromUtf8("a\u200Bb"), QStringLiteral("ab")},                   // zero-width space is a format char
        {QString::fromUtf8("x\U0001F468\u200D\U0001F469\u200D\U0001F467y"), QStringLiteral("xy")}, // joined emoji go whole
        {QString::fromUtf8("caf\u00E9.jpg"), QString::fromUtf8("caf\u00E9.jpg")},
        {QString::fromUtf8(" \n\t\r\n\u0007 "), QString()},
        {QString(), QString()},
        {graphemes("a", 300), graphemes("a", 255)},
        {graphemes("e\u0301", 300), graphemes("e\u0301", 255)}, // a combining mark counts with its base
        {graphemes("a", 254) + QStringLiteral(" bbb"), graphemes("a", 254) + QStringLiteral(" ")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(photoWidgetName(c.name), c.expected) << c.name.toStdString();
}

TEST(ShelfPhotoWidget, MakeAppliesTheRule) {
    // A name that is empty after cleaning makes no widget at all.
    EXPECT_EQ(ShelfPhotoWidget::make(kID, kAsset, QStringLiteral("  ")), std::nullopt);
    EXPECT_EQ(ShelfPhotoWidget::make(kID, kAsset, QStringLiteral("a\nb"))->name(), QStringLiteral("a b"));
}

// The names include a comma and a bar because the saved form uses such characters as separators.
TEST(ShelfPhotoWidget, SavedStringRoundTripsAnyName) {
    for (const QString& name : {QStringLiteral("Beach"), QStringLiteral("a,b|c"), QStringLiteral("쉼표,와|막대"),
                                QString::fromUtf8("\U0001F3D6 photo.png")}) {
        const auto photo = ShelfPhotoWidget::make(kID, kAsset, name);
        ASSERT_TRUE(photo);
        const QString saved = photo->savedString();
        EXPECT_FALSE(saved.contains(QLatin1Char(','))) << saved.toStdString();
        // Three bars separate four parts, so a bar inside a name must not reach the saved text
        // unencoded.
        EXPECT_EQ(saved.count(QLatin1Char('|')), 3);
        const auto back = NotchShelfWidget::fromRawValue(saved);
        ASSERT_TRUE(back) << saved.toStdString();
        EXPECT_EQ(back->photoValue(), photo);
    }
}

TEST(ShelfPhotoWidget, NameEndingInASpaceComesBackTrimmed) {
    // The cut leaves 254 letters and a space. Reading the saved text applies the rule again, now
    // trims that space, and yields 254 letters, so the two widgets differ.
    const auto photo = ShelfPhotoWidget::make(kID, kAsset, graphemes("a", 254) + QStringLiteral(" bbb"));
    ASSERT_TRUE(photo);
    EXPECT_TRUE(photo->name().endsWith(QLatin1Char(' ')));
    const auto back = NotchShelfWidget::fromRawValue(photo->savedString())->photoValue();
    EXPECT_EQ(back->name(), graphemes("a", 254));
    EXPECT_NE(back, photo);
}

TEST(ShelfPhotoWidget, SavedPartsAreCheckedStrictly) {
    const QString id = kID.toString(QUuid::WithoutBraces);
    const QString asset = kAsset.toString(QUuid::WithoutBraces);
    // Only the encoded name varies here; the tag and both ids stay valid, so a refusal can only
    // come from the name.
    const auto parts = [&](const QString& base64) { return QStringList{"photo", id, asset, base64}; };
    EXPECT_TRUE(ShelfPhotoWidget::fromSavedParts(parts(QStringLiteral("QmVhY2g="))));
    EXPECT_EQ(ShelfPhotoWidget::fromSavedParts(parts(QStringLiteral("QmVhY2g="))) ->id(), kID);
    const QString bad[] = {
        QStringLiteral("QmVhY2g"),       // padding missing
        QStringLiteral("QmVh Y2g="),     // a space
        QStringLiteral("QmVh\nY2g="),    // a line break
        QStringLiteral("QmVhY2g=="),     // too much padding
        QStringLiteral("Qm=hY2g="),      // padding inside
        QStringLiteral("QmVhY2g_"),      // URL alphabet
        QStringLiteral("/w=="),          // 0xFF: not UTF-8
        QStringLiteral("IAkK"),          // " \t\n": nothing left of the name
        QString(),
    };
    for (const QString& base64 : bad)
        EXPECT_EQ(ShelfPhotoWidget::fromSavedParts(parts(base64)), std::nullopt) << base64.toStdString();
    // Exactly four parts are accepted: three and five both fail, even when the others are valid.
    EXPECT_EQ(ShelfPhotoWidget::fromSavedParts({"photo", id, asset}), std::nullopt);
    EXPECT_EQ(ShelfPhotoWidget::fromSavedParts({"photo", id, asset, "QmVhY2g=", "x"}), std::nullopt);
    EXPECT_EQ(ShelfPhotoWidget::fromSavedParts({"photo", "nope", asset, "QmVhY2g="}), std::nullopt);
    EXPECT_EQ(ShelfPhotoWidget::fromSavedParts({"photo", id, "", "QmVhY2g="}), std::nullopt);
}

TEST(ShelfPhotoWidget, Placing) {
    const auto old = *ShelfPhotoWidget::make(kID, kAsset, QStringLiteral("old"));
    // Has the same id as the old photo but another asset and name.
    const auto replacement = *ShelfPhotoWidget::make(kID, QUuid::createUuid(), QStringLiteral("new"));
    const QList<NotchShelfWidget> list{NotchShelfWidget::tray, NotchShelfWidget(old), NotchShelfWidget::clock};

    // The new photo takes the old one's position between tray and clock instead of moving to the
    // end.
    const auto replaced = ShelfPhotoWidget::placing(replacement, old, list);
    ASSERT_TRUE(replaced);
    EXPECT_EQ(*replaced, (QList<NotchShelfWidget>{NotchShelfWidget::tray, NotchShelfWidget(replacement), NotchShelfWidget::clock}));

    const auto appended = ShelfPhotoWidget::placing(replacement, std::nullopt, {NotchShelfWidget::tray});
    EXPECT_EQ(*appended, (QList<NotchShelfWidget>{NotchShelfWidget::tray, NotchShelfWidget(replacement)}));

    // With an old photo given but absent from the list, the result is nullopt; it does not fall
    // back to appending.
    EXPECT_EQ(ShelfPhotoWidget::placing(replacement, old, {NotchShelfWidget::tray}), std::nullopt);
    const auto renamed = *ShelfPhotoWidget::make(kID, kAsset, QStringLiteral("renamed"));
    EXPECT_EQ(ShelfPhotoWidget::placing(replacement, renamed, list), std::nullopt); // equal means all three fields
}

} // namespace
} // namespace brevold
