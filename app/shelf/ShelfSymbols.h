#pragma once

// Named symbol images of the shelf (the symbol names the shelf surfaces use, such as "pin",
// "gearshape" or "chevron.right"). The shelf's own symbols are drawn as vector glyphs so that they
// tint cleanly at any size; other names map to freedesktop icon names of the icon theme.

#include <QColor>
#include <QRectF>
#include <QString>

class QPainter;
class QPixmap;

namespace brevold {

enum class ShelfSymbolWeight { regular, medium, semibold };

// True when `name` can be drawn: one of the shelf's own glyphs or a mapped theme icon that the
// current icon theme has.
bool shelfHasSymbol(const QString& name);

// Draws the symbol tinted with `color`, fitted into `box` (keeping its aspect, centred). Does
// nothing for an unknown name.
void paintShelfSymbol(QPainter& painter, const QString& name, const QRectF& box, const QColor& color,
                      ShelfSymbolWeight weight = ShelfSymbolWeight::medium);

// The symbol drawn on a transparent pixmap of `side` × `side` logical pixels at the pixel ratio
// `ratio` (the pixmap carries that ratio), for labels, buttons and icons that take a picture.
QPixmap shelfSymbolPixmap(const QString& name, const QColor& color, int side, qreal ratio,
                          ShelfSymbolWeight weight = ShelfSymbolWeight::medium);

// The freedesktop icon name a symbol maps to, or an empty text.
QString shelfSymbolThemeIconName(const QString& name);

} // namespace brevold
