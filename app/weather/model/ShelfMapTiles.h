#pragma once

#include "app/weather/model/ShelfMapGeometry.h"
#include "app/weather/model/ShelfWeatherAPI.h"

#include <QImage>
#include <QObject>

#include <functional>
#include <list>
#include <map>
#include <optional>
#include <set>

namespace brevold {

class Defaults;

// Raster map tiles from an XYZ URL template, kept in a memory LRU. One request per tile is in
// flight at a time; a failed tile is asked again only after a back-off that doubles from 1 s to
// 60 s. Main thread only.
class ShelfMapTiles : public QObject {
    Q_OBJECT
public:
    enum class State { idle, loading, loaded, failed };

    static inline const QString urlTemplateKey = QStringLiteral("mapTileURL");
    static inline const QString defaultURLTemplate = QStringLiteral("https://tile.openstreetmap.org/{z}/{x}/{y}.png");
    static inline const QString attributionKey = QStringLiteral("mapAttribution");
    static inline const QString defaultAttribution = QStringLiteral("© OpenStreetMap contributors");
    static constexpr std::size_t defaultCapacity = 256;

    // `now` is a monotonic clock in seconds.
    ShelfMapTiles(ShelfHttpGet get, QString urlTemplate, std::function<double()> now, std::size_t capacity = defaultCapacity,
                  QObject* parent = nullptr);
    ~ShelfMapTiles() override;

    // The template of the defaults, when it is https (or http to a loopback address) and names
    // {z}, {x} and {y}; else the built-in one.
    static QString urlTemplate(const Defaults& defaults);
    static QString attribution(const Defaults& defaults);
    // The URL of a tile; none for a template that makes no usable URL.
    static std::optional<QUrl> tileURL(const QString& urlTemplate, const ShelfMapTileKey& key);
    // A tile answer's body as an image: none when it is no picture or is larger than a tile.
    // Safe on any thread.
    static std::optional<QImage> decodeTile(const QByteArray& bytes);

    // The tile's image when it is loaded (and marks it recently used).
    const QImage* image(const ShelfMapTileKey& key);
    State state(const ShelfMapTileKey& key) const;
    // Starts loading a tile unless it is loaded, loading, or still backing off after a failure.
    void request(const ShelfMapTileKey& key);
    // Drops every request in flight (their answers are ignored).
    void cancelAll();
    // Drops the requests in flight for tiles not in `wanted` (a newer view no longer shows them).
    void cancelExcept(const std::set<ShelfMapTileKey>& wanted);

    int requestsStarted() const { return m_requestsStarted; }
    std::size_t cachedCount() const { return m_lru.size(); }

signals:
    // A tile finished loading or failed.
    void tileChanged(const brevold::ShelfMapTileKey& key);

private:
    struct Failure {
        int count = 0;
        double retryAt = 0;
    };
    void finish(const ShelfMapTileKey& key, std::optional<QImage> image);

    ShelfHttpGet m_get;
    QString m_template;
    std::function<double()> m_now;
    std::size_t m_capacity;
    std::list<std::pair<ShelfMapTileKey, QImage>> m_lru; // most recent first
    std::map<ShelfMapTileKey, std::list<std::pair<ShelfMapTileKey, QImage>>::iterator> m_index;
    std::map<ShelfMapTileKey, ShelfCancel> m_inFlight;
    std::map<ShelfMapTileKey, Failure> m_failures;
    int m_requestsStarted = 0;
};

} // namespace brevold
