#pragma once

// The shelf's size for each page and density, and the largest size the shelf panel must hold.
// Sizes are in points.

#include "app/core/NotchShelfState.h"
#include "app/core/ShelfVocabulary.h"

#include <QSizeF>

namespace brevold {

struct ShelfDensityMetrics {
    double baseWidth;     // 380 / 350
    double topInset;      // 52 / 49: the tab row with its margins
    double bottomInset;   // 16 / 12
    double sideInset;     // 21 / 17
    double tabRowTop;     // 13 / 10
    double filesHeight;   // 84 / 75: content height of the Files page
    double usageRowHeight;// 45 / 38
};

const ShelfDensityMetrics& shelfDensityMetrics(NotchShelfDensity density);

class ShelfSizeRule {
public:
    // The shelf's size for a state and a requested page (resolved with `effectivePage` first).
    static QSizeF size(const NotchShelfState& state, NotchShelfPage page);
    // `size` plus the feedback line's height when a message shows on a page other than Tools.
    static QSizeF targetSize(const NotchShelfState& state, NotchShelfPage page, bool hasMessage);
    // 480 x 608: the widest page and the tallest of the Tools and Home pages, with the feedback line.
    static QSizeF maximumSize();

    // Height of the AI usage page's rows: 38 with no provider, else count x row height + 25.
    static double usageContentHeight(NotchShelfDensity density, int count);
    // Content height of the Home page for a state (the dashboard's own rule).
    static double dashboardContentHeight(const NotchShelfState& state);
    // Content height of the Tools page: its grid (33 with no tools), 37 more with the tool finder,
    // plus the 24-pt footer.
    static double toolsContentHeight(const NotchShelfState& state);
    // The Tools page's tallest height: all 18 tools in three columns at the comfortable tile, 504.
    static double toolsMaximumHeight();
    // The page's content width for a state.
    static double contentWidth(const NotchShelfState& state, NotchShelfPage resolvedPage);
};

} // namespace brevold
