/*
 * Draws one tinted symbol, centred in its widget. The setters store a new symbol or tint and ask
 * for a repaint; the colour itself is resolved in paintEvent. Symbols come from the shared set
 * where it has them, and three row marks are otherwise drawn here as line art.
 */
#include "app/shelf/ShelfCatalogSymbol.h"

#include <QPainter>

#include <algorithm>

namespace brevold {

ShelfCatalogSymbol::ShelfCatalogSymbol(const QString& symbol, double pointSize, const ShelfLabelColor& tint,
                                       QWidget* parent, ShelfSymbolWeight weight)
    : QWidget(parent), m_symbol(symbol), m_pointSize(pointSize), m_tint(tint), m_weight(weight) {
    // Mouse events pass through to the widget underneath, so a press on the symbol inside a row
    // counts as a press on the row.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ShelfCatalogSymbol::setSymbol(const QString& symbol) {
    if (symbol == m_symbol)
        return;
    m_symbol = symbol;
    update();
}

void ShelfCatalogSymbol::setTint(const ShelfLabelColor& tint) {
    if (tint == m_tint)
        return;
    m_tint = tint;
    update();
}

namespace {

// The row marks of the catalogue, drawn here while the shared symbol set lacks them.
bool paintRowMark(QPainter& painter, const QString& name, const QRectF& box, const QColor& color) {
    const bool plus = name == QLatin1String("plus.circle");
    const bool check = name == QLatin1String("checkmark");
    const bool chevron = name == QLatin1String("chevron.forward");
    if (!plus && !check && !chevron)
        return false;
    painter.save();
    painter.translate(box.topLeft());
    // The shapes are laid out on a 24 by 24 grid, and the pen scales with them: in a box of 14 the
    // line of 2 comes out about 1.17 thick. The symbol's weight has no effect on these marks.
    painter.scale(box.width() / 24.0, box.height() / 24.0);
    painter.setPen(QPen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    if (plus) {
        painter.drawEllipse(QPointF(12, 12), 9, 9);
        painter.drawLine(QPointF(12, 7.5), QPointF(12, 16.5));
        painter.drawLine(QPointF(7.5, 12), QPointF(16.5, 12));
    } else if (check) {
        const QPointF points[] = {{5, 12.5}, {10, 17.5}, {19, 6.5}};
        painter.drawPolyline(points, 3);
    } else {
        const QPointF points[] = {{9, 5}, {16, 12}, {9, 19}};
        painter.drawPolyline(points, 3);
    }
    painter.restore();
    return true;
}

} // namespace

void ShelfCatalogSymbol::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The point size is an upper limit: a size of 14 in a 16 by 16 widget gives a box of 14 set in
    // by 1, while a 10 by 16 widget shrinks it to 10.
    const double side = std::min({m_pointSize, static_cast<double>(width()), static_cast<double>(height())});
    const QRectF box((width() - side) / 2, (height() - side) / 2, side, side);
    const QColor color = resolveShelfColor(m_tint, this);
    // The shared set is asked first, so a mark that it contains is drawn from there with its
    // weight.
    if (!shelfHasSymbol(m_symbol) && paintRowMark(painter, m_symbol, box, color))
        return;
    paintShelfSymbol(painter, m_symbol, box, color, m_weight);
}

} // namespace brevold
