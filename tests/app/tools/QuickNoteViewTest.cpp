/*
 * Drives a real ShelfQuickNote widget and checks that the note is saved exactly as typed, that the
 * buttons follow the text, and how the note replaces the prompter's script. Edits go from the
 * editor into the store under noteKey. The hand-over button puts the note under scriptKey and runs
 * the callback that the tests count in opened. If a different script is stored, a question comes
 * first, and the script changes only once replacing is confirmed. Copying is checked in a
 * FakePasteboard, while the paste tests fill the application's clipboard.
 */
#include "app/ai/ShelfLanguageInput.h"
#include <QPlainTextEdit>
#include "app/shelf/ShelfTextEditor.h"
#include "app/tools/ShelfQuickNote.h"
#include "platform/clipboard/Pasteboard.h"
#include "platform/defaults/Defaults.h"
#include "ToolsWidgetTestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLabel>
#include <QTextBlock>
#include <QTest>

using namespace brevold;

TEST(QuickNoteView, TypingIsStoredAndButtonsFollowTheNote) {
    Defaults store{QString()};
    FakePasteboard pasteboard;
    int opened = 0;
    ShelfQuickNote view(store, pasteboard, [&] { ++opened; });
    // The size comes to 412 by 136.
    view.resize(436 - 24, 190 - 54);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    EXPECT_TRUE(view.editor()->hasFocus()) << "the editor takes the keyboard when shown";
    EXPECT_FALSE(view.copyButton()->isEnabled());
    EXPECT_FALSE(view.handOverButton()->isEnabled());

    // Blank text separates the two buttons: copying needs any character at all, while handing over
    // needs something other than spaces. The spaces themselves are saved untrimmed.
    QTest::keyClicks(view.editor(), QStringLiteral("  "));
    EXPECT_EQ(store.stringValue(ShelfQuickNoteModel::noteKey), QStringLiteral("  "));
    EXPECT_TRUE(view.copyButton()->isEnabled());
    EXPECT_FALSE(view.handOverButton()->isEnabled());

    view.editor()->insertPlainText(QStringLiteral("오늘 할 일"));
    EXPECT_TRUE(view.handOverButton()->isEnabled());
    view.copyButton()->click();
    EXPECT_EQ(view.copyButton()->text(), QStringLiteral("복사됨"));
    EXPECT_EQ(pasteboard.contents, QStringLiteral("  오늘 할 일"));
    // Any edit after copying takes the "복사됨" label back, since the pasteboard no longer matches
    // the note. The letter typed here is also the "a" at the end of the script checked below.
    QTest::keyClick(view.editor(), Qt::Key_A);
    EXPECT_EQ(view.copyButton()->text(), QStringLiteral("복사"));

    // This script is stored after the view was built, so the question appears only if the store is
    // consulted when the button is pressed.
    store.setValue(ShelfQuickNoteModel::scriptKey, QStringLiteral("다른 대본"));
    view.handOverButton()->click();
    EXPECT_TRUE(view.question()->isVisible());
    test::saveShot(view, QStringLiteral("quick-note-question"));
    view.cancelButton()->click();
    EXPECT_FALSE(view.question()->isVisible());
    EXPECT_EQ(opened, 0);
    // The cancelled question left nothing behind: the same button asks again, and only the replace
    // button writes the script and runs the callback, once.
    view.handOverButton()->click();
    view.replaceButton()->click();
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(store.stringValue(ShelfQuickNoteModel::scriptKey), QStringLiteral("  오늘 할 일a"));
    test::saveShot(view, QStringLiteral("quick-note"));
}

// The view is never shown here, so the note must be loaded by the constructor. The second check
// makes sure that filling the editor does not save a changed text over the stored one.
TEST(QuickNoteView, ReopenedPanelShowsTheSavedNote) {
    Defaults store{QString()};
    store.setValue(ShelfQuickNoteModel::noteKey, QStringLiteral("line 1\nline 2"));
    FakePasteboard pasteboard;
    ShelfQuickNote view(store, pasteboard, {});
    EXPECT_EQ(view.editor()->toPlainText(), QStringLiteral("line 1\nline 2"));
    EXPECT_EQ(store.stringValue(ShelfQuickNoteModel::noteKey), QStringLiteral("line 1\nline 2"));
}

// The note keeps every character as stored and typed, also those a text document would change
// when read back whole: no-break spaces, tabs, CR/LF and lone CR, combining marks, emoji and a
// line separator.
TEST(QuickNoteView, EditsKeepEveryOtherCharacterExactly) {
    const QString stored = QString::fromUtf8("keep\u00a0this\r\n\tcafe\u0301 \U0001F600\rend\u2028x");
    Defaults store{QString()};
    store.setValue(ShelfQuickNoteModel::noteKey, stored);
    FakePasteboard pasteboard;
    ShelfQuickNote view(store, pasteboard, {});
    view.resize(436 - 24, 190 - 54);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QPlainTextEdit* editor = view.editor();

    editor->moveCursor(QTextCursor::End);
    QTest::keyClicks(editor, QStringLiteral("!"));
    EXPECT_EQ(store.stringValue(ShelfQuickNoteModel::noteKey), stored + QStringLiteral("!"));
    // An edit at the start after one at the end shows that positions in the editor still match
    // positions in the stored text, though CR/LF is two characters there.
    editor->moveCursor(QTextCursor::Start);
    QTest::keyClicks(editor, QStringLiteral("a"));
    EXPECT_EQ(store.stringValue(ShelfQuickNoteModel::noteKey), QStringLiteral("a") + stored + QStringLiteral("!"));
    // A typed no-break space and a typed line break stay what they are.
    editor->insertPlainText(QString(QChar::Nbsp));
    QTest::keyClick(editor, Qt::Key_Return);
    // The cursor stood behind the typed "a", so the no-break space and the line break land between
    // it and the stored text.
    EXPECT_EQ(store.stringValue(ShelfQuickNoteModel::noteKey),
              QStringLiteral("a") + QChar(QChar::Nbsp) + QStringLiteral("\n") + stored + QStringLiteral("!"));
    // Deleting: only the deleted characters go.
    editor->moveCursor(QTextCursor::End);
    // Backspace takes the "!" at the end. The three Deletes at the start take the "a", the
    // no-break space and the line break, which leaves exactly the text the test began with.
    QTest::keyClick(editor, Qt::Key_Backspace);
    editor->moveCursor(QTextCursor::Start);
    QTest::keyClick(editor, Qt::Key_Delete);
    QTest::keyClick(editor, Qt::Key_Delete);
    QTest::keyClick(editor, Qt::Key_Delete);
    EXPECT_EQ(store.stringValue(ShelfQuickNoteModel::noteKey), stored);
}

// "프롬프터로 열기" pressed from the keyboard: the question that comes up has the keyboard, so a
// second key press answers it; leaving the question gives the keyboard back to the button.
TEST(QuickNoteView, ReplaceQuestionIsAnsweredFromTheKeyboard) {
    Defaults store{QString()};
    store.setValue(ShelfQuickNoteModel::noteKey, QStringLiteral("new note"));
    store.setValue(ShelfQuickNoteModel::scriptKey, QStringLiteral("old script"));
    FakePasteboard pasteboard;
    int opened = 0;
    ShelfQuickNote view(store, pasteboard, [&] { ++opened; });
    view.resize(436 - 24, 190 - 54);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

    // Focus is set by hand because the editor takes the keyboard when the view is shown.
    view.handOverButton()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(view.handOverButton(), Qt::Key_Space);
    ASSERT_TRUE(view.question()->isVisible());
    EXPECT_EQ(view.focusWidget(), view.replaceButton());
    // Tab moves from replace to cancel, so the question's two buttons follow each other in the Tab
    // order.
    QTest::keyClick(view.focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(view.focusWidget(), view.cancelButton());
    QTest::keyClick(view.focusWidget(), Qt::Key_Space);
    EXPECT_FALSE(view.question()->isVisible());
    EXPECT_EQ(view.focusWidget(), view.handOverButton());
    EXPECT_EQ(store.stringValue(ShelfQuickNoteModel::scriptKey), QStringLiteral("old script"));

    // The two lines look alike but press different buttons, as focusWidget() is read anew each
    // time: the first Space raises the question again, the second lands on the replace button that
    // has just taken the focus.
    QTest::keyClick(view.focusWidget(), Qt::Key_Space);
    QTest::keyClick(view.focusWidget(), Qt::Key_Space);
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(store.stringValue(ShelfQuickNoteModel::scriptKey), QStringLiteral("new note"));
}

TEST(QuickNoteView, ALongUnbrokenNoteIsHeldInShortParagraphsAndSavedAsTyped) {
    // The toolkit lays a paragraph out whole at each key and resize: a stored note of one
    // megabyte on one line must not become one paragraph when the panel opens or a paste adds it.
    Defaults store{QString()};
    // One million letters without a break: inside the limit for saving, but far too long for a
    // single paragraph.
    const QString stored(1000000, u's');
    store.setValue(ShelfQuickNoteModel::noteKey, stored);
    FakePasteboard pasteboard;
    ShelfQuickNote view(store, pasteboard, {});
    view.resize(436 - 24, 190 - 54);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // Walks the document's blocks afresh at each call, so it can be used again after the paste. A
    // block's length counts its separator, hence the 1 taken off.
    const auto longestParagraph = [&] {
        int longest = 0;
        for (QTextBlock block = view.editor()->document()->begin(); block.isValid(); block = block.next())
            longest = std::max(longest, block.length() - 1);
        return longest;
    };
    EXPECT_LE(longestParagraph(), ShelfTextEditor::kLongestPiece);
    view.editor()->moveCursor(QTextCursor::End);
    QTest::keyClicks(view.editor(), QStringLiteral(" +B"));
    // The breaks that divide the long line exist in the editor only; none of them may reach the
    // saved note.
    EXPECT_EQ(store.stringValue(ShelfQuickNoteModel::noteKey), stored + QStringLiteral(" +B"));

    QGuiApplication::clipboard()->setText(QString(40000, u'p'));
    view.editor()->paste();
    EXPECT_LE(longestParagraph(), ShelfTextEditor::kLongestPiece);
    // The note is now 1,000,000 + 3 + 40,000 = 1,040,003 characters and is still saved, so the
    // limit lies above that.
    EXPECT_EQ(store.stringValue(ShelfQuickNoteModel::noteKey), stored + QStringLiteral(" +B") + QString(40000, u'p'));
    EXPECT_FALSE(view.saveProblem()->isVisible());
}

TEST(QuickNoteView, ANoteTooLongToSaveSaysSoBelowTheEditor) {
    Defaults store{QString()};
    store.setValue(ShelfQuickNoteModel::noteKey, QStringLiteral("before"));
    FakePasteboard pasteboard;
    ShelfQuickNote view(store, pasteboard, {});
    view.resize(436 - 24, 190 - 54);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    EXPECT_FALSE(view.saveProblem()->isVisible());
    // 81 characters 15000 times make 1,215,000. Added to "before", that goes over the limit and
    // the save is refused.
    QGuiApplication::clipboard()->setText(QString(80, u'x').append(u'\n').repeated(15000));
    view.editor()->moveCursor(QTextCursor::End);
    view.editor()->paste();
    EXPECT_TRUE(view.saveProblem()->isVisible());
    EXPECT_EQ(view.saveProblem()->text(),
              QStringLiteral("메모가 너무 길어 저장하지 못했습니다. 메모를 줄이면 다시 저장됩니다."));
    EXPECT_EQ(store.stringValue(ShelfQuickNoteModel::noteKey), QStringLiteral("before"));
    test::saveShot(view, QStringLiteral("quick-note-too-long"));
    // One undo must take back the whole paste. The note is then "before" again, short enough to
    // save, and the message goes away.
    view.editor()->undo();
    EXPECT_FALSE(view.saveProblem()->isVisible());
}

// Escape while the replace question is asked answers it with "취소" and stays in the note; the
// panel around it (which leaves on Escape) gets only the Escape pressed after that.
TEST(QuickNoteView, EscapeClosesTheReplaceQuestionNotTheNote) {
    // Stands in for the surrounding panel. Qt passes a key that the focused widget ignores on to
    // its parents, so the count shows which Escapes the note let through.
    class Panel : public QWidget {
    public:
        int escapes = 0;

    protected:
        void keyPressEvent(QKeyEvent* event) override {
            if (event->key() == Qt::Key_Escape)
                ++escapes;
        }
    };
    Defaults store{QString()};
    store.setValue(ShelfQuickNoteModel::noteKey, QStringLiteral("new note"));
    store.setValue(ShelfQuickNoteModel::scriptKey, QStringLiteral("old script"));
    FakePasteboard pasteboard;
    int opened = 0;
    Panel panel;
    // The panel owns the view and is declared after the store and the pasteboard, so the view is
    // destroyed before the objects it was given.
    auto* view = new ShelfQuickNote(store, pasteboard, [&] { ++opened; }, &panel);
    view->resize(436 - 24, 190 - 54);
    panel.resize(view->size());
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));

    struct Case {
        const char* name;
        bool fromEditor;  // the question asked, then the keyboard moved back to the note
    } cases[] = {{"from the question's buttons", false}, {"from the note's editor", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases share one panel and one view, so the count starts again here. The second case
        // also relies on the first having closed its question and left the script alone.
        panel.escapes = 0;
        view->handOverButton()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(view->handOverButton(), Qt::Key_Space);
        ASSERT_TRUE(view->question()->isVisible());
        if (c.fromEditor)
            view->editor()->setFocus(Qt::MouseFocusReason);
        // The key goes to whichever widget holds the focus within the panel: one of the question's
        // buttons in the first case, the editor in the second. Escape must close the question from
        // either place.
        QTest::keyClick(panel.focusWidget(), Qt::Key_Escape);
        EXPECT_FALSE(view->question()->isVisible());
        // The model is checked as well as the widget, since a question that was merely hidden
        // would still count as pending.
        EXPECT_FALSE(view->model().confirmingReplacement());
        EXPECT_EQ(panel.escapes, 0) << "the panel stays open";
        EXPECT_TRUE(view->isAncestorOf(panel.focusWidget())) << "the keyboard stays in the note";
        EXPECT_EQ(store.stringValue(ShelfQuickNoteModel::scriptKey), QStringLiteral("old script"));
        QTest::keyClick(panel.focusWidget(), Qt::Key_Escape);
        EXPECT_EQ(panel.escapes, 1) << "with no question, Escape leaves the panel";
    }
    // Escape is never taken as consent: the callback has not run in either case.
    EXPECT_EQ(opened, 0);
}
