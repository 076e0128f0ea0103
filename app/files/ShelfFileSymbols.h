#pragma once

#include <QColor>
#include <QFrame>
#include <QIcon>
#include <QString>

namespace brevold {

// A shelf symbol as an icon of `size` points tinted with `color`; where the icon theme lacks the
// symbol, the style's nearest picture (or no icon).
QIcon symbolIcon(const QString& name, const QColor& color, int size = 16);

// The one-point line between rows and above the button rows of the file panels.
QFrame* separatorLine(QWidget* parent);

} // namespace brevold
