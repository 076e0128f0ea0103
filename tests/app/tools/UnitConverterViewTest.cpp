#include "app/ai/Announcer.h"
#include "app/ai/ShelfLanguageInput.h"
#include "app/tools/ShelfUnitConverter.h"
#include "platform/clipboard/Pasteboard.h"
#include "ToolsWidgetTestSupport.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

using namespace brevold;

TEST(UnitConverterView, FreshConversionCopyAndFamilies) {
    FakePasteboard pasteboard;
    RecordingAnnouncer announcer;
    ShelfUnitConverter view(pasteboard, announcer, QStringLiteral("ko_KR"));
    view.resize(350 - 24, 124 - 54);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    EXPECT_EQ(view.result()->text(), QStringLiteral("0.3937"));
    EXPECT_EQ(view.sourcePicker()->currentText(), QStringLiteral("cm"));
    EXPECT_EQ(view.targetPicker()->currentText(), QStringLiteral("in"));
    EXPECT_EQ(view.result()->accessibleName(), QStringLiteral("변환 결과 0.3937 in"));
    EXPECT_EQ(view.result()->toolTip(), QStringLiteral("0.393700787"));
    test::saveShot(view, QStringLiteral("converter"));

    view.copyButton()->click();
    EXPECT_EQ(pasteboard.contents, QStringLiteral("0.393700787 in"));
    EXPECT_EQ(announcer.texts, QStringList{QStringLiteral("0.393700787 in 복사됨")});
    EXPECT_EQ(view.copyButton()->accessibleName(), QStringLiteral("복사됨"));
    QTest::keyClick(view.field(), Qt::Key_0);
    EXPECT_EQ(view.copyButton()->accessibleName(), QStringLiteral("결과 복사")) << "a new value ends the copied mark";

    view.field()->clear();
    QTest::keyClicks(view.field(), QStringLiteral("1 cm"));
    EXPECT_EQ(view.result()->text(), QStringLiteral("—"));
    EXPECT_EQ(view.result()->accessibleName(), QStringLiteral("숫자를 입력하세요"));
    EXPECT_FALSE(view.copyButton()->isEnabled());

    view.familyButtons().at(1)->click();
    EXPECT_EQ(view.sourcePicker()->currentText(), QStringLiteral("°C"));
    EXPECT_EQ(view.targetPicker()->currentText(), QStringLiteral("°F"));
    view.field()->clear();
    QTest::keyClicks(view.field(), QStringLiteral("-40"));
    EXPECT_EQ(view.result()->text(), QStringLiteral("-40"));
}

// Tab goes through the panel as it reads: the kinds of measure, the value, its unit, the result's
// unit and the copy button last.
TEST(UnitConverterView, TabFollowsThePanelTopToBottom) {
    FakePasteboard pasteboard;
    RecordingAnnouncer announcer;
    ShelfUnitConverter view(pasteboard, announcer, QStringLiteral("ko_KR"));
    view.show();
    // The panel's stops in the order Tab meets them, from the panel on.
    QList<QWidget*> stops;
    for (QWidget* at = view.nextInFocusChain(); at && at != &view; at = at->nextInFocusChain())
        if (view.isAncestorOf(at) && (at->focusPolicy() & Qt::TabFocus))
            stops << at;
    QList<QWidget*> expected;
    for (auto* family : view.familyButtons())
        expected << family;
    expected << view.field() << view.sourcePicker() << view.targetPicker() << view.copyButton();
    QStringList names;
    for (QWidget* stop : stops) {
        const auto* button = qobject_cast<QAbstractButton*>(stop);
        names << (!stop->objectName().isEmpty() ? stop->objectName() : button ? button->text() : QString());
    }
    EXPECT_EQ(stops, expected) << names.join(QLatin1Char(' ')).toStdString();
}
