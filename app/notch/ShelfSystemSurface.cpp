/*
 * Reduces the platform's on-screen window list to the system windows that touch the notch band,
 * then judges what they mean for the shelf. collectSystemWindows runs first; classifySystemSurface
 * and systemWindowContains work on its result and keep no state of their own. Distances are
 * measured down from systemAnchor in display coordinates.
 */
#include "app/notch/ShelfSystemSurface.h"

#include <cmath>
#include <limits>

namespace brevold {

std::vector<ShelfSystemWindow> collectSystemWindows(const NotchBayGeometry& geometry, SystemWindowSource& source) {
    std::vector<ShelfSystemWindow> result;
    const double ax = geometry.systemAnchor.x();
    const double ay = geometry.systemAnchor.y();
    const double A = geometry.systemBandHeight;
    const double b = geometry.topGuideWidth;
    for (const auto& entry : source.onScreenWindows()) {
        if (!entry.bounds || !entry.layer)
            continue;
        const QRectF& r = *entry.bounds;
        const double alpha = entry.alpha.value_or(1.0);
        // A missing alpha counts as opaque; the negated comparison also drops a NaN.
        if (!(alpha > 0.04) || *entry.layer < 0)
            continue;
        if (!(r.width() >= 24 && r.width() < 900))
            continue;
        const double top = minY(r) - ay;
        if (!(top >= -12 && top <= A + 8))
            continue;
        if (!(minX(r) < ax + b / 2 && maxX(r) > ax - b / 2))
            continue;
        // The platform's lookup narrows the id to pid_t, so a larger value could name a different
        // process.
        if (!entry.ownerPID || *entry.ownerPID < std::numeric_limits<std::int32_t>::min() ||
            *entry.ownerPID > std::numeric_limits<std::int32_t>::max())
            continue;
        const auto app = source.application(*entry.ownerPID);
        if (!app || !app->isSystem || app->isRegular)
            continue;
        result.push_back(ShelfSystemWindow{r, *entry.layer, alpha, app->bundleIdentifier});
    }
    return result;
}

namespace {
bool inBand(const ShelfSystemWindow& w, double ax, double ay, double A) {
    const QRectF& r = w.bounds;
    const double top = minY(r) - ay;
    // Stricter than the collector: a window 30 wide is collected and can be hit by a point, but
    // does not affect the classification.
    return w.alpha > 0.04 && w.layer >= 0 && r.width() >= 64 && r.width() < 900 && top >= -12 && top <= A + 8 &&
           minX(r) < ax + 16 && maxX(r) > ax - 16;
}
} // namespace

ShelfSystemSurface classifySystemSurface(const NotchBayGeometry& geometry, const std::vector<ShelfSystemWindow>& windows) {
    const double ax = geometry.systemAnchor.x();
    const double ay = geometry.systemAnchor.y();
    const double A = geometry.systemBandHeight;
    bool sawIndicator = false;
    for (const auto& w : windows) {
        if (!inBand(w, ax, ay, A))
            continue;
        const QRectF& r = w.bounds;
        bool indicator = false;
        // With a band of 32, a centred control centre window may be 92 high; a taller one falls
        // through to the priority test.
        if (maxY(r) > ay + A && std::abs(midX(r) - ax) <= 8 && r.width() <= 420 && w.bundleIdentifier) {
            if (*w.bundleIdentifier == QLatin1String("com.apple.controlcenter") && r.height() <= A + 60)
                indicator = true;
            else if (*w.bundleIdentifier == QLatin1String("com.apple.OSDUIHelper") && r.height() <= A + 100)
                indicator = true;
        }
        if (indicator) {
            sawIndicator = true;
            // No early return, since a later window may still take priority.
            continue;
        }
        if (maxY(r) > ay + A + 8)
            return ShelfSystemSurface::priority;
    }
    return sawIndicator ? ShelfSystemSurface::indicator : ShelfSystemSurface::clear;
}

bool systemWindowContains(const NotchBayGeometry& geometry, const std::vector<ShelfSystemWindow>& windows, QPointF p) {
    const double ax = geometry.systemAnchor.x();
    const double ay = geometry.systemAnchor.y();
    // Moves the hover frame's centre onto the anchor and flips y: a point 10 below screenTop lands
    // at ay + 10.
    const QPointF d(p.x() + ax - midX(geometry.hoverFrame), ay + geometry.screenTop - p.y());
    for (const auto& w : windows) {
        if (minY(w.bounds) <= ay + geometry.systemBandHeight && rectContains(w.bounds, d))
            return true;
    }
    return false;
}

} // namespace brevold
