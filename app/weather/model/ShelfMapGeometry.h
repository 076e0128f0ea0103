#pragma once

#include <QPointF>
#include <QSizeF>

#include <cstdint>
#include <optional>

namespace brevold {

struct ShelfMapCoordinate {
    double latitude = 0;
    double longitude = 0;
    bool operator==(const ShelfMapCoordinate&) const = default;
};

// A region as a centre and spans in degrees.
struct ShelfMapRegion {
    ShelfMapCoordinate center;
    double latitudeDelta = 0;
    double longitudeDelta = 0;
    bool operator==(const ShelfMapRegion&) const = default;
};

// One raster tile of the XYZ scheme.
struct ShelfMapTileKey {
    int z = 0;
    std::int64_t x = 0;
    std::int64_t y = 0;
    bool operator==(const ShelfMapTileKey&) const = default;
    bool operator<(const ShelfMapTileKey& other) const {
        return z != other.z ? z < other.z : x != other.x ? x < other.x : y < other.y;
    }
};

// Web-Mercator arithmetic of 256-pixel tiles.
namespace ShelfMapGeometry {

inline constexpr double tileSize = 256;
inline constexpr double maximumLatitude = 85.0511287798066;
inline constexpr int minimumZoom = 1;
inline constexpr int maximumZoom = 19;

double worldSize(double zoom);
// World pixel of a coordinate at a zoom (x grows east from -180°, y grows south from the top).
QPointF project(const ShelfMapCoordinate& coordinate, double zoom);
ShelfMapCoordinate unproject(const QPointF& point, double zoom);
// The tile that holds a coordinate; x wraps across the antimeridian, latitudes are clamped.
ShelfMapTileKey tileFor(const ShelfMapCoordinate& coordinate, int z);
// A tile column folded into 0 ... 2^z − 1.
std::int64_t wrappedColumn(std::int64_t x, int z);

// Metres along the meridian per degree of latitude.
inline constexpr double metresPerDegreeLatitude = 111319.49079327357;
// A region centred on a coordinate spanning the given metres north-south and east-west.
ShelfMapRegion regionFromDistances(const ShelfMapCoordinate& center, double latitudinalMetres, double longitudinalMetres);
// The zoom at which a region just fits a view of the given size.
double zoomToFit(const ShelfMapRegion& region, QSizeF view);
// The region a view of the given size shows around a centre at a zoom.
ShelfMapRegion visibleRegion(const ShelfMapCoordinate& center, double zoom, QSizeF view);

} // namespace ShelfMapGeometry

} // namespace brevold
