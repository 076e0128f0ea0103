#pragma once

#include <QColor>
#include <QPalette>

class QWidget;

namespace brevold {

enum class ShelfAppearance;

// The colours of a tool view follow the shelf appearance in effect where the tool is shown.
// `tintShelfText` marks a widget whose text is the label colour at a fraction; `applyShelfPalette`
// gives the root the appearance's palette and re-tints every marked widget below it. The tools
// apply it whenever they are shown, so a tool moved into the shelf takes the shelf's colours.
void tintShelfText(QWidget* widget, double alpha);
void applyShelfPalette(QWidget* root);

// The one palette of the toolkit's own widgets (push and tool buttons, pop-up pickers, fields,
// progress bars) shown on the shelf, in every colour group: text in the label colour on buttons a
// step off the surface, and disabled text that still reads, at 3:1 at least, against the buttons
// and against every surface the shelf draws in that appearance. Roles it does not name come from
// `base`.
QPalette shelfToolkitPalette(ShelfAppearance appearance, const QPalette& base);

// The opaque colours that palette fills toolkit buttons with and draws their disabled text in.
QColor shelfToolkitButtonColor(ShelfAppearance appearance);
QColor shelfToolkitDisabledTextColor(ShelfAppearance appearance);

} // namespace brevold
