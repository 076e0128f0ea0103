/*
 * Computes the Home page's heights from its widget count, columns and density.
 */
#include "app/core/widgets/DashboardMetrics.h"

#include "app/core/widgets/ShelfBoardGrid.h"

#include <algorithm>

namespace brevold::dashboardmetrics {

double contentHeight(int count, int columns, bool compact) {
    return ShelfBoardGrid::contentHeight(count, columns, tileHeight(compact), kGap);
}

// A comfortable grid 500 high is cut to 362, giving 362 + 24 = 386.
double preferredHeight(int count, int columns, bool compact) {
    return std::min(contentHeight(count, columns, compact), gridCap(compact)) + kControlRow;
}

} // namespace brevold::dashboardmetrics
