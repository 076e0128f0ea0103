#include "app/main/HostAppDelegate.h"
#include "tests/app/main/TestSupport.h"

#include <gtest/gtest.h>

using namespace brevold;

namespace {

using Panel = HostAppDelegate::ToolPanel;

// The options a panel is presented with decide its size and where the keyboard goes.
TEST(ToolPanels, OptionsOfThePanelsThatDifferFromTheRule) {
    test::freshStandardDefaults();
    // Ask AI has its own height: 460 x 147 when empty, never kept at the shelf's size.
    const Panel askAI = HostAppDelegate::askAIPanel();
    EXPECT_EQ(askAI.size, QSizeF(460, 147));
    EXPECT_FALSE(askAI.keepsHeight);
    EXPECT_FALSE(askAI.keepsWidth);
    EXPECT_TRUE(askAI.focusesInput);

    // The teleprompter opens with the keyboard in its script, stacked or not.
    for (bool stacked : {false, true}) {
        const Panel prompter = HostAppDelegate::prompterPanel(stacked);
        EXPECT_TRUE(prompter.focusesInput);
        EXPECT_EQ(prompter.stacked, stacked);
        EXPECT_EQ(prompter.size, QSizeF(436, 260));
        EXPECT_TRUE(prompter.keepsHeight);
        EXPECT_TRUE(prompter.keepsWidth);
    }

    // The mirror takes the keyboard and keeps its own fixed size.
    const Panel mirror = HostAppDelegate::mirrorPanel(QSizeF(344, 294));
    EXPECT_TRUE(mirror.focusesInput);
    EXPECT_FALSE(mirror.keepsHeight);
    EXPECT_FALSE(mirror.keepsWidth);
    EXPECT_EQ(mirror.size, QSizeF(344, 294));
}

} // namespace
