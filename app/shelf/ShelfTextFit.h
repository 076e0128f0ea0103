#pragma once

// Whether a widget that shows a text shows it whole. The app's trace reports the texts that do
// not, and the tests of the panels check their texts with the same rule.

#include <QString>

class QWidget;

namespace brevold {

struct ShelfTextFit {
    QString text;  // the text the widget shows; empty when it shows none this rule looks at
    // Why it is not shown whole, empty when it is: "cut" (cut short, or with ink outside its
    // frame, or crossing the frame of the view holding it or touching its border), "lines" (wrapped lines taller than the label), "width" (a line wider than the
    // label), "squeezed" (a button narrower than its title).
    QString why;
};

// Labels (the shelf's own and Qt's plain-text ones), the usage page's amounts, and the buttons
// the style draws; any other widget gives an empty text.
ShelfTextFit shelfTextFit(const QWidget* widget);

} // namespace brevold
