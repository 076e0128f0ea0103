/*
 * Converts between coordinates, world pixels and tiles in Web Mercator, and between map regions
 * and zooms. Most of it rests on worldSize, the edge in pixels of the square world at a zoom;
 * project and unproject are inverses inside the latitude limit. The functions keep no state, and
 * longitudes are wrapped only as tile columns.
 */
#include "app/weather/model/ShelfMapGeometry.h"

#include <algorithm>
#include <cmath>

namespace brevold::ShelfMapGeometry {

// Fractional zooms work too; the size is 256 at zoom 0 and 2048 at zoom 3.
double worldSize(double zoom) { return tileSize * std::exp2(zoom); }

QPointF project(const ShelfMapCoordinate& coordinate, double zoom) {
    const double size = worldSize(zoom);
    // Without the limit the logarithm below grows without bound towards the poles; at the limit y
    // reaches the world's edge, 0 or size.
    const double latitude = std::clamp(coordinate.latitude, -maximumLatitude, maximumLatitude);
    const double phi = latitude * M_PI / 180.0;
    const double x = (coordinate.longitude + 180.0) / 360.0 * size;
    const double y = (1.0 - std::log(std::tan(phi) + 1.0 / std::cos(phi)) / M_PI) / 2.0 * size;
    return {x, y};
}

ShelfMapCoordinate unproject(const QPointF& point, double zoom) {
    const double size = worldSize(zoom);
    const double longitude = point.x() / size * 360.0 - 180.0;
    const double n = M_PI * (1.0 - 2.0 * point.y() / size);
    const double latitude = std::atan(std::sinh(n)) * 180.0 / M_PI;
    return {std::clamp(latitude, -maximumLatitude, maximumLatitude), longitude};
}

std::int64_t wrappedColumn(std::int64_t x, int z) {
    const std::int64_t count = std::int64_t(1) << z;
    // C++ % keeps the sign, hence the added count: column -1 at z 2 gives -1, then 3.
    return ((x % count) + count) % count;
}

ShelfMapTileKey tileFor(const ShelfMapCoordinate& coordinate, int z) {
    const QPointF point = project(coordinate, z);
    const std::int64_t count = std::int64_t(1) << z;
    const auto x = static_cast<std::int64_t>(std::floor(point.x() / tileSize));
    // At the southern limit the row can come out as count, one past the last.
    const auto y = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::floor(point.y() / tileSize)), 0, count - 1);
    return {z, wrappedColumn(x, z), y};
}

ShelfMapRegion regionFromDistances(const ShelfMapCoordinate& center, double latitudinalMetres, double longitudinalMetres) {
    // The floor keeps the division finite at the poles. At latitude 60, 111319.49 m is 1 degree
    // north-south but 2 east-west.
    const double cosine = std::max(1e-6, std::cos(center.latitude * M_PI / 180.0));
    return {center, latitudinalMetres / metresPerDegreeLatitude, longitudinalMetres / (metresPerDegreeLatitude * cosine)};
}

double zoomToFit(const ShelfMapRegion& region, QSizeF view) {
    if (view.width() <= 0 || view.height() <= 0 || region.longitudeDelta <= 0 || region.latitudeDelta <= 0)
        return minimumZoom;
    // Horizontal: degrees of longitude are linear in x.
    const double zx = std::log2(view.width() * 360.0 / (tileSize * region.longitudeDelta));
    // Vertical: compare the projected height of the span at zoom 0.
    const ShelfMapCoordinate north{region.center.latitude + region.latitudeDelta / 2, region.center.longitude};
    const ShelfMapCoordinate south{region.center.latitude - region.latitudeDelta / 2, region.center.longitude};
    const double span0 = project(south, 0).y() - project(north, 0).y();
    // Two edges beyond the same latitude limit project to one y, which leaves the width alone to
    // decide.
    const double zy = span0 > 0 ? std::log2(view.height() / span0) : zx;
    // The smaller zoom keeps both spans in view. For the width, 512 pixels over 90 degrees give
    // log2(8) = 3.
    return std::clamp(std::min(zx, zy), double(minimumZoom), double(maximumZoom));
}

ShelfMapRegion visibleRegion(const ShelfMapCoordinate& center, double zoom, QSizeF view) {
    const QPointF middle = project(center, zoom);
    const ShelfMapCoordinate northWest = unproject(middle - QPointF(view.width() / 2, view.height() / 2), zoom);
    const ShelfMapCoordinate southEast = unproject(middle + QPointF(view.width() / 2, view.height() / 2), zoom);
    return {center, northWest.latitude - southEast.latitude, view.width() / worldSize(zoom) * 360.0};
}

} // namespace brevold::ShelfMapGeometry
