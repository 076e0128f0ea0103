/*
 * Shows long read-only text by laying out the paragraphs near the viewport and estimating the
 * height of the others. The text is split in slices, and m_offsets keeps the running sum of the
 * paragraph heights, from which the scroll range follows. The scroll position is held as an
 * anchor, a paragraph and a distance into it, so the lines on screen stay put while estimates turn
 * into measurements. A height of -1 means not yet measured. Whenever heights or the list of
 * paragraphs change, rebuildOffsets must run before the offsets are used and updateScrollBar after
 * it.
 */
#include "app/ai/ShelfLongTextView.h"

#include "app/shelf/KeyboardGuide.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace brevold {

namespace {

// A line longer than this is laid out in slices (cut at a space where there is one near), so no
// single layout grows with the text.
constexpr qsizetype kSliceLength = 2000;
constexpr qsizetype kSliceSearch = 200;
// Layouts kept beyond those on screen.
constexpr size_t kLayoutCacheLimit = 400;
// Characters split into paragraphs per slice of idle time.
constexpr qsizetype kSplitSlice = 32768;

// Room round the viewport for the keyboard's ring (2 wide) and a gap: text scrolled to an edge
// never passes under it.
constexpr int kRingRoom = 4;

} // namespace

// The keyboard's ring, drawn round the viewport in the room left for it (the scroll bar stays
// outside), and never under an effect of the viewport's.
class ShelfLongTextView::RingLayer : public QWidget {
public:
    explicit RingLayer(ShelfLongTextView* view) : QWidget(view), m_view(view) {
        // The layer covers the whole view, so clicks have to pass through it to the viewport and
        // the scroll bar.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QRect port = m_view->viewport()->geometry();
        KeyboardGuide::paintRing(painter, m_view, QRectF(port.adjusted(-kRingRoom, -kRingRoom, kRingRoom, kRingRoom)), 6);
    }

private:
    ShelfLongTextView* m_view;
};

ShelfLongTextView::ShelfLongTextView(QWidget* parent) : QAbstractScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setViewportMargins(kRingRoom, kRingRoom, kRingRoom, kRingRoom);
    m_ring = new RingLayer(this);
    KeyboardGuide::markRingFrame(this);
    viewport()->setAutoFillBackground(false);
    viewport()->setCursor(Qt::IBeamCursor);
    setFocusPolicy(Qt::StrongFocus);
    // An interval of zero fires as soon as the event loop has nothing else waiting, which makes
    // the splitting idle work.
    m_splitTimer.setInterval(0);
    connect(&m_splitTimer, &QTimer::timeout, this, &ShelfLongTextView::splitSlice);
    // Even without text this sets the line height and layout width and leaves one entry in
    // m_offsets, so that back() can be used from here on.
    resetMeasurements();
}

ShelfLongTextView::~ShelfLongTextView() = default;

// The same text again changes nothing: selection, scroll position and finished layouts stay.
void ShelfLongTextView::setText(const QString& text) {
    if (text.size() == m_text.size() && text == m_text)
        return;
    m_text = text;
    m_selectionAnchor = m_selectionCursor = -1;
    m_anchorParagraph = 0;
    // The top edge lies above the first paragraph by the margin, which makes topY() zero.
    m_anchorOffset = -m_margins.top();
    // The paragraphs must be new before the reset, which drops the layouts kept by paragraph index
    // and computes offsets from the new list.
    splitParagraphs();
    resetMeasurements();
}

// The side margins change the wrapping width, so everything is measured again; the view returns to
// the top.
void ShelfLongTextView::setTextMargins(const QMarginsF& margins) {
    m_margins = margins;
    m_anchorParagraph = 0;
    m_anchorOffset = -m_margins.top();
    resetMeasurements();
}

void ShelfLongTextView::setLineSpacing(double spacing) {
    if (spacing == m_lineSpacing)
        return;
    m_lineSpacing = std::max(0.0, spacing);
    resetMeasurements();
}

void ShelfLongTextView::setSelectable(bool selectable) {
    // Text that cannot be selected gets the arrow cursor, takes no focus by Tab or click and loses
    // its present selection.
    m_selectable = selectable;
    viewport()->setCursor(selectable ? Qt::IBeamCursor : Qt::ArrowCursor);
    setFocusPolicy(selectable ? Qt::StrongFocus : Qt::NoFocus);
    if (!selectable) {
        m_selectionAnchor = m_selectionCursor = -1;
        viewport()->update();
    }
}

// Anchor and cursor are positions in the whole text, and the anchor is the later one after a
// backward drag. Reading from m_text and not from the paragraphs keeps the line breaks in the
// result.
QString ShelfLongTextView::selectedText() const {
    if (m_selectionAnchor < 0 || m_selectionCursor == m_selectionAnchor)
        return {};
    const qsizetype from = std::min(m_selectionAnchor, m_selectionCursor);
    const qsizetype to = std::max(m_selectionAnchor, m_selectionCursor);
    return m_text.mid(from, to - from);
}

void ShelfLongTextView::selectAll() {
    if (!m_selectable)
        return;
    // Positions refer to the whole text, so this also covers the part not yet split into
    // paragraphs.
    m_selectionAnchor = 0;
    m_selectionCursor = m_text.size();
    viewport()->update();
}

void ShelfLongTextView::splitParagraphs() {
    m_paragraphs.clear();
    m_splitPosition = 0;
    // Empty text yields no paragraph at all, not one empty paragraph; the other methods test for
    // that.
    m_splitDone = m_text.isEmpty();
    m_restNewlines = m_text.count(QLatin1Char('\n'));
    // Room for every line at once: growing would copy megabytes in the middle of a slice.
    m_paragraphs.reserve(size_t(m_restNewlines) + 1);
    // One more entry than there are paragraphs, the last being the end of the last one. Two
    // newlines make three lines and four offsets.
    m_offsets.reserve(size_t(m_restNewlines) + 2);
    m_splitTimer.stop();
    // The start at once, the rest in slices while the app is idle.
    splitMore(kSplitSlice);
    if (!m_splitDone)
        m_splitTimer.start();
}

// Splits on from m_splitPosition for about budget characters; a negative budget means to the end.
// A line begun within the budget is finished, so a slice may run past it. Offsets are left to the
// caller.
void ShelfLongTextView::splitMore(qsizetype budget) {
    if (m_splitDone)
        return;
    const QChar* data = m_text.constData();
    const qsizetype size = m_text.size();
    const qsizetype stop = budget < 0 ? size : std::min(size, m_splitPosition + budget);
    qsizetype start = m_splitPosition;
    // The second condition gives text that ends in a newline its empty last line: "a\nb\n" has
    // size 4, and after "a" and "b" start is 4, so one more pass adds a paragraph of length 0.
    while (start < stop || (start == size && !m_splitDone)) {
        qsizetype end = start;
        while (end < size && data[end] != QLatin1Char('\n'))
            ++end;
        // One line of the text, in slices when it is very long.
        qsizetype from = start;
        // Each slice becomes a paragraph of its own and so starts on a new line on screen. A line
        // of 4500 characters without spaces becomes 2000, 2000 and 500.
        while (end - from > kSliceLength) {
            qsizetype cut = from + kSliceLength;
            // Looks back for a space, which stays at the end of the earlier slice: with the line
            // starting at 0 and its last such space at index 1950, the cut is at 1951. Without one
            // in reach the cut stays at 2000.
            for (qsizetype back = cut; back > cut - kSliceSearch; --back) {
                if (data[back - 1].isSpace()) {
                    cut = back;
                    break;
                }
            }
            if (data[cut].isLowSurrogate())
                --cut; // never between the halves of one character
            m_paragraphs.push_back({std::uint32_t(from), std::uint32_t(cut - from), -1});
            from = cut;
        }
        qsizetype length = end - from;
        // The carriage return of a Windows line end is left out of the paragraph but stays in
        // m_text, so positions are not shifted.
        if (length > 0 && data[from + length - 1] == QLatin1Char('\r'))
            --length;
        m_paragraphs.push_back({std::uint32_t(from), std::uint32_t(length), -1});
        if (end >= size) {
            m_splitDone = true;
            start = size + 1;
            break;
        }
        // Kept in step with the split position, since restHeight estimates from the newlines still
        // ahead.
        --m_restNewlines;
        start = end + 1;
    }
    m_splitPosition = start;
}

void ShelfLongTextView::splitSlice() {
    splitMore(kSplitSlice);
    // The new paragraphs move from the rough estimate of the rest to estimates of their own, so
    // the total changes and the scroll range with it.
    rebuildOffsets();
    updateScrollBar();
    if (m_splitDone)
        m_splitTimer.stop();
}

// Estimates the part not yet split as the larger of its line count and the lines its characters
// would fill. With 10000 characters, 99 newlines, an average width of 7 and a layout width of 350,
// that is 200 lines against 100, so 200 counts.
double ShelfLongTextView::restHeight() const {
    if (m_splitDone)
        return 0;
    const double rest = double(m_text.size() - m_splitPosition);
    return std::max(double(m_restNewlines + 1), rest * m_averageCharWidth / m_layoutWidth) * (m_lineHeight + m_lineSpacing);
}

double ShelfLongTextView::documentHeight() const {
    if (m_offsets.empty() || m_paragraphs.empty())
        return 0;
    // The offsets count spacing below each line, including the last, where none is shown. The text
    // margins are not included.
    return std::max(0.0, m_offsets.back() + restHeight() - m_lineSpacing);
}

// Starts over after a change of text, font, margins, spacing or width. Line height, character
// width and layout width come first because the estimates use them, then offsets from estimates
// alone, then the visible paragraphs, whose real heights correct the offsets, and last the scroll
// bar.
void ShelfLongTextView::resetMeasurements() {
    const QFontMetricsF metrics(font());
    m_averageCharWidth = std::max(1.0, metrics.averageCharWidth());
    // The height of one laid-out line (the layout rounds it), for the estimates.
    QTextLayout probe(QStringLiteral("x"), font());
    probe.beginLayout();
    QTextLine line = probe.createLine();
    line.setLineWidth(1e6);
    probe.endLayout();
    m_lineHeight = std::max(1.0, double(line.height()));
    m_layoutWidth = textWidth();
    // Finished layouts carry the old font, wrapping and line positions, so none may survive.
    m_layouts.clear();
    for (auto& paragraph : m_paragraphs)
        paragraph.height = -1;
    rebuildOffsets();
    layoutVisible();
    updateScrollBar();
    viewport()->update();
}

double ShelfLongTextView::textWidth() const {
    // At least 1, since the estimates divide by it and a viewport may be narrower than its
    // margins.
    return std::max(1.0, viewport()->width() - m_margins.left() - m_margins.right());
}

double ShelfLongTextView::estimatedHeight(const Paragraph& paragraph, double width) const {
    // An empty paragraph still takes one line. With 200 characters, an average width of 7 and a
    // width of 350 this gives 4 lines.
    const double lines = std::max(1.0, std::ceil(paragraph.length * m_averageCharWidth / width));
    return lines * (m_lineHeight + m_lineSpacing);
}

// Lays a paragraph out for its height and throws the layout away, which serves widths other than
// the current one. Wrapping and spacing must match layoutOf, or a stored height would disagree
// with what is drawn.
double ShelfLongTextView::measure(size_t index, double width) const {
    const Paragraph& paragraph = m_paragraphs[index];
    QTextLayout layout(m_text.mid(paragraph.start, paragraph.length), font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.setCacheEnabled(false);
    double height = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        height += line.height() + m_lineSpacing;
    }
    layout.endLayout();
    return std::max(height, m_lineHeight + m_lineSpacing);
}

// Returns the kept layout or makes one at the current width, recording the measured height in the
// paragraph. The offsets are not updated here. The reference is good until resetMeasurements or
// the clean-up in paintEvent removes the layout.
QTextLayout& ShelfLongTextView::layoutOf(size_t index) {
    auto found = m_layouts.find(index);
    if (found != m_layouts.end())
        return *found->second;
    Paragraph& paragraph = m_paragraphs[index];
    auto layout = std::make_unique<QTextLayout>(m_text.mid(paragraph.start, paragraph.length), font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout->setTextOption(option);
    layout->setCacheEnabled(true);
    double y = 0;
    layout->beginLayout();
    for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
        line.setLineWidth(m_layoutWidth);
        line.setPosition(QPointF(0, y));
        y += line.height() + m_lineSpacing;
    }
    layout->endLayout();
    paragraph.height = std::max(y, m_lineHeight + m_lineSpacing);
    return *m_layouts.emplace(index, std::move(layout)).first->second;
}

// Paragraph tops start at 0, without the top margin: heights of 20 and 40 give 0, 20 and 60. It
// runs over the whole list, so callers do it once after a batch of changes.
void ShelfLongTextView::rebuildOffsets() {
    m_offsets.resize(m_paragraphs.size() + 1);
    double y = 0;
    for (size_t i = 0; i < m_paragraphs.size(); ++i) {
        m_offsets[i] = y;
        const Paragraph& paragraph = m_paragraphs[i];
        y += paragraph.height >= 0 ? paragraph.height : estimatedHeight(paragraph, m_layoutWidth);
    }
    m_offsets[m_paragraphs.size()] = y;
}

size_t ShelfLongTextView::paragraphAt(double documentY) const {
    if (m_paragraphs.empty())
        return 0;
    const double y = documentY - m_margins.top();
    // Finds the first top below y and steps back one; the closing entry is left out of the search.
    // With offsets 0, 20 and 60, a y of 19 gives paragraph 0 and a y of 20 gives paragraph 1.
    // Values outside the text give the first or the last.
    const auto it = std::upper_bound(m_offsets.begin(), m_offsets.end() - 1, y);
    const size_t index = it == m_offsets.begin() ? 0 : size_t(it - m_offsets.begin()) - 1;
    return std::min(index, m_paragraphs.size() - 1);
}

// Lays out the paragraphs from the top edge down to the bottom of the viewport; when that turns
// estimates into measurements the scroll range follows, the top edge staying where it is.
void ShelfLongTextView::layoutVisible() {
    if (m_paragraphs.empty())
        return;
    m_anchorParagraph = std::min(m_anchorParagraph, m_paragraphs.size() - 1);
    bool changed = false;
    // The top of the anchor paragraph in viewport coordinates. At the start of a text with a top
    // margin of 4 the offset is -4, so drawing begins at 4.
    double y = -m_anchorOffset;
    for (size_t i = m_anchorParagraph; y < viewport()->height(); ++i) {
        if (i >= m_paragraphs.size()) {
            if (m_splitDone)
                break;
            // The viewport reaches beyond what is split so far, so the next slice is taken now
            // without waiting for the timer.
            splitMore(kSplitSlice);
            changed = true;
            if (i >= m_paragraphs.size())
                break;
        }
        // The height the offsets were built with; they are rebuilt only if the real one differs.
        const double before = m_paragraphs[i].height >= 0 ? m_paragraphs[i].height
                                                           : estimatedHeight(m_paragraphs[i], m_layoutWidth);
        layoutOf(i);
        changed = changed || m_paragraphs[i].height != before;
        y += m_paragraphs[i].height;
    }
    if (changed)
        rebuildOffsets();
}

// Turns the anchor back into the document position of the viewport's top edge, with the top margin
// counted in.
double ShelfLongTextView::topY() const {
    return m_paragraphs.empty() ? 0 : m_margins.top() + m_offsets[m_anchorParagraph] + m_anchorOffset;
}

void ShelfLongTextView::updateScrollBar() {
    QScrollBar* bar = verticalScrollBar();
    const double total = m_margins.top() + documentHeight() + m_margins.bottom();
    const int maximum = std::max(0, int(std::ceil(total)) - viewport()->height());
    const double top = topY();
    // Setting range and value calls scrollContentsBy. The flag makes that call repaint only;
    // otherwise it would take the rounded value for a scroll by the user and anchor anew.
    m_settingScroll = true;
    bar->setRange(0, maximum);
    bar->setPageStep(std::max(1, viewport()->height()));
    bar->setSingleStep(std::max(1, int(m_lineHeight + m_lineSpacing)));
    bar->setValue(std::clamp(int(std::lround(top)), 0, maximum));
    m_settingScroll = false;
    // The bar holds whole numbers while the anchor keeps the fraction: a top of 100.4 against a
    // value of 100 is left alone. If the maximum is now 80, the difference is real and the anchor
    // moves to 80.
    if (std::abs(bar->value() - top) >= 1 && !m_paragraphs.empty()) {
        // The end came nearer than the estimate said (or the top went past the start): the top
        // edge moves with it.
        m_anchorParagraph = paragraphAt(bar->value());
        m_anchorOffset = bar->value() - m_margins.top() - m_offsets[m_anchorParagraph];
        viewport()->update();
    }
}

void ShelfLongTextView::scrollContentsBy(int, int) {
    if (m_settingScroll) {
        viewport()->update();
        return;
    }
    QScrollBar* bar = verticalScrollBar();
    // Noted before the layout below changes the range. Following the end stops after 8 further
    // passes, so a total that keeps shifting cannot hold up the event loop.
    const bool atEnd = bar->maximum() > 0 && bar->value() == bar->maximum();
    if (!m_splitDone && bar->value() + viewport()->height() > m_margins.top() + m_offsets.back()) {
        // Past what is split so far (a jump towards the end): the rest is split now.
        splitMore(-1);
        m_splitTimer.stop();
        rebuildOffsets();
    }
    // Turns a bar value into an anchor, then lays out from there and corrects the range. The
    // offsets must be current, as both the paragraph and the distance into it are read from them.
    auto anchorAt = [this](double top) {
        m_anchorParagraph = paragraphAt(top);
        m_anchorOffset = m_paragraphs.empty() ? 0 : top - m_margins.top() - m_offsets[m_anchorParagraph];
        layoutVisible();
        updateScrollBar();
    };
    anchorAt(bar->value());
    // Sent to the end, the view stays at the end while the lines there turn out taller or
    // shorter than estimated.
    for (int i = 0; atEnd && i < 8 && bar->value() != bar->maximum(); ++i)
        anchorAt(bar->maximum());
    viewport()->update();
}

void ShelfLongTextView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // Spans the whole view, so that the ring can be painted outside the viewport, and is raised to
    // lie above it.
    m_ring->setGeometry(rect());
    m_ring->raise();
    followViewport();
}

void ShelfLongTextView::followViewport() {
    // A new width wraps every paragraph anew. The anchor survives the reset, so the same paragraph
    // stays at the top as far as the new range allows. A change of height alone needs just the
    // newly uncovered paragraphs.
    if (std::abs(textWidth() - m_layoutWidth) > 0.01) {
        resetMeasurements();
        return;
    }
    layoutVisible();
    updateScrollBar();
}

void ShelfLongTextView::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        resetMeasurements();
    else if (event->type() == QEvent::PaletteChange)
        viewport()->update();
}

// Adds up the height the text needs at the given width and stops once the sum passes the limit, so
// a long text costs no more than what fits. The result may exceed the limit by part of a paragraph
// and is then not the full height.
double ShelfLongTextView::heightUpTo(double width, double limit) {
    const double available = std::max(1.0, width - m_margins.left() - m_margins.right());
    // Heights stored in the paragraphs belong to the current layout width. For another width they
    // are neither used nor overwritten.
    const bool current = std::abs(available - m_layoutWidth) < 0.01;
    // Starts with the room round the text: margins of 4 above and below and the ring's 4 on both
    // sides make 16.
    double height = m_margins.top() + m_margins.bottom() + 2 * kRingRoom;
    bool measured = false;
    size_t i = 0;
    for (; height <= limit; ++i) {
        if (i >= m_paragraphs.size() && !m_splitDone) {
            splitMore(kSplitSlice);
            measured = true;
        }
        if (i >= m_paragraphs.size())
            break;
        if (current) {
            if (m_paragraphs[i].height < 0) {
                m_paragraphs[i].height = measure(i, available);
                measured = true;
            }
            height += m_paragraphs[i].height;
        } else {
            height += measure(i, available);
        }
    }
    if (measured) {
        rebuildOffsets();
        updateScrollBar();
    }
    // No spacing after the last line of the text.
    if (!m_paragraphs.empty() && m_splitDone && i >= m_paragraphs.size())
        height -= m_lineSpacing;
    return height;
}

void ShelfLongTextView::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    if (m_paragraphs.empty())
        return;
    const QColor textColor = palette().color(QPalette::WindowText);
    // Without a selection both ends are 0, an empty range that no paragraph meets.
    const qsizetype selectionStart = m_selectionAnchor < 0 ? 0 : std::min(m_selectionAnchor, m_selectionCursor);
    const qsizetype selectionEnd = m_selectionAnchor < 0 ? 0 : std::max(m_selectionAnchor, m_selectionCursor);
    QTextCharFormat selected;
    selected.setBackground(palette().brush(QPalette::Highlight));
    selected.setForeground(palette().brush(QPalette::HighlightedText));
    painter.setPen(textColor);
    const size_t first = std::min(m_anchorParagraph, m_paragraphs.size() - 1);
    size_t last = first;
    double y = -m_anchorOffset;
    // The step to the next paragraph runs after the body, so it uses the height that layoutOf has
    // just recorded.
    for (size_t i = first; i < m_paragraphs.size() && y < viewport()->height(); y += m_paragraphs[i].height, ++i) {
        last = i;
        QTextLayout& layout = layoutOf(i);
        const Paragraph& paragraph = m_paragraphs[i];
        QList<QTextLayout::FormatRange> selections;
        // Cuts the selection to this paragraph and makes it relative to its start: 10 to 30
        // against a paragraph at 20 of length 15 highlights its first 10 characters.
        const qsizetype from = std::max<qsizetype>(selectionStart, paragraph.start);
        const qsizetype to = std::min<qsizetype>(selectionEnd, qsizetype(paragraph.start) + paragraph.length);
        if (to > from)
            selections.append({int(from - paragraph.start), int(to - from), selected});
        layout.draw(&painter, QPointF(m_margins.left(), y), selections);
    }
    // Layouts far from the screen are let go.
    if (m_layouts.size() > kLayoutCacheLimit) {
        // Keeps 50 paragraphs on either side of the screen. The measured heights stay in
        // m_paragraphs, so offsets and scroll range do not change. Adding 50 to the index avoids
        // subtracting from an unsigned first that may be smaller.
        for (auto it = m_layouts.begin(); it != m_layouts.end();) {
            if (it->first + 50 < first || it->first > last + 50)
                it = m_layouts.erase(it);
            else
                ++it;
        }
    }
}

// Maps a viewport point to a position in the whole text. Above the text it gives 0, below the last
// paragraph the end of that paragraph. It may lay a paragraph out on the way.
qsizetype ShelfLongTextView::positionAt(QPointF point) {
    if (m_paragraphs.empty())
        return 0;
    const double documentY = point.y() + topY();
    if (documentY < m_margins.top())
        return 0;
    const size_t index = paragraphAt(documentY);
    QTextLayout& layout = layoutOf(index);
    const Paragraph& paragraph = m_paragraphs[index];
    const double y = documentY - m_margins.top() - m_offsets[index];
    if (y >= paragraph.height && index + 1 == m_paragraphs.size())
        return paragraph.start + paragraph.length;
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        // The spacing below a line belongs to that line, and the last line takes whatever is left,
        // so a click in a gap still finds a position.
        if (y < line.y() + line.height() + m_lineSpacing || i + 1 == layout.lineCount())
            return paragraph.start + line.xToCursor(point.x() - m_margins.left());
    }
    return paragraph.start;
}

bool ShelfLongTextView::viewportEvent(QEvent* event) {
    const bool handled = QAbstractScrollArea::viewportEvent(event);
    // A viewport that was given its size while its page was hidden is shown without a resize
    // event: the layout and the scroll range were made for the size it had before, and a short
    // text would scroll in a viewport that holds it whole.
    if (event->type() == QEvent::Show)
        followViewport();
    return handled;
}

bool ShelfLongTextView::event(QEvent* event) {
    // Accepting the override keeps a shortcut of the application from taking these keys; they then
    // arrive in keyPressEvent as ordinary presses.
    if (event->type() == QEvent::ShortcutOverride && m_selectable) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key == QKeySequence::Copy || key == QKeySequence::SelectAll) {
            event->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

void ShelfLongTextView::mousePressEvent(QMouseEvent* event) {
    if (!m_selectable || event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    const qsizetype at = positionAt(event->position());
    // Shift keeps the old anchor and so extends the selection. A plain press puts anchor and
    // cursor in one place, which counts as nothing selected.
    if (!(event->modifiers() & Qt::ShiftModifier) || m_selectionAnchor < 0)
        m_selectionAnchor = at;
    m_selectionCursor = at;
    m_selecting = true;
    viewport()->update();
}

void ShelfLongTextView::mouseMoveEvent(QMouseEvent* event) {
    if (!m_selecting) {
        QAbstractScrollArea::mouseMoveEvent(event);
        return;
    }
    // Dragging past an edge scrolls that way.
    const double y = event->position().y();
    QScrollBar* bar = verticalScrollBar();
    if (y < 0)
        bar->setValue(bar->value() - int(std::ceil(-y)));
    else if (y > viewport()->height())
        bar->setValue(bar->value() + int(std::ceil(y - viewport()->height())));
    // Read after the scrolling, because positionAt depends on where the top edge now is.
    m_selectionCursor = positionAt(event->position());
    viewport()->update();
}

void ShelfLongTextView::mouseReleaseEvent(QMouseEvent* event) {
    if (!m_selecting) {
        QAbstractScrollArea::mouseReleaseEvent(event);
        return;
    }
    m_selecting = false;
    // A click without a drag leaves an empty selection, and copySelection then does nothing.
    copySelection(true);
}

void ShelfLongTextView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (!m_selectable || event->button() != Qt::LeftButton || m_paragraphs.empty()) {
        QAbstractScrollArea::mouseDoubleClickEvent(event);
        return;
    }
    const qsizetype at = positionAt(event->position());
    const Paragraph& paragraph = m_paragraphs[paragraphAt(event->position().y() + topY())];
    const QString text = m_text.mid(paragraph.start, paragraph.length);
    QTextBoundaryFinder words(QTextBoundaryFinder::Word, text);
    const qsizetype local = std::clamp<qsizetype>(at - paragraph.start, 0, text.size());
    words.setPosition(local);
    // In "one two" a double click at position 5 goes back to 4 and on to 7, selecting "two"; at 4,
    // already a boundary, it starts right there.
    const qsizetype from = words.isAtBoundary() && local < text.size() ? local : words.toPreviousBoundary();
    // The search backwards may have moved the finder, so it is put back before looking forwards.
    words.setPosition(local);
    const qsizetype to = words.toNextBoundary();
    // The finder returns -1 when there is no further boundary; the selection then stays as it was.
    if (from >= 0 && to > from) {
        m_selectionAnchor = paragraph.start + from;
        m_selectionCursor = paragraph.start + to;
        copySelection(true);
        viewport()->update();
    }
}

void ShelfLongTextView::keyPressEvent(QKeyEvent* event) {
    if (m_selectable && event == QKeySequence::Copy) {
        copySelection(false);
        return;
    }
    if (m_selectable && event == QKeySequence::SelectAll) {
        selectAll();
        return;
    }
    // Moving to either end works without a selectable text too.
    if (event == QKeySequence::MoveToStartOfDocument) {
        verticalScrollBar()->setValue(0);
        return;
    }
    if (event == QKeySequence::MoveToEndOfDocument) {
        // The maximum may rest on estimates; scrollContentsBy splits the rest and follows the end
        // as it shifts.
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

void ShelfLongTextView::copySelection(bool primary) const {
    const QString text = selectedText();
    // An empty selection leaves the clipboard's content alone.
    if (text.isEmpty())
        return;
    QClipboard* clipboard = QGuiApplication::clipboard();
    // Mouse selection goes to the separate selection clipboard, where the platform has one, and
    // leaves the ordinary clipboard to the copy command.
    if (!primary)
        clipboard->setText(text, QClipboard::Clipboard);
    else if (clipboard->supportsSelection())
        clipboard->setText(text, QClipboard::Selection);
}

} // namespace brevold
