/*
 * Checks a text editor that keeps a long line as several document blocks, called pieces, while its
 * readers see one unbroken line. The seam between two pieces is a join: it takes a document
 * position but is no character of the text. The tests set, type, paste, delete, copy and undo
 * text, then compare rawText() or the clipboard with the text as the user sees it. Several also
 * measure the longest block, which may not pass kLongestPiece. Document positions and text offsets
 * drift apart by one at each join, so the tests place the cursor through moveTo().
 */
#include "app/shelf/ShelfTextEditor.h"
#include "tests/app/shelf/ShelfTestSupport.h"

#include <QClipboard>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <gtest/gtest.h>

using namespace brevold;

namespace {

// Shares the application set-up and two helpers that read the document's blocks directly, below
// the level of rawText().
class ShelfTextEditorTest : public ::testing::Test {
protected:
    // A QApplication must exist before a widget is constructed. The support function keeps it in a
    // static, so later tests in the same process reuse it.
    void SetUp() override { test::shelfTestApp(); }

    // The longest paragraph the editor holds; none may be longer than a piece may grow.
    static int longestBlock(const ShelfTextEditor& editor) {
        // QTextBlock::length() counts the separator that ends the block, so one is taken off to
        // get the characters. An empty document therefore gives 0.
        int longest = 0;
        for (QTextBlock block = editor.document()->begin(); block.isValid(); block = block.next())
            longest = std::max(longest, block.length() - 1);
        return longest;
    }

    // Puts the cursor at a character offset of the text as the user sees it.
    static void moveTo(ShelfTextEditor& editor, int offset) {
        // Walk the document: a join takes a position but is no character.
        QTextCursor cursor(editor.document());
        // Counts the visible characters before the current block. For offset p + p / 2 in a line
        // cut at p, the first block adds p, the join adds nothing, and the cursor lands p / 2 into
        // the second block, at document position p + 1 + p / 2. The offset must lie within the
        // text; past its end the cursor stays at the document's start.
        int seen = 0;
        for (QTextBlock block = editor.document()->begin(); block.isValid(); block = block.next()) {
            if (block != editor.document()->begin() && !ShelfTextEditor::continuesLine(block))
                ++seen; // a line break is a character
            const int length = block.length() - 1;
            if (offset <= seen + length) {
                cursor.setPosition(block.position() + (offset - seen));
                break;
            }
            seen += length;
        }
        editor.setTextCursor(cursor);
    }
};

TEST_F(ShelfTextEditorTest, TheTextReadsBackAsSetWhateverItsLines) {
    // One character that UTF-16 stores as a surrogate pair, so a cut between its two halves would
    // break it.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    struct Case {
        const char* name;
        QString text;
        QString read; // what a paragraph-based editor reads back (line breaks as line feeds)
    };
    const QString longLine(9000, u'x');
    const Case cases[] = {
        {"empty", QString(), QString()},
        {"short", QStringLiteral("one\ntwo"), QStringLiteral("one\ntwo")},
        {"one long line", longLine, longLine},
        {"long lines between short ones", "a\n" + longLine + "\n\n" + QString(4500, u'y') + "\nb",
         "a\n" + longLine + "\n\n" + QString(4500, u'y') + "\nb"},
        {"line ends of every kind", "a\r\nb\rc\u2029d" + longLine + "\r\n", "a\nb\nc\nd" + longLine + "\n"},
        {"no-break spaces and line separators", QString(5000, QChar::Nbsp) + QChar::LineSeparator + "z",
         QString(5000, QChar::Nbsp) + QChar::LineSeparator + "z"},
        {"characters of two code units", emoji.repeated(4999), emoji.repeated(4999)},
        {"marks after their letter", QStringLiteral("e\u0301").repeated(4999), QStringLiteral("e\u0301").repeated(4999)},
        {"a megabyte on one line", QString(1000000, u'm'), QString(1000000, u'm')},
    };
    // Line ends of each kind read back as line feeds, while no-break spaces and line separators
    // come back unchanged from rawText(). A new editor for each case keeps the blocks and the undo
    // history of one case out of the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShelfTextEditor editor;
        editor.setText(c.text);
        EXPECT_EQ(editor.rawText(), c.read);
        EXPECT_LE(longestBlock(editor), ShelfTextEditor::kLongestPiece);
        for (QTextBlock block = editor.document()->begin(); block.isValid(); block = block.next()) {
            // An empty block has length 1 and no first character to look at. In the others, a low
            // surrogate or a combining mark at the front would mean that the cut separated it from
            // the character it belongs to.
            if (block.length() > 1) {
                const QChar first = block.text().at(0);
                ASSERT_FALSE(first.isLowSurrogate() || first.isMark()) << "a piece starts inside a character";
            }
        }
        EXPECT_FALSE(editor.document()->isUndoAvailable()) << "setting the text is no edit";
    }
}

TEST_F(ShelfTextEditorTest, SettingTheTextTellsItsReadersOnceOfTheNewText) {
    ShelfTextEditor editor;
    editor.setText(QStringLiteral("old"));
    QStringList heard;
    // The slot runs inside the signal, so it records what a reader would get at that very moment.
    // Clearing the old text and then inserting the new one in two announced steps would show up
    // here as an extra entry. The connection is made after the first setText(), so "old" is not
    // heard.
    QObject::connect(&editor, &QPlainTextEdit::textChanged, &editor, [&] { heard << editor.rawText(); });
    editor.setText(QString(9000, u'n'));
    EXPECT_EQ(heard, QStringList{QString(9000, u'n')}) << "never an empty text between the two";
    heard.clear();
    editor.setText(QString());
    EXPECT_EQ(heard, QStringList{QString()});
}

TEST_F(ShelfTextEditorTest, PlainTextReadsAsTheToolkitsPlainText) {
    ShelfTextEditor editor;
    const QString text = QString(4500, u'a') + QChar::Nbsp + QChar::LineSeparator + QString(4500, u'b');
    editor.setText(text);
    QString plain = text;
    // plainText() differs from rawText() in two characters: a no-break space becomes a space and a
    // line separator becomes a line feed. Joins must stay invisible in both.
    plain.replace(QChar::Nbsp, u' ').replace(QChar::LineSeparator, u'\n');
    EXPECT_EQ(editor.plainText(), plain);
}

TEST_F(ShelfTextEditorTest, KeysAtAJoinEditTheTextAsIfTheLineWereWhole) {
    // Three pieces on one line: joins at offsets p and 2p.
    const int p = ShelfTextEditor::kPieceLength;
    // Neighbouring letters differ, so removing or inserting at the wrong side of a join changes
    // the result and is noticed.
    QString line;
    for (int i = 0; i < 3 * p; ++i)
        line += QChar(u'a' + i % 26);
    struct Case {
        const char* name;
        int offset;      // where the cursor is, in the text as seen
        bool atPieceEnd; // the cursor sits at the end of the piece before the join, not after it
        Qt::Key key;
        QString expected;
    };
    // Merging two blocks at a join would remove no visible character. Backspace at offset 2p must
    // therefore take the character at 2p - 1, and Delete there the one at 2p. Return puts a real
    // line feed into the text, even where a block boundary already exists.
    const Case cases[] = {
        {"backspace after a join", 2 * p, false, Qt::Key_Backspace, QString(line).remove(2 * p - 1, 1)},
        {"delete before a join", 2 * p, true, Qt::Key_Delete, QString(line).remove(2 * p, 1)},
        {"return after a join", p, false, Qt::Key_Return, QString(line).insert(p, u'\n')},
        {"return before a join", p, true, Qt::Key_Return, QString(line).insert(p, u'\n')},
        {"return inside a joined piece", p + p / 2, false, Qt::Key_Return, QString(line).insert(p + p / 2, u'\n')},
        {"a letter after a join", 2 * p, false, Qt::Key_Z, QString(line).insert(2 * p, u'z')},
        {"backspace inside a piece", p + p / 2, false, Qt::Key_Backspace, QString(line).remove(p + p / 2 - 1, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShelfTextEditor editor;
        editor.setText(line);
        // The cases count on joins at exactly p and 2p, so the line has to be cut into three
        // blocks first.
        ASSERT_EQ(editor.document()->blockCount(), 3);
        moveTo(editor, c.offset);
        if (c.atPieceEnd) {
            QTextCursor cursor = editor.textCursor();
            if (cursor.atBlockStart() && cursor.block().previous().isValid()) {
                cursor.setPosition(cursor.position() - 1);
                editor.setTextCursor(cursor);
            }
        }
        QTest::keyClick(&editor, c.key, Qt::NoModifier);
        EXPECT_EQ(editor.rawText(), c.expected);
        // A single undo has to reverse the key press together with whatever the editor did to the
        // pieces because of it.
        editor.undo();
        EXPECT_EQ(editor.rawText(), line) << "undo brings the text back";
    }
}

TEST_F(ShelfTextEditorTest, PastingAndTypingKeepParagraphsShort) {
    ShelfTextEditor editor;
    editor.setText(QStringLiteral("ab"));
    moveTo(editor, 1);
    const QString pasted(1000000, u'p');
    QGuiApplication::clipboard()->setText(pasted);
    editor.paste();
    EXPECT_EQ(editor.rawText(), "a" + pasted + "b");
    EXPECT_LE(longestBlock(editor), ShelfTextEditor::kLongestPiece);
    // The paste leaves the cursor behind the last pasted character, so the typed word lands in
    // front of the "b".
    QTest::keyClicks(&editor, QStringLiteral("typed"));
    EXPECT_EQ(editor.rawText(), "a" + pasted + "typedb");

    // A line that grows by typing is cut as it passes the bound.
    ShelfTextEditor typed;
    // Starting two below the bound, the third typed character is the first to pass it, and five of
    // them bring the line to kLongestPiece + 3. The line must be cut while the typing goes on.
    typed.setText(QString(ShelfTextEditor::kLongestPiece - 2, u't'));
    typed.moveCursor(QTextCursor::End);
    QTest::keyClicks(&typed, QStringLiteral("12345"));
    EXPECT_EQ(typed.rawText(), QString(ShelfTextEditor::kLongestPiece - 2, u't') + "12345");
    EXPECT_LE(longestBlock(typed), ShelfTextEditor::kLongestPiece);

    editor.undo();
    editor.undo();
    while (editor.document()->isUndoAvailable() && editor.rawText() != QStringLiteral("ab"))
        editor.undo();
    EXPECT_EQ(editor.rawText(), QStringLiteral("ab")) << "the paste undoes as one";
}

TEST_F(ShelfTextEditorTest, CopiesAndEditsOfASelectionAcrossJoinsKeepTheText) {
    const int p = ShelfTextEditor::kPieceLength;
    ShelfTextEditor editor;
    // A line of three pieces ('a' then 'b' from the middle of the second), then a shorter one.
    const QString line = QString(3 * p / 2, u'a') + QString(3 * p / 2, u'b') + "\n" + QString(p, u'c');
    // The text holds one real line feed. Copying everything must yield that one and none for the
    // joins inside the first line.
    editor.setText(line);
    editor.selectAll();
    editor.copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), line);

    // 100 characters before the join at 2p and 200 after it: the join takes one position.
    moveTo(editor, 2 * p - 100);
    QTextCursor cursor = editor.textCursor();
    // The "b" run starts at 3p / 2 and the selection covers offsets 2p - 100 to 2p + 200. It is
    // all "b" as long as a piece has at least 200 characters, which the expected 300 letters rely
    // on.
    cursor.setPosition(cursor.position() + 301, QTextCursor::KeepAnchor);
    editor.setTextCursor(cursor);
    editor.copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString(300, u'b'));
    QTest::keyClick(&editor, Qt::Key_Delete);
    EXPECT_EQ(editor.rawText(), QString(line).remove(2 * p - 100, 300));
    editor.undo();
    EXPECT_EQ(editor.rawText(), line);
}

} // namespace
