/*
 * Turns the text form of shelf widgets into values and back, and checks what those values show.
 * The parsing tests feed a string to fromRawValue, which gives an empty optional for malformed
 * text, then compare rawValue and id. Plain widgets are a bare word, while world clocks and photos
 * carry fields split by a bar, starting with a UUID. Later tests cover titles, symbols and labels
 * in Korean and the order of the fixed lists.
 */
#include "app/core/widgets/NotchShelfWidget.h"

#include "tests/app/core/CoreTestSupport.h"

#include <gtest/gtest.h>

namespace brevold {
namespace {

// Holds upper-case letters, so a lowered copy differs and shows whether parsing restores the upper
// case.
const QString kUpper = QStringLiteral("0F8E3A6C-1B2D-4C5E-9F7A-112233445566");
const QString kAsset = QStringLiteral("AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE");

TEST(NotchShelfWidget, PlainItemsParseExactly) {
    for (const NotchShelfWidget& widget : NotchShelfWidget::allCases()) {
        const auto parsed = NotchShelfWidget::fromRawValue(widget.rawValue());
        ASSERT_TRUE(parsed);
        EXPECT_EQ(*parsed, widget);
        EXPECT_EQ(parsed->id(), widget.rawValue());
    }
    // Matching is exact: a capital, a space on either side or an extra field is enough to refuse a
    // plain widget. Kinds that need fields are refused as bare words, and a comma list is not
    // split here.
    for (const char* text : {"", "Agenda", " agenda", "agenda ", "agenda|x", "photo", "worldClock", "worldClock|",
                             "unknown", "agenda,tray"})
        EXPECT_EQ(NotchShelfWidget::fromRawValue(QString::fromLatin1(text)), std::nullopt) << text;
}

TEST(NotchShelfWidget, WorldClockItems) {
    // The UUID goes in lower case and comes out in upper case. The id stops after the UUID and
    // leaves out the zone.
    const auto lower = NotchShelfWidget::fromRawValue(QStringLiteral("worldClock|") + kUpper.toLower() +
                                                      QStringLiteral("|Asia/Seoul"));
    ASSERT_TRUE(lower);
    EXPECT_EQ(lower->kind(), NotchShelfWidget::worldClock);
    EXPECT_EQ(lower->rawValue(), QStringLiteral("worldClock|") + kUpper + QStringLiteral("|Asia/Seoul"));
    EXPECT_EQ(lower->id(), QStringLiteral("worldClock|") + kUpper);
    EXPECT_EQ(lower->worldClockValue()->zoneIdentifier(), QStringLiteral("Asia/Seoul"));
    EXPECT_EQ(lower->photoValue(), std::nullopt);

    const QString withCity = QStringLiteral("worldClock|") + kUpper + QStringLiteral("|Asia/Seoul|busan");
    EXPECT_EQ(NotchShelfWidget::fromRawValue(withCity)->rawValue(), withCity);

    const QString prefix = QStringLiteral("worldClock|") + kUpper;
    // The city may be left out but not left empty, and forms such as New-York or new york are
    // refused where busan passes. An unknown zone or a fifth field is refused too.
    for (const char* rest : {"|Asia/Seoul|", "|Asia/Seoul|New-York", "|Asia/Seoul|new york", "|Mars/Olympus",
                             "|Asia/Seoul|busan|extra", "", "|", "|../../etc/passwd"})
        EXPECT_EQ(NotchShelfWidget::fromRawValue(prefix + QString::fromLatin1(rest)), std::nullopt) << rest;
    EXPECT_EQ(NotchShelfWidget::fromRawValue(QStringLiteral("worldClock|not-a-uuid|Asia/Seoul")), std::nullopt);
}

TEST(NotchShelfWidget, WorldClocksWithOneIdentityAreDifferentValues) {
    const auto seoul = NotchShelfWidget::fromRawValue(QStringLiteral("worldClock|") + kUpper + QStringLiteral("|Asia/Seoul"));
    const auto tokyo = NotchShelfWidget::fromRawValue(QStringLiteral("worldClock|") + kUpper + QStringLiteral("|Asia/Tokyo"));
    // Equality covers the zone, while id covers just the kind and UUID, so two widgets with one id
    // can still differ.
    EXPECT_NE(*seoul, *tokyo);
    EXPECT_EQ(seoul->id(), tokyo->id());
}

TEST(NotchShelfWidget, PhotoItems) {
    const QString item = QStringLiteral("photo|") + kUpper + QLatin1Char('|') + kAsset + QStringLiteral("|QmVhY2ggRGF5IFRyaXA=");
    const auto photo = NotchShelfWidget::fromRawValue(item);
    ASSERT_TRUE(photo);
    EXPECT_EQ(photo->photoValue()->name(), QStringLiteral("Beach Day Trip"));
    EXPECT_EQ(photo->rawValue(), item);
    EXPECT_EQ(photo->id(), QStringLiteral("photo|") + kUpper);
    EXPECT_EQ(NotchShelfWidget::fromRawValue(item + QStringLiteral("|extra")), std::nullopt);
}

TEST(NotchShelfWidget, PresentationData) {
    test::ScopedStandardDefaults defaults; // Korean texts
    // Has to be set before the titles are read, as the expected texts are the Korean ones.
    defaults->setValue(QStringLiteral("bvApplicationLanguage"), QStringLiteral("korean"));
    const NotchShelfWidget agenda(NotchShelfWidget::agenda);
    EXPECT_EQ(agenda.title(), QStringLiteral("캘린더"));
    EXPECT_EQ(agenda.accessibilityLabel(), QStringLiteral("캘린더 위젯"));
    EXPECT_EQ(NotchShelfWidget(NotchShelfWidget::weather).symbolName(), QStringLiteral("cloud.sun"));
    EXPECT_TRUE(NotchShelfWidget(NotchShelfWidget::date).needsMinuteTick());
    EXPECT_TRUE(NotchShelfWidget(NotchShelfWidget::clock).needsMinuteTick());
    EXPECT_FALSE(agenda.needsMinuteTick());

    const auto clock = NotchShelfWidget::fromRawValue(QStringLiteral("worldClock|") + kUpper + QStringLiteral("|America/New_York"));
    EXPECT_TRUE(clock->needsMinuteTick());
    EXPECT_EQ(clock->symbolName(), QStringLiteral("globe"));
    EXPECT_EQ(clock->accessibilityLabel(), QStringLiteral("뉴욕 세계 시계")); // the city-name resource's Korean name

    const auto photo = ShelfPhotoWidget::make(QUuid::createUuid(), QUuid::createUuid(), QStringLiteral("Beach"));
    const NotchShelfWidget photoWidget(*photo);
    EXPECT_EQ(photoWidget.title(), QStringLiteral("Beach"));
    EXPECT_EQ(photoWidget.symbolName(), QStringLiteral("photo"));
    EXPECT_EQ(photoWidget.accessibilityLabel(), QStringLiteral("Beach 사진 위젯"));
}

TEST(NotchShelfWidget, FixedLists) {
    QStringList all;
    for (const auto& widget : NotchShelfWidget::allCases())
        all.push_back(widget.rawValue());
    // Joining the raw values pins the order as well as the content.
    EXPECT_EQ(all.join(','), QStringLiteral("agenda,tray,quickNote,reminders,aiUsage,packingList,weather,date,clock"));
    QStringList defaults;
    for (const auto& widget : NotchShelfWidget::defaultWidgets())
        defaults.push_back(widget.rawValue());
    EXPECT_EQ(defaults.join(','), QStringLiteral("agenda,tray,quickNote,reminders"));
    // A kind alone carries no ids or name, so a photo has to be built from a ShelfPhotoWidget, as
    // in PresentationData.
    EXPECT_THROW(NotchShelfWidget(NotchShelfWidget::photo), std::invalid_argument);
}

} // namespace
} // namespace brevold
