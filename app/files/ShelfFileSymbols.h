#pragma once

#include "app/shelf/ShelfLabel.h"

#include <QColor>
#include <QFrame>
#include <QIcon>
#include <QString>

namespace brevold {

// A shelf symbol as an icon of `size` points tinted with `color`; where the icon theme lacks the
// symbol, the style's nearest picture (or no icon).
QIcon symbolIcon(const QString& name, const QColor& color, int size = 16);

// A symbol of `size` points in a shelf colour role, resolved each time it is drawn: rows made before
// the panel sits in the shelf still draw in the shelf's colours once shown there.
QWidget* shelfRoleSymbol(const QString& name, ShelfColorRole role, int size, QWidget* parent);

// The one-point line between rows and above the button rows of the file panels.
QFrame* separatorLine(QWidget* parent);

} // namespace brevold
