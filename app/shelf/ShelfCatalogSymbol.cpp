#include "app/shelf/ShelfCatalogSymbol.h"

#include <QPainter>

#include <algorithm>

namespace brevold {

ShelfCatalogSymbol::ShelfCatalogSymbol(const QString& symbol, double pointSize, const ShelfLabelColor& tint,
                                       QWidget* parent, ShelfSymbolWeight weight)
    : QWidget(parent), m_symbol(symbol), m_pointSize(pointSize), m_tint(tint), m_weight(weight) {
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

void ShelfCatalogSymbol::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double side = std::min({m_pointSize, static_cast<double>(width()), static_cast<double>(height())});
    const QRectF box((width() - side) / 2, (height() - side) / 2, side, side);
    paintShelfSymbol(painter, m_symbol, box, resolveShelfColor(m_tint, this), m_weight);
}

} // namespace brevold
