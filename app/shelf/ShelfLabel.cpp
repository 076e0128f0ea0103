#include "app/shelf/ShelfLabel.h"

#include "app/shelf/ShelfAppearance.h"

#include <QAccessible>
#include <QEvent>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QLabel>
#include <QTextDocument>
#include <QPainter>
#include <QScreen>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace brevold {

QColor resolveShelfColor(const ShelfLabelColor& color, const QWidget* widget) {
    if (const auto* fixed = std::get_if<QColor>(&color)) return *fixed;
    const ShelfColors& colors = shelfColors(effectiveShelfAppearance(widget));
    switch (std::get<ShelfColorRole>(color)) {
    case ShelfColorRole::label: return colors.label;
    case ShelfColorRole::secondaryLabel: return colors.secondaryLabel;
    case ShelfColorRole::tertiaryLabel: return colors.tertiaryLabel;
    case ShelfColorRole::disabledControlText: return colors.disabledControlText;
    }
    return colors.label;
}

namespace {

// Korean and Latin from one face; the others stand in where it is not installed.
QStringList shelfFamilies() {
    return {QStringLiteral("Noto Sans CJK KR"), QStringLiteral("Noto Sans"), QStringLiteral("DejaVu Sans")};
}

} // namespace

QLabel* plainLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

QString withoutMnemonic(const QString& text) {
    QString out = text;
    out.replace(QLatin1Char('&'), QStringLiteral("&&"));
    return out;
}

QString plainToolTip(const QString& text) {
    if (!Qt::mightBeRichText(text))
        return text;
    // Written as rich text that holds the text escaped, with its lines kept.
    return QStringLiteral("<p style='white-space:pre-wrap'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

QFont inShelfTypeface(QFont base) {
    base.setFamilies(shelfFamilies());
    return base;
}

QFont shelfFont(double points, QFont::Weight weight) {
    QFont font;
    font.setFamilies(shelfFamilies());
    // Points of the shelf's geometry are logical pixels; Qt's point sizes go through the DPI.
    double dpi = 96;
    if (const QScreen* screen = QGuiApplication::primaryScreen()) dpi = screen->logicalDotsPerInchY();
    font.setPointSizeF(points * 72.0 / (dpi > 0 ? dpi : 96));
    font.setWeight(weight);
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

ShelfTextLabel::ShelfTextLabel(const QString& text, QWidget* parent) : QWidget(parent), m_text(text) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAccessibleName(text);
}

void ShelfTextLabel::setText(const QString& text) {
    if (text == m_text) return;
    m_text = text;
    if (m_accessibilityElement) setAccessibleName(text);
    updateGeometry();
    update();
}

void ShelfTextLabel::setTextColor(const ShelfLabelColor& color) {
    m_color = color;
    update();
}

void ShelfTextLabel::setAlignment(Qt::Alignment alignment) {
    m_alignment = alignment;
    update();
}

void ShelfTextLabel::setMaximumLines(int lines) {
    m_maximumLines = std::max(0, lines);
    updateGeometry();
    update();
}

void ShelfTextLabel::setMinimumScaleFactor(double factor) {
    m_minimumScale = std::clamp(factor, 0.5, 1.0);
    update();
}

void ShelfTextLabel::setAccessibilityElement(bool on) {
    m_accessibilityElement = on;
    setAccessibleName(on ? m_text : QString());
}

namespace {

// The lines of `text` in `font` at `width`: one elided line when `maximumLines` is 1, otherwise
// word-wrapped lines, the last allowed one elided (0: no limit).
QStringList wrappedLines(const QString& text, const QFont& font, double width, int maximumLines) {
    const QFontMetricsF metrics(font);
    if (maximumLines == 1) {
        QString single = text;
        single.replace(QLatin1Char('\n'), QLatin1Char(' '));
        return {metrics.elidedText(single, Qt::ElideRight, width)};
    }
    // A text as wide as its frame stays on one line, as its size hint promised.
    if (!text.contains(QLatin1Char('\n')) && std::ceil(metrics.horizontalAdvance(text)) <= width) return {text};
    QStringList lines;
    QTextLayout layout(text, font);
    QTextOption option;
    // A word longer than the line breaks where it must instead of running out of the frame.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        const bool last = maximumLines > 0 && lines.size() + 1 == maximumLines;
        if (last) {
            const QString rest = text.mid(line.textStart()).replace(QLatin1Char('\n'), QLatin1Char(' '));
            lines << metrics.elidedText(rest, Qt::ElideRight, width);
            break;
        }
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines;
}

} // namespace

namespace {

// The ink of a line of the font, above and below its baseline: the tallest Latin and Hangul
// letters and a descender. The fonts' line boxes are much taller (the Korean ones above all).
QRectF inkBox(const QFont& font) {
    return QFontMetricsF(font).tightBoundingRect(QStringLiteral("Hg한글"));
}

// Whether `text` shows whole in `font` within `maximumLines` lines of a frame of `size`.
bool showsWhole(const QString& text, const QFont& font, QSizeF size, int maximumLines) {
    const QFontMetricsF metrics(font);
    if (maximumLines == 1) {
        QString single = text;
        single.replace(QLatin1Char('\n'), QLatin1Char(' '));
        return metrics.horizontalAdvance(single) <= size.width() && inkBox(font).height() <= size.height() + 0.5;
    }
    const QStringList lines = wrappedLines(text, font, size.width(), 0);
    if (maximumLines > 0 && lines.size() > maximumLines) return false;
    for (const QString& line : lines)
        if (metrics.horizontalAdvance(line) > size.width()) return false;
    return inkBox(font).height() * static_cast<double>(lines.size()) <= size.height() + 0.5;
}

} // namespace

QFont ShelfTextLabel::shownFont() const {
    const QFont base = font();
    if (m_minimumScale >= 1.0 || m_text.isEmpty() || width() <= 0) return base;
    const QSizeF size(width(), height());
    if (showsWhole(m_text, base, size, m_maximumLines)) return base;
    const bool points = base.pointSizeF() > 0;
    const double full = points ? base.pointSizeF() : base.pixelSize();
    QFont font = base;
    for (double scale = 0.95; scale >= m_minimumScale - 1e-9; scale -= 0.05) {
        if (points)
            font.setPointSizeF(full * scale);
        else
            font.setPixelSize(std::max(1, static_cast<int>(std::lround(full * scale))));
        if (showsWhole(m_text, font, size, m_maximumLines)) return font;
    }
    return font;
}

QStringList ShelfTextLabel::displayedLines() const {
    return wrappedLines(m_text, shownFont(), std::max(0, width()), m_maximumLines);
}

bool ShelfTextLabel::hasHeightForWidth() const { return m_maximumLines != 1; }

int ShelfTextLabel::heightForWidth(int width) const {
    const double lineHeight = QFontMetricsF(font()).height();
    if (m_maximumLines == 1 || m_text.isEmpty() || width <= 0) return static_cast<int>(std::ceil(lineHeight));
    const qsizetype lines = wrappedLines(m_text, font(), width, m_maximumLines).size();
    return static_cast<int>(std::ceil(lineHeight * static_cast<double>(std::max<qsizetype>(lines, 1))));
}

QSize ShelfTextLabel::sizeHint() const {
    const QFontMetricsF metrics(font());
    return QSize(static_cast<int>(std::ceil(metrics.horizontalAdvance(m_text))),
                 static_cast<int>(std::ceil(metrics.height())));
}

QList<ShelfTextLabel::DrawnLine> ShelfTextLabel::drawnLines() const {
    QList<DrawnLine> drawn;
    if (m_text.isEmpty()) return drawn;
    const QFont shown = shownFont();
    const QFontMetricsF metrics(shown);
    const QStringList lines = displayedLines();
    const double lineHeight = metrics.height();
    const double total = lineHeight * lines.size();
    if ((lines.size() <= 1 && lineHeight <= height()) || (lines.size() > 1 && total <= height())) {
        // One line sits centred in its frame; several lines start at the top.
        double y = lines.size() == 1 ? (height() - lineHeight) / 2 : 0;
        if (lines.size() > 1 && (m_alignment & Qt::AlignVCenter)) y = (height() - total) / 2;
        for (const QString& line : lines) {
            drawn.push_back({line, y + metrics.ascent()});
            y += lineHeight;
        }
        return drawn;
    }
    // Fonts with a tall line box (the Korean ones) may not fit several lines in a frame sized for
    // another font: the lines then move closer, the ink of each centred in its share of the frame,
    // so that no line loses its top or bottom (a final consonant, a descender) to the frame.
    const QRectF ink = inkBox(shown);
    const double pitch = height() / static_cast<double>(std::max<qsizetype>(lines.size(), 1));
    double top = 0;
    for (const QString& line : lines) {
        drawn.push_back({line, top + (pitch - ink.height()) / 2 - ink.top()});
        top += pitch;
    }
    return drawn;
}

bool ShelfTextLabel::isTruncated() const {
    if (m_text.isEmpty()) return false;
    const QFont shown = shownFont();
    const QFontMetricsF metrics(shown);
    const QStringList lines = displayedLines();
    QString joined = lines.join(QLatin1Char(' '));
    QString full = m_text;
    full.replace(QLatin1Char('\n'), QLatin1Char(' '));
    if (joined.simplified() != full.simplified()) return true;
    for (const QString& line : lines)
        if (metrics.horizontalAdvance(line) > width() + 0.5) return true;
    // Every line's ink inside the frame.
    const QRectF ink = inkBox(shown);
    for (const DrawnLine& line : drawnLines())
        if (line.baseline + ink.top() < -0.5 || line.baseline + ink.bottom() > height() + 0.5) return true;
    return false;
}

QRectF ShelfTextLabel::inkRect() const {
    QRectF united;
    if (m_text.isEmpty()) return united;
    const QFont shown = shownFont();
    const QFontMetricsF metrics(shown);
    const QRectF ink = inkBox(shown);
    const Qt::Alignment horizontal = m_alignment & Qt::AlignHorizontal_Mask;
    for (const DrawnLine& line : drawnLines()) {
        const double advance = metrics.horizontalAdvance(line.text);
        if (advance <= 0) continue;
        double x = 0;
        if (horizontal & Qt::AlignHCenter)
            x = (width() - advance) / 2;
        else if (horizontal & Qt::AlignRight)
            x = width() - advance;
        united |= QRectF(x, line.baseline + ink.top(), advance, ink.height());
    }
    return united;
}

void ShelfTextLabel::paintEvent(QPaintEvent*) {
    if (m_text.isEmpty()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QFont shown = shownFont();
    painter.setFont(shown);
    painter.setPen(resolveShelfColor(m_color, this));
    const QFontMetricsF metrics(shown);
    const Qt::Alignment horizontal = m_alignment & Qt::AlignHorizontal_Mask;
    for (const DrawnLine& line : drawnLines()) {
        const double advance = metrics.horizontalAdvance(line.text);
        double x = 0;
        if (horizontal & Qt::AlignHCenter)
            x = (width() - advance) / 2;
        else if (horizontal & Qt::AlignRight)
            x = width() - advance;
        painter.drawText(QPointF(x, line.baseline), line.text);
    }
}

void ShelfTextLabel::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) {
        updateGeometry();
        update();
    }
    QWidget::changeEvent(event);
}

void styleShelfLabel(ShelfTextLabel* label, const ShelfLabelColor& color, double size, QFont::Weight weight) {
    if (!label) return;
    label->setFont(shelfFont(size, weight));
    label->setTextColor(color);
    label->setMaximumLines(1);
}

QRectF frameFromTop(const QRectF& superBounds, bool superFlipped, double x, double top, double width,
                    double height) {
    const double w = std::max(0.0, width);
    const double h = std::max(0.0, height);
    const double y = superFlipped ? superBounds.top() + top : superBounds.bottom() - top - h;
    return QRectF(x, y, w, h);
}

void setFrameFromTop(QWidget* view, double x, double top, double width, double height) {
    if (!view || !view->parentWidget()) return;
    const QRectF frame = frameFromTop(QRectF(view->parentWidget()->rect()), true, x, top, width, height);
    // Round the edges rather than the size, so that neighbouring frames stay flush.
    const int left = static_cast<int>(std::lround(frame.left()));
    const int topEdge = static_cast<int>(std::lround(frame.top()));
    const int right = static_cast<int>(std::lround(frame.left() + frame.width()));
    const int bottom = static_cast<int>(std::lround(frame.top() + frame.height()));
    view->setGeometry(QRect(left, topEdge, std::max(0, right - left), std::max(0, bottom - topEdge)));
}

} // namespace brevold
