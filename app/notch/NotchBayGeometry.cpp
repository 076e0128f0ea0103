/*
 * Turns a snapshot of the screens into the fixed rectangles the notch works with, then answers
 * pointer and size questions from them. `measure` picks one screen, derives a centre line and a
 * top band height, and builds the other frames from those two values. The hit tests and shelf
 * sizing read the stored frames without changing them, so a new screen layout needs a new
 * `measure`. The stored hover placement only selects which of these frames count as a trigger.
 */
#include "app/notch/NotchBayGeometry.h"

#include "app/shelf/ShelfSurface.h"
#include "platform/defaults/Defaults.h"

#include <algorithm>
#include <cmath>

namespace brevold {

// Leaving out the upper edges gives a point on the border of two adjoining rectangles to just one
// of them, and an empty rectangle contains nothing.
bool rectContains(const QRectF& r, QPointF p) {
    return p.x() >= minX(r) && p.x() < maxX(r) && p.y() >= minY(r) && p.y() < maxY(r);
}

QRectF insetRect(const QRectF& r, double dx, double dy) {
    return QRectF(r.x() - dx, r.y() - dy, r.width() + 2 * dx, r.height() + 2 * dy);
}

QRectF intersectRects(const QRectF& a, const QRectF& b) {
    const double x0 = std::max(minX(a), minX(b));
    const double x1 = std::min(maxX(a), maxX(b));
    const double y0 = std::max(minY(a), minY(b));
    const double y1 = std::min(maxY(a), maxY(b));
    // Rectangles that merely touch count as apart. `rectsIntersect` relies on this: a real overlap
    // has positive width and height, so it is never null.
    if (x1 <= x0 || y1 <= y0)
        return QRectF();
    return QRectF(x0, y0, x1 - x0, y1 - y0);
}

bool rectsIntersect(const QRectF& a, const QRectF& b) {
    return !intersectRects(a, b).isNull();
}

// MARK: - ShelfHoverPlacement

const QString ShelfHoverPlacement::defaultsKey = QStringLiteral("shelfHoverPlacement");

const std::vector<ShelfHoverPlacement>& ShelfHoverPlacement::allCases() {
    static const std::vector<ShelfHoverPlacement> cases{notch, wideRivoze, belowMenuBar, manual};
    return cases;
}

QString ShelfHoverPlacement::rawValue() const {
    switch (m_case) {
    case notch: return QStringLiteral("notch");
    case wideRivoze: return QStringLiteral("wideRivoze");
    case belowMenuBar: return QStringLiteral("belowMenuBar");
    case manual: return QStringLiteral("manual");
    }
    return QStringLiteral("notch");
}

std::optional<ShelfHoverPlacement> ShelfHoverPlacement::fromRawValue(const QString& rawValue) {
    for (const auto placement : allCases())
        if (placement.rawValue() == rawValue)
            return placement;
    return std::nullopt;
}

// Both fallbacks end at `notch`, so callers need no error path.
ShelfHoverPlacement ShelfHoverPlacement::stored(const Defaults& defaults) {
    const auto text = defaults.stringValue(defaultsKey);
    if (!text)
        return notch;
    return fromRawValue(*text).value_or(notch);
}

// MARK: - Measuring

std::optional<NotchBayGeometry> NotchBayGeometry::measure(const NotchScreenSnapshot& snapshot) {
    if (snapshot.screens.empty())
        return std::nullopt;
    // The first screen stands in unless a built-in one with a display number turns up.
    const NotchScreen* screen = &snapshot.screens.front();
    for (const auto& candidate : snapshot.screens) {
        if (candidate.displayNumber && candidate.builtIn) {
            screen = &candidate;
            break;
        }
    }

    const QRectF F = screen->frame;
    const double E = maxY(F);

    NotchBayGeometry g;
    // Without a camera housing the bay is 54 wide and centred on the screen.
    double b = 54;
    double cx = midX(F);
    const auto& L = screen->auxiliaryTopLeftArea;
    const auto& R = screen->auxiliaryTopRightArea;
    g.hasPhysicalRivoze = L && R && maxX(*L) < minX(*R);
    if (g.hasPhysicalRivoze) {
        // The housing is the gap between the two areas: left ending at 650 and right starting at
        // 850 give a width of 200 centred on 750.
        b = minX(*R) - maxX(*L);
        cx = (maxX(*L) + minX(*R)) / 2;
    }

    const double S = screen->safeAreaTopInset;
    const double M = snapshot.statusBarThickness;
    const double A = std::max(S, M);

    QRectF D = screen->displayBounds;
    // Without a display number, both the ID and the bounds come from the main display, so the two
    // stay a matching pair.
    g.displayID = screen->displayNumber.value_or(snapshot.mainDisplayID);
    if (!screen->displayNumber)
        D = snapshot.mainDisplayBounds;

    // Reaches from 6 below the band to 1 above the screen, since `rectContains` leaves out the
    // upper edge. With E = 900 and A = 24 it spans 870 to 901, so a pointer at 900 still counts.
    g.notchApproachFrame = QRectF(cx - b / 2, E - A - 6, b, A + 7);
    if (g.hasPhysicalRivoze) {
        const double T = S > 0 ? S : A;
        g.hoverFrame = QRectF(cx - b / 2, E - T, b, T);
    } else {
        // Here b is still 54, so i is 6 and the hover frame is 42 wide, narrower than the approach
        // frame around it.
        const double i = std::min(std::floor(b / 8), 8.0);
        g.hoverFrame = QRectF(minX(g.notchApproachFrame) + i, minY(g.notchApproachFrame) + 4, b - 2 * i,
                              g.notchApproachFrame.height() - 4);
    }
    const double J = E - A - 8;
    g.shelfTop = J;
    // Runs from 90 below the shelf top up to the screen top. With E = 900 and A = 24, J is 868 and
    // the frame spans 778 to 900.
    g.dropFrame = QRectF(cx - 156, J - 90, 312, E - J + 90);
    // Clipping to the screen cuts off the growth at the top, so the added reach is downwards and
    // sideways.
    g.approachFrame = intersectRects(insetRect(g.dropFrame, 46, 38), F);
    g.topGuideWidth = b;
    g.screenTop = E;
    g.visibleFrame = screen->visibleFrame;
    // Shifts the centre by the offset between the two coordinate systems. As y grows downwards
    // there, `minY(D)` is the top edge.
    g.systemAnchor = QPointF(cx + minX(D) - minX(F), minY(D));
    g.systemBandHeight = A;
    return g;
}

// MARK: - Trigger tests

bool NotchBayGeometry::triggerContains(QPointF p, ShelfHoverPlacement placement, bool expanded) const {
    if (placement == ShelfHoverPlacement::manual)
        return false;
    bool inside = false;
    if (hasPhysicalRivoze) {
        QRectF target = hoverFrame;
        if (placement == ShelfHoverPlacement::wideRivoze) {
            // Widens a housing narrower than 117 evenly: a width of 100 gains 8.5 on each side,
            // and a width of 130 stays as it is.
            const double grow = std::max(117 - hoverFrame.width(), 0.0) / 2;
            target = insetRect(target, grow, 0);
        }
        // The edge rule is flipped vertically against `rectContains`: this hover frame ends
        // exactly at the screen top, and a pointer pushed against that edge must count.
        inside = p.x() >= minX(target) && p.x() < maxX(target) && p.y() > minY(target) && p.y() <= maxY(target);
    } else {
        inside = rectContains(hoverFrame, p);
    }
    // Once expanded, the larger approach frame also counts, so a small move off the hover frame
    // does not end the trigger.
    if (!inside && expanded)
        inside = rectContains(notchApproachFrame, p);
    if (placement == ShelfHoverPlacement::belowMenuBar && !inside) {
        // A strip around the shelf top, larger when expanded. With `shelfTop` at 868 it covers 862
        // to 874 closed and 858 to 876 expanded.
        const QRectF strip = expanded ? QRectF(midX(hoverFrame) - 55, shelfTop - 10, 110, 18)
                                      : QRectF(midX(hoverFrame) - 47, shelfTop - 6, 94, 12);
        inside = rectContains(strip, p);
    }
    return inside;
}

bool NotchBayGeometry::isInPhysicalRivoze(QPointF p) const {
    if (!hasPhysicalRivoze)
        return false;
    return p.x() >= minX(hoverFrame) && p.x() < maxX(hoverFrame) && p.y() > minY(hoverFrame) &&
           p.y() <= maxY(hoverFrame);
}

// The shelf hangs from `shelfTop`, so the feedback line extends it downwards and the top edge
// stays put.
QRectF NotchBayGeometry::shelfFrame(QSizeF size, bool showsFeedback) const {
    const double h = size.height() + (showsFeedback ? kShelfFeedbackHeight : 0);
    return QRectF(midX(dropFrame) - size.width() / 2, shelfTop - h, size.width(), h);
}

std::optional<QSizeF> NotchBayGeometry::clampedInlineSize(QSizeF size) const {
    const double w = size.width();
    const double h = size.height();
    // Sizes that are not finite or are under 180 by 96 are refused, not enlarged.
    if (!std::isfinite(w) || !std::isfinite(h) || w < 180 || h < 96)
        return std::nullopt;
    const double cx = midX(dropFrame);
    // The shelf stays centred, so the nearer side sets the limit. A visible area from 0 to 1440
    // with the centre at 750 allows 2 * 690 - 16 = 1364.
    const double availableWidth =
        std::max(2 * std::min(maxX(visibleFrame) - cx, cx - minX(visibleFrame)) - 16, 0.0);
    const double availableHeight = std::max(shelfTop - minY(visibleFrame) - 8, 0.0);
    const double w2 = std::min(availableWidth, w);
    const double h2 = std::min(availableHeight, h);
    if (w2 >= 180 && h2 >= 96)
        return QSizeF(w2, h2);
    return std::nullopt;
}

bool NotchBayGeometry::fitsVisibleFrame(const QRectF& r) const {
    return minY(r) >= minY(visibleFrame) && minX(r) >= minX(visibleFrame) && maxX(r) <= maxX(visibleFrame);
}

std::optional<double> NotchBayGeometry::shelfHeightLimit() const {
    constexpr double shortestPage = 152;
    const double room = shelfTop - minY(visibleFrame) - 8;
    // A room of exactly 152 is still enough.
    if (!std::isfinite(room) || room < shortestPage)
        return std::nullopt;
    return room;
}

QSizeF NotchBayGeometry::cappedShelfSize(QSizeF size, bool showsFeedback) const {
    // Without a limit the size comes back uncut, so only `shelfHeightLimit` tells a caller that no
    // shelf fits.
    const std::optional<double> limit = shelfHeightLimit();
    if (!limit)
        return size;
    const double line = showsFeedback ? kShelfFeedbackHeight : 0;
    // The feedback line is taken off here because `shelfFrame` adds it again; the sum then stays
    // within the limit.
    return QSizeF(size.width(), std::min(size.height(), *limit - line));
}

bool NotchBayGeometry::interactionRegionContains(QPointF p, QSizeF shelfSize, bool showsFeedback) const {
    const QRectF R = shelfFrame(shelfSize, showsFeedback);
    const QRectF strip(minX(notchApproachFrame), maxY(R) - 10, notchApproachFrame.width(), 10);
    if (rectContains(notchApproachFrame, p) || rectContains(strip, p))
        return true;
    // The margin of 7 bridges the gap below the notch: with the shelf top at 868 it reaches 875,
    // while the approach frame starts at 870.
    return rectContains(insetRect(R, 8, 7), p);
}

} // namespace brevold
