/*
 * Checks that an action is a case plus, for some cases, a payload. The make functions build a case
 * with its payload, the constructor takes a bare case, and the accessors hand the payload back.
 * One test covers equality, the other the match between case, accessor and constructor.
 */
#include "app/core/NotchShelfAction.h"

#include <gtest/gtest.h>

namespace brevold {
namespace {

TEST(NotchShelfAction, EqualityGoesByCaseAndPayload) {
    using A = NotchShelfAction;
    const auto photo = ShelfPhotoWidget::make(QUuid::createUuid(), QUuid::createUuid(), QStringLiteral("p"));
    // The order of the tools is part of the payload, so the same two tools swapped make a
    // different action.
    EXPECT_NE(A::makeSetTools({NotchShelfTool::quickNote, NotchShelfTool::map}),
              A::makeSetTools({NotchShelfTool::map, NotchShelfTool::quickNote}));
    EXPECT_EQ(A::makeSetTools({NotchShelfTool::map}), A::makeSetTools({NotchShelfTool::map}));
    EXPECT_EQ(A::makeChooseWidgetPhoto(std::nullopt), A::makeChooseWidgetPhoto(std::nullopt));
    EXPECT_NE(A::makeChooseWidgetPhoto(std::nullopt), A::makeChooseWidgetPhoto(photo));
    EXPECT_EQ(A::makeChooseWidgetPhoto(photo), A::makeChooseWidgetPhoto(photo));
    EXPECT_NE(A::makeSetMusicPlayer(ShelfMusicPlayer::spotify), A::makeSetMusicPlayer(ShelfMusicPlayer::appleMusic));
    EXPECT_EQ(A::makeOpenUsageDetails({ShelfProvider::claude}), A::makeOpenUsageDetails({ShelfProvider::claude}));
    // Both payloads are empty lists, so the case alone tells these actions apart.
    EXPECT_NE(A::makeSetWidgets({}), A::makeSetTools({}));
    EXPECT_EQ(A(A::openTray), A(A::openTray));
    EXPECT_NE(A(A::openTray), A(A::openSettings));
}

TEST(NotchShelfAction, PayloadsBelongToTheirCase) {
    using A = NotchShelfAction;
    const A widgets = A::makeSetWidgets({NotchShelfWidget::tray});
    EXPECT_EQ(widgets.kind(), A::setWidgets);
    EXPECT_EQ(widgets.widgets(), (QList<NotchShelfWidget>{NotchShelfWidget::tray}));
    EXPECT_EQ(widgets.tools(), std::nullopt);
    // The result is an optional within an optional: the outer one says whether the action has this
    // payload, the inner one whether there is a photo.
    const auto newPhoto = A::makeChooseWidgetPhoto(std::nullopt).widgetPhoto();
    ASSERT_TRUE(newPhoto.has_value()); // the case holds its payload: "no photo yet"
    EXPECT_EQ(*newPhoto, std::nullopt);
    EXPECT_EQ(A(A::openTray).widgetPhoto(), std::nullopt);
    EXPECT_EQ(A::makeSetMusicPlayer(ShelfMusicPlayer::spotify).musicPlayer(), ShelfMusicPlayer::spotify);
    // A case that needs a payload is refused without one, so code that reads a setTools action can
    // count on its list.
    EXPECT_THROW(A(A::setTools), std::invalid_argument);
    EXPECT_THROW(A(A::chooseWidgetPhoto), std::invalid_argument);
}

} // namespace
} // namespace brevold
