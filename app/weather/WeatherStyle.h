#pragma once

class QWidget;

namespace brevold {

// Marks a label (or any widget) to be drawn in the secondary label colour.
QWidget* markSecondary(QWidget* widget);
// Gives a tool view the text and field colours of the shelf appearance it is shown in (the shelf
// panel sets its appearance, not a palette); secondary widgets get the secondary colour.
void applyShelfPalette(QWidget* root);

} // namespace brevold
