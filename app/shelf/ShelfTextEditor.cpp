#include "app/shelf/ShelfTextEditor.h"

#include <QKeyEvent>
#include <QPainter>
#include <QMimeData>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>

namespace brevold {

namespace {

// Set in the format of a paragraph that continues the line of the paragraph before it. A format
// property (not the paragraph's user state) so that undo and redo bring it back with the text.
constexpr int kJoinedProperty = QTextFormat::UserProperty + 0x4A4E;

bool isJoined(const QTextBlock& block) {
    return block.blockFormat().boolProperty(kJoinedProperty);
}

// The characters that the toolkit turns into a paragraph break when it inserts text.
bool isParagraphBreak(QChar c) {
    return c == u'\n' || c == u'\r' || c == QChar::ParagraphSeparator || c == QChar(0xFDD0) || c == QChar(0xFDD1);
}

// Whether a piece may not start with this character: it belongs with the one before it.
bool clingsToPrevious(QChar c) {
    return c.isLowSurrogate() || c.isMark() || c == QChar(0x200D);
}

// Where a piece that starts at `at` ends, at most `kPieceLength` further, never inside a
// character or between a character and its marks (as far as the line allows).
qsizetype pieceEnd(const QString& text, qsizetype at, qsizetype lineEnd) {
    if (lineEnd - at <= ShelfTextEditor::kPieceLength)
        return lineEnd;
    qsizetype end = at + ShelfTextEditor::kPieceLength;
    while (end < lineEnd && clingsToPrevious(text.at(end)))
        ++end;
    return end;
}

// Adds a paragraph break at the cursor: a join, or a line break. The paragraph before keeps
// what it was.
void insertBreak(QTextCursor& cursor, bool joined) {
    QTextBlockFormat format = cursor.blockFormat();
    if (joined)
        format.setProperty(kJoinedProperty, true);
    else
        format.clearProperty(kJoinedProperty);
    cursor.insertBlock(format);
}

// Inserts `text` at the cursor, each line cut into joined pieces.
void insertPieces(QTextCursor& cursor, const QString& text) {
    const qsizetype n = text.size();
    qsizetype lineStart = 0;
    for (qsizetype i = 0; i <= n; ++i) {
        if (i < n && !isParagraphBreak(text.at(i)))
            continue;
        for (qsizetype at = lineStart; at < i;) {
            const qsizetype end = pieceEnd(text, at, i);
            if (at != lineStart)
                insertBreak(cursor, true);
            cursor.insertText(text.mid(at, end - at));
            at = end;
        }
        if (i == n)
            break;
        if (text.at(i) == u'\r' && i + 1 < n && text.at(i + 1) == u'\n')
            ++i;
        insertBreak(cursor, false);
        lineStart = i + 1;
    }
}

} // namespace

bool ShelfTextEditor::continuesLine(const QTextBlock& block) {
    return isJoined(block);
}

ShelfTextEditor::ShelfTextEditor(QWidget* parent) : QPlainTextEdit(parent) {
    // Edits that do not come through the keyboard or a paste (undo, redo, a drop, a caller's
    // cursor) are checked once the event that made them is done.
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        if (m_reshaping || m_checkScheduled)
            return;
        m_checkScheduled = true;
        QTimer::singleShot(0, this, [this] {
            m_checkScheduled = false;
            breakAllLongBlocks();
        });
    });
}

void ShelfTextEditor::setText(const QString& text) {
    if (text.isEmpty()) {
        setPlainText(QString());
        return;
    }
    m_reshaping = true;
    {
        // The old text goes without a notice of its own: readers hear once, of the new text.
        const QSignalBlocker quiet(this);
        setPlainText(QString());
    }
    const bool undo = document()->isUndoRedoEnabled();
    document()->setUndoRedoEnabled(false);
    QTextCursor cursor(document());
    cursor.beginEditBlock();
    insertPieces(cursor, text);
    m_reshaping = false;
    cursor.endEditBlock(); // one change for the text's readers
    document()->setUndoRedoEnabled(undo);
    setTextCursor(QTextCursor(document()));
}

QString ShelfTextEditor::textBetween(int from, int to, bool raw) const {
    QString out;
    out.reserve(std::max(to - from, 0));
    for (QTextBlock block = document()->findBlock(from); block.isValid() && block.position() <= to;
         block = block.next()) {
        if (block.position() > from && !isJoined(block))
            out += u'\n';
        const int start = std::max(from - block.position(), 0);
        const int end = std::min(to - block.position(), block.length() - 1);
        if (end > start)
            out += block.text().mid(start, end - start);
    }
    if (!raw) {
        for (QChar& c : out) {
            if (c == QChar::Nbsp)
                c = u' ';
            else if (c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
                c = u'\n';
        }
    }
    return out;
}

QString ShelfTextEditor::rawText() const {
    return textBetween(0, document()->characterCount() - 1, true);
}

QString ShelfTextEditor::plainText() const {
    return textBetween(0, document()->characterCount() - 1, false);
}

void ShelfTextEditor::breakLongBlocks(int from, int to, bool joinUndo) {
    QTextCursor cursor(document());
    bool editing = false;
    m_reshaping = true;
    for (QTextBlock block = document()->findBlock(from); block.isValid() && block.position() <= to;) {
        const int length = block.length() - 1;
        if (length <= kLongestPiece) {
            block = block.next();
            continue;
        }
        if (!editing) {
            if (joinUndo)
                cursor.joinPreviousEditBlock();
            else
                cursor.beginEditBlock();
            editing = true;
        }
        // The piece boundaries are found from the start; the cuts are made from the end, so the
        // positions before each cut stay as they were.
        const QString text = block.text();
        QList<qsizetype> cuts;
        for (qsizetype at = 0; at < length;) {
            at = pieceEnd(text, at, length);
            if (at < length)
                cuts.push_back(at);
        }
        const int position = block.position();
        for (auto cut = cuts.crbegin(); cut != cuts.crend(); ++cut) {
            cursor.setPosition(position + static_cast<int>(*cut));
            insertBreak(cursor, true);
        }
        const int added = static_cast<int>(cuts.size());
        to += added;
        block = document()->findBlock(position + length + added).next();
    }
    if (editing)
        cursor.endEditBlock();
    m_reshaping = false;
}

void ShelfTextEditor::breakAllLongBlocks() {
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        if (block.length() - 1 > kLongestPiece) {
            breakLongBlocks(block.position(), document()->characterCount(), true);
            return;
        }
    }
}

bool ShelfTextEditor::deleteAcrossJoin(QKeyEvent* event) {
    const bool backspace = event->key() == Qt::Key_Backspace && event->modifiers() == Qt::NoModifier;
    const bool forward = event->matches(QKeySequence::Delete);
    if ((!backspace && !forward) || isReadOnly())
        return false;
    QTextCursor cursor = textCursor();
    if (cursor.hasSelection())
        return false;
    const QTextBlock block = cursor.block();
    if (backspace && !(cursor.atBlockStart() && isJoined(block)))
        return false;
    if (forward && !(cursor.atBlockEnd() && block.next().isValid() && isJoined(block.next())))
        return false;
    // Remove the join (which changes no text), then the character the user meant.
    cursor.beginEditBlock();
    if (backspace) {
        cursor.deletePreviousChar();
        cursor.deletePreviousChar();
    } else {
        cursor.deleteChar();
        cursor.deleteChar();
    }
    cursor.endEditBlock();
    setTextCursor(cursor);
    breakLongBlocks(cursor.position(), cursor.position(), true);
    ensureCursorVisible();
    return true;
}

void ShelfTextEditor::keyPressEvent(QKeyEvent* event) {
    if (deleteAcrossJoin(event)) {
        event->accept();
        return;
    }
    if (event->matches(QKeySequence::InsertParagraphSeparator) && !isReadOnly()) {
        // A new line, never a join: the toolkit's own break would take the paragraph's format.
        QTextCursor cursor = textCursor();
        cursor.beginEditBlock();
        cursor.removeSelectedText();
        insertBreak(cursor, false);
        cursor.endEditBlock();
        setTextCursor(cursor);
        ensureCursorVisible();
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
    const int position = textCursor().position();
    breakLongBlocks(position, position, true);
}

void ShelfTextEditor::inputMethodEvent(QInputMethodEvent* event) {
    QPlainTextEdit::inputMethodEvent(event);
    if (event->preeditString().isEmpty()) {
        const int position = textCursor().position();
        breakLongBlocks(position, position, true);
    }
}

QMimeData* ShelfTextEditor::createMimeDataFromSelection() const {
    const QTextCursor cursor = textCursor();
    auto* data = new QMimeData;
    data->setText(textBetween(cursor.selectionStart(), cursor.selectionEnd(), false));
    return data;
}

bool ShelfTextEditor::canInsertFromMimeData(const QMimeData* source) const {
    return source && source->hasText();
}

void ShelfTextEditor::insertFromMimeData(const QMimeData* source) {
    if (isReadOnly() || !source || !source->hasText())
        return;
    const QString text = source->text();
    if (text.isEmpty())
        return;
    QTextCursor cursor = textCursor();
    m_reshaping = true;
    cursor.beginEditBlock();
    const int start = cursor.selectionStart();
    cursor.removeSelectedText();
    insertPieces(cursor, text);
    m_reshaping = false;
    cursor.endEditBlock();
    setTextCursor(cursor);
    // The first and last pieces joined what was around the cursor.
    breakLongBlocks(start, cursor.position(), true);
    ensureCursorVisible();
}

void ShelfTextEditor::paintEvent(QPaintEvent* event) {
    QPlainTextEdit::paintEvent(event);
    if (frameShape() == QFrame::NoFrame || !hasFocus() || !window()->testAttribute(Qt::WA_KeyboardFocusChange))
        return;
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(viewport()->rect()).adjusted(1, 1, -1, -1), 3, 3);
}

} // namespace brevold
