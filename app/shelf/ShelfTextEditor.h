#pragma once

#include <QPlainTextEdit>

class QMimeData;
class QTextBlock;

namespace brevold {

// A plain-text editor that stays quick with very long lines. The toolkit lays a paragraph out
// whole at every change and resize, so one unbroken line of a megabyte costs a second a key; here
// a line longer than `kLongestPiece` characters is held as several paragraphs joined without a
// line break. The joins are invisible (they break the line where wrapping might) and never reach
// the text: read the text with `rawText()` or `plainText()`, never with `toPlainText()`, and set
// it with `setText()`. Copies, deleting across a join and undo keep the text as typed.
class ShelfTextEditor : public QPlainTextEdit {
    Q_OBJECT
public:
    // A line is cut into pieces of this many characters once it grows past `kLongestPiece`.
    static constexpr int kPieceLength = 2000;
    static constexpr int kLongestPiece = 4000;

    explicit ShelfTextEditor(QWidget* parent = nullptr);

    // Replaces the text (the cursor goes to the start; nothing to undo).
    void setText(const QString& text);
    // The text without the joins: no-break spaces and line separators as typed, each paragraph
    // break a line feed (as `QTextDocument::toRawText` gives it, with "\n" for U+2029).
    QString rawText() const;
    // The same as `toPlainText()` would give without the joins: no-break spaces read as spaces
    // and line separators as line feeds.
    QString plainText() const;
    // Whether the paragraph continues the line of the one before it (no line break between).
    static bool continuesLine(const QTextBlock& block);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    // An editor with a frame of its own draws the keyboard's ring inside it (a frameless one
    // leaves the ring to the box round it).
    void paintEvent(QPaintEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    QMimeData* createMimeDataFromSelection() const override;
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;

private:
    // Cuts every paragraph longer than `kLongestPiece` that holds a position from `from` to `to`
    // into joined pieces; part of the undo step before when `joinUndo`.
    void breakLongBlocks(int from, int to, bool joinUndo);
    void breakAllLongBlocks();
    // Backspace at the start of a joined paragraph, or Delete at the end of one that the next
    // continues, removes the character across the join (the join itself is no character).
    bool deleteAcrossJoin(QKeyEvent* event);
    QString textBetween(int from, int to, bool raw) const;

    bool m_reshaping = false;
    bool m_checkScheduled = false;
};

} // namespace brevold
