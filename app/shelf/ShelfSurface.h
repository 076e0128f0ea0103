#pragma once

// The rounded surface shared by the shelf and the surfaces drawn inside the shelf panel, and the
// file-count text of the notch surfaces.

#include <QPainterPath>
#include <QRectF>
#include <QString>

#include <cstdint>

namespace brevold {

// Extra shelf height while a feedback line shows.
inline constexpr double kShelfFeedbackHeight = 36;

// Largest corner radius of a shelf surface.
inline constexpr double kShelfSurfaceCornerCap = 34;

// Outline of a shelf surface: a rectangle with continuous-curvature corners (not circular arcs)
// of radius min(min(width, height) / 2, 34). An empty rectangle gives an empty path.
QPainterPath shelfSurfacePath(const QRectF& rect);

// "파일 1개" for one file; otherwise "파일 %@개" with the count written as an integer in the app's
// formatting locale. Both through the text lookup.
QString shelfFileCountText(std::int64_t count);

// An integer written for the app's formatting locale (grouping included).
QString shelfFormattedInteger(std::int64_t value);

} // namespace brevold
