#pragma once

#include "app/shelf/ShelfLabel.h"
#include "app/shelf/ShelfSymbols.h"

#include <QWidget>

namespace brevold {

// A symbol image whose tint is a colour role resolved for the appearance in effect when it is
// drawn (or a fixed colour), scaled proportionally down into its bounds. Used by the catalogue
// rows, the tool tiles and the tool finder.
class ShelfCatalogSymbol : public QWidget {
    Q_OBJECT

public:
    ShelfCatalogSymbol(const QString& symbol, double pointSize, const ShelfLabelColor& tint, QWidget* parent = nullptr,
                       ShelfSymbolWeight weight = ShelfSymbolWeight::medium);

    QString symbol() const { return m_symbol; }
    void setSymbol(const QString& symbol);
    ShelfLabelColor tint() const { return m_tint; }
    void setTint(const ShelfLabelColor& tint);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbol;
    double m_pointSize;
    ShelfLabelColor m_tint;
    ShelfSymbolWeight m_weight;
};

} // namespace brevold
