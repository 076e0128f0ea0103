#include "app/ai/ShelfLanguageInput.h"
#include <QPlainTextEdit>
#include "app/tools/ShelfQuickNote.h"
#include "platform/clipboard/Pasteboard.h"
#include "platform/defaults/Defaults.h"
#include "ToolsWidgetTestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

using namespace brevold;

TEST(QuickNoteView, TypingIsStoredAndButtonsFollowTheNote) {
    Defaults store{QString()};
    FakePasteboard pasteboard;
    int opened = 0;
    ShelfQuickNote view(store, pasteboard, [&] { ++opened; });
    view.resize(436 - 24, 190 - 54);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    EXPECT_TRUE(view.editor()->hasFocus()) << "the editor takes the keyboard when shown";
    EXPECT_FALSE(view.copyButton()->isEnabled());
    EXPECT_FALSE(view.handOverButton()->isEnabled());

    QTest::keyClicks(view.editor(), QStringLiteral("  "));
    EXPECT_EQ(store.stringValue(ShelfQuickNoteModel::noteKey), QStringLiteral("  "));
    EXPECT_TRUE(view.copyButton()->isEnabled());
    EXPECT_FALSE(view.handOverButton()->isEnabled());

    view.editor()->insertPlainText(QStringLiteral("오늘 할 일"));
    EXPECT_TRUE(view.handOverButton()->isEnabled());
    view.copyButton()->click();
    EXPECT_EQ(view.copyButton()->text(), QStringLiteral("복사됨"));
    EXPECT_EQ(pasteboard.contents, QStringLiteral("  오늘 할 일"));
    QTest::keyClick(view.editor(), Qt::Key_A);
    EXPECT_EQ(view.copyButton()->text(), QStringLiteral("복사"));

    store.setValue(ShelfQuickNoteModel::scriptKey, QStringLiteral("다른 대본"));
    view.handOverButton()->click();
    EXPECT_TRUE(view.question()->isVisible());
    test::saveShot(view, QStringLiteral("quick-note-question"));
    view.cancelButton()->click();
    EXPECT_FALSE(view.question()->isVisible());
    EXPECT_EQ(opened, 0);
    view.handOverButton()->click();
    view.replaceButton()->click();
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(store.stringValue(ShelfQuickNoteModel::scriptKey), QStringLiteral("  오늘 할 일a"));
    test::saveShot(view, QStringLiteral("quick-note"));
}

TEST(QuickNoteView, ReopenedPanelShowsTheSavedNote) {
    Defaults store{QString()};
    store.setValue(ShelfQuickNoteModel::noteKey, QStringLiteral("line 1\nline 2"));
    FakePasteboard pasteboard;
    ShelfQuickNote view(store, pasteboard, {});
    EXPECT_EQ(view.editor()->toPlainText(), QStringLiteral("line 1\nline 2"));
    EXPECT_EQ(store.stringValue(ShelfQuickNoteModel::noteKey), QStringLiteral("line 1\nline 2"));
}
