#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace brevold {

class Defaults;

// Geometry of the notch works in global screen points with the origin at the bottom-left of the
// primary screen and y growing upwards; only window-server bounds and `systemAnchor` use display
// coordinates (origin top-left, y downwards). A QRectF here is {x = minX, y = minY, w, h}.
inline double minX(const QRectF& r) { return r.x(); }
inline double maxX(const QRectF& r) { return r.x() + r.width(); }
inline double minY(const QRectF& r) { return r.y(); }
inline double maxY(const QRectF& r) { return r.y() + r.height(); }
inline double midX(const QRectF& r) { return r.x() + r.width() / 2; }
inline double midY(const QRectF& r) { return r.y() + r.height() / 2; }
// minX <= x < maxX and minY <= y < maxY.
bool rectContains(const QRectF& r, QPointF p);
// The rectangle grown by dx on the left and right and dy at the bottom and top.
QRectF insetRect(const QRectF& r, double dx, double dy);
// The common part of two rectangles; the null rectangle when they do not overlap.
QRectF intersectRects(const QRectF& a, const QRectF& b);
bool rectsIntersect(const QRectF& a, const QRectF& b);

// Which trigger opens the shelf by hover.
class ShelfHoverPlacement {
public:
    enum class Case { notch, wideRivoze, belowMenuBar, manual };
    using enum Case;

    constexpr ShelfHoverPlacement(Case value) : m_case(value) {}
    constexpr operator Case() const { return m_case; }

    static const QString defaultsKey; // "shelfHoverPlacement"
    static const std::vector<ShelfHoverPlacement>& allCases();
    static std::optional<ShelfHoverPlacement> fromRawValue(const QString& rawValue);
    // The stored placement; a missing key or an unknown text reads as `notch`.
    static ShelfHoverPlacement stored(const Defaults& defaults);
    QString rawValue() const;

private:
    Case m_case;
};

// One screen as the notch geometry needs it (y-up points; `displayBounds` in display
// coordinates). Auxiliary top areas exist only on screens with a camera housing.
struct NotchScreen {
    QRectF frame;
    QRectF visibleFrame;
    std::optional<std::uint32_t> displayNumber;
    bool builtIn = false;
    std::optional<QRectF> auxiliaryTopLeftArea;
    std::optional<QRectF> auxiliaryTopRightArea;
    double safeAreaTopInset = 0;
    QRectF displayBounds;
};

// What the system reports about its screens, in its order.
struct NotchScreenSnapshot {
    std::vector<NotchScreen> screens;
    double statusBarThickness = 0;
    std::uint32_t mainDisplayID = 0;
    QRectF mainDisplayBounds;
};

struct NotchBayGeometry {
    QRectF hoverFrame;
    QRectF notchApproachFrame;
    QRectF approachFrame;
    QRectF dropFrame;
    double topGuideWidth = 0;
    double shelfTop = 0;
    double screenTop = 0;
    bool hasPhysicalRivoze = false;
    QRectF visibleFrame;
    std::uint32_t displayID = 0;
    QPointF systemAnchor;
    double systemBandHeight = 0;

    bool operator==(const NotchBayGeometry&) const = default;

    // The geometry of the built-in screen (else the first one); none without screens.
    static std::optional<NotchBayGeometry> measure(const NotchScreenSnapshot& snapshot);
    // The geometry of this machine's screens now.
    static std::optional<NotchBayGeometry> current();

    bool triggerContains(QPointF p, ShelfHoverPlacement placement, bool expanded) const;
    bool isInPhysicalRivoze(QPointF p) const;
    QRectF shelfFrame(QSizeF size, bool showsFeedback) const;
    std::optional<QSizeF> clampedInlineSize(QSizeF size) const;
    bool fitsVisibleFrame(const QRectF& r) const;
    // The most height a shelf may take on this screen, feedback line included: from its top down
    // to 8 pt above the visible area's bottom. None where that leaves less than the shortest page
    // (the Files page, 152): such a screen gets no shelf at all rather than a useless sliver.
    std::optional<double> shelfHeightLimit() const;
    // A shelf size cut to that height (with the feedback line when it shows): on a short screen a
    // tall page opens at the height the screen has, and its content scrolls.
    QSizeF cappedShelfSize(QSizeF size, bool showsFeedback) const;
    bool interactionRegionContains(QPointF p, QSizeF shelfSize, bool showsFeedback) const;
};

} // namespace brevold
