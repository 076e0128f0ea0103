#pragma once

namespace brevold::dashboardmetrics {

// Fixed layout numbers of the Home page, in points, by density.
inline constexpr double kGap = 8;
inline constexpr double kControlRow = 24;
inline constexpr double kScrollerInset = 10;

inline double tileHeight(bool compact) { return compact ? 62 : 66; }
inline double gridCap(bool compact) { return compact ? 342 : 362; }
inline double emptyLabelTop(bool compact) { return compact ? 21.5 : 23.5; }

// Height the grid needs for `count` visible widgets; an empty board is one row high.
double contentHeight(int count, int columns, bool compact);
// Page height: the grid up to its cap, plus the control row.
double preferredHeight(int count, int columns, bool compact);

struct MaximumHeights {
    double comfortable;
    double compact;
};
inline constexpr MaximumHeights kMaximumHeights{386, 366};

} // namespace brevold::dashboardmetrics
