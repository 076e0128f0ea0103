#include "app/shelf/ShelfSurface.h"

#include "core/text/Localization.h"

#include <QLocale>

#include <algorithm>

namespace brevold {

QPainterPath shelfSurfacePath(const QRectF& rect) {
    QPainterPath path;
    const QRectF r = rect.normalized();
    if (r.isEmpty()) return path;
    const double w = r.width();
    const double h = r.height();
    const double radius = std::min(std::min(w, h) / 2, kShelfSurfaceCornerCap);
    if (radius <= 0) {
        path.addRect(r);
        return path;
    }
    // A continuous corner starts further along each edge than a circular one (about 1.28 r) and
    // bends more gently; its extent is capped at half the shorter side so that corners never
    // overlap. Each corner is two cubic segments meeting on the diagonal with a common tangent.
    const double extent = std::min(radius * 1.28, std::min(w, h) / 2);
    const double nearDistance = extent * 0.45;
    const double farDistance = extent * 0.78;
    auto corner = [&](QPointF c, QPointF in, QPointF out) {
        path.cubicTo(c + in * farDistance, c + in * nearDistance, c + (in + out) * (nearDistance / 2));
        path.cubicTo(c + out * nearDistance, c + out * farDistance, c + out * extent);
    };
    const double left = r.left(), right = r.right(), top = r.top(), bottom = r.bottom();
    path.moveTo(left + extent, top);
    path.lineTo(right - extent, top);
    corner({right, top}, {-1, 0}, {0, 1});
    path.lineTo(right, bottom - extent);
    corner({right, bottom}, {0, -1}, {-1, 0});
    path.lineTo(left + extent, bottom);
    corner({left, bottom}, {1, 0}, {0, -1});
    path.lineTo(left, top + extent);
    corner({left, top}, {0, 1}, {1, 0});
    path.closeSubpath();
    return path;
}

QString shelfFormattedInteger(std::int64_t value) {
    const QLocale locale(BVLanguage::current().formattingLocale());
    return locale.toString(static_cast<qlonglong>(value));
}

QString shelfFileCountText(std::int64_t count) {
    if (count == 1) return localized(QStringLiteral("파일 1개"));
    return localizedFormat(QStringLiteral("파일 %@개"), {shelfFormattedInteger(count)});
}

} // namespace brevold
