#pragma once

// A read-only, word-wrapped plain text in a scroll area that stays quick with very long texts
// (a 1 MiB answer of hundreds of thousands of lines): it lays out only the paragraphs on screen,
// estimates the height of the others until they come into view, and answers a height question
// only as far as the asker needs. Selection by mouse, select-all and copy work as in a
// selectable label.

#include <QAbstractScrollArea>
#include <QMarginsF>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

class QTextLayout;

namespace brevold {

class ShelfLongTextView : public QAbstractScrollArea {
public:
    explicit ShelfLongTextView(QWidget* parent = nullptr);
    ~ShelfLongTextView() override;

    // Shows `text` from its top; the same text again changes nothing.
    void setText(const QString& text);
    const QString& text() const { return m_text; }
    void clear() { setText(QString()); }
    // Space around the text inside the scrolled area.
    void setTextMargins(const QMarginsF& margins);
    // Extra space between one line and the next (wrapped lines and lines of the text alike);
    // none after the last.
    void setLineSpacing(double spacing);
    double lineSpacing() const { return m_lineSpacing; }
    // Whether the text can be selected and copied (a message that is no answer cannot).
    void setSelectable(bool selectable);
    bool isSelectable() const { return m_selectable; }
    QString selectedText() const;
    void selectAll();

    // The height of the whole view (the text with its margins, and the room of the keyboard's
    // ring round it) when its viewport is `width` wide, measured only until it passes `limit`: the
    // answer is exact up to `limit` and some value above it beyond.
    double heightUpTo(double width, double limit);
    // How many paragraphs have a layout now (tests: only those on screen do).
    size_t laidOutParagraphs() const { return m_layouts.size(); }

protected:
    bool event(QEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    class RingLayer;
    // A piece of the text laid out on its own: a line of the text, or a slice of a very long one.
    // Kept small: a long text has hundreds of thousands of them.
    struct Paragraph {
        std::uint32_t start = 0;
        std::uint32_t length = 0;
        float height = -1; // measured at m_layoutWidth, with the spacing after each line; < 0 while only estimated
    };

    void splitParagraphs();
    void splitMore(qsizetype budget); // a negative budget splits the rest
    void splitSlice();
    double restHeight() const;
    // The height of the laid-out document: every paragraph counts the spacing after each of its
    // lines, and the last line of the text has none.
    double documentHeight() const;
    void resetMeasurements();
    // Lays out and sets the scroll range for the viewport's current size.
    void followViewport();
    double textWidth() const;
    double estimatedHeight(const Paragraph& paragraph, double width) const;
    double measure(size_t index, double width) const;
    QTextLayout& layoutOf(size_t index);
    void rebuildOffsets();
    void layoutVisible();
    void updateScrollBar();
    double topY() const;
    size_t paragraphAt(double documentY) const;
    qsizetype positionAt(QPointF viewportPoint);
    void copySelection(bool primary) const;

    QString m_text;
    QMarginsF m_margins;
    double m_lineSpacing = 0;
    RingLayer* m_ring = nullptr;
    bool m_selectable = true;
    std::vector<Paragraph> m_paragraphs;
    std::vector<double> m_offsets; // top of each paragraph in the document, one more at the end
    // The text is split into paragraphs from the start, in slices; what is not split yet is
    // estimated from its line count.
    qsizetype m_splitPosition = 0;
    bool m_splitDone = true;
    qsizetype m_restNewlines = 0;
    QTimer m_splitTimer;
    double m_layoutWidth = -1;
    double m_averageCharWidth = 7;
    double m_lineHeight = 16;
    std::unordered_map<size_t, std::unique_ptr<QTextLayout>> m_layouts;
    // The document position of the top edge, kept as a paragraph and an offset into it so the
    // view stays put while estimates above it turn into measurements.
    size_t m_anchorParagraph = 0;
    double m_anchorOffset = 0;
    bool m_settingScroll = false;
    qsizetype m_selectionAnchor = -1;
    qsizetype m_selectionCursor = -1;
    bool m_selecting = false;
};

} // namespace brevold
