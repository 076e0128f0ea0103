#include "app/tools/ShelfMirror.h"
#include "platform/defaults/Defaults.h"
#include "ToolsWidgetTestSupport.h"

#include "tests/support/EventWait.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QToolButton>

using namespace brevold;

// This machine has no camera: the real camera path ends in the unavailable message.
TEST(MirrorView, WithoutACameraTheMirrorSaysSoAndTheSizeButtonSwitchesPanels) {
    Defaults store{QString()};
    QList<QSizeF> sizes;
    EXPECT_EQ(ShelfMirror::panelSize(store), QSizeF(344, 294));
    {
        ShelfMirror view(store, nullptr, nullptr, [&](QSizeF size) { sizes << size; });
        EXPECT_EQ(view.titleText(), QStringLiteral("카메라가 일시 정지되었습니다."));
        view.resize(ShelfMirror::panelSize(store).toSize());
        view.show();
        ASSERT_TRUE(test::waitUntil([&] { return view.model().state() == ShelfMirrorModel::State::unavailable; }));
        EXPECT_EQ(view.titleText(), QStringLiteral("카메라를 사용할 수 없습니다."));
        EXPECT_FALSE(view.model().hasCapture());
        test::saveShot(view, QStringLiteral("mirror-unavailable"));

        auto* sizeButton = view.findChild<QToolButton*>();
        ASSERT_NE(sizeButton, nullptr);
        EXPECT_EQ(sizeButton->toolTip(), QStringLiteral("거울 크게 보기"));
        sizeButton->click();
        EXPECT_EQ(sizes, QList<QSizeF>{QSizeF(384, 324)});
        EXPECT_EQ(store.boolValue(QStringLiteral("largerShelfMirror")), true);
        EXPECT_EQ(sizeButton->toolTip(), QStringLiteral("거울 작게 보기"));

        view.hide();
        EXPECT_EQ(view.model().state(), ShelfMirrorModel::State::paused);
    }
    EXPECT_EQ(ShelfMirror::panelSize(store), QSizeF(384, 324));
}
