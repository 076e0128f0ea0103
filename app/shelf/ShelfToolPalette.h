#pragma once

class QWidget;

namespace brevold {

// The colours of a tool view follow the shelf appearance in effect where the tool is shown.
// `tintShelfText` marks a widget whose text is the label colour at a fraction; `applyShelfPalette`
// gives the root the appearance's palette and re-tints every marked widget below it. The tools
// apply it whenever they are shown, so a tool moved into the shelf takes the shelf's colours.
void tintShelfText(QWidget* widget, double alpha);
void applyShelfPalette(QWidget* root);

} // namespace brevold
