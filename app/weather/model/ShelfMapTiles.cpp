/*
 * Fetches raster map tiles over the supplied transport and keeps decoded images in a bounded
 * least-recently-used cache. A requested tile sits in the in-flight map until its answer reaches
 * finish, which stores the image or records a failure with a retry time, then emits tileChanged.
 * The answer is decoded without touching the object; only the function handed back to the
 * transport changes its state. The index holds iterators into the cache list, so the two must
 * change together.
 */
#include "app/weather/model/ShelfMapTiles.h"

#include "platform/defaults/Defaults.h"
#include "platform/imageio/ImageFileCheck.h"

#include <QBuffer>
#include <QImageReader>
#include <QPointer>

#include <cmath>
#include <vector>

namespace brevold {

namespace {

// Tiles are small pictures: anything larger than this is not a tile.
constexpr int kLargestTileSide = 1024;

} // namespace

std::optional<QImage> ShelfMapTiles::decodeTile(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    if (!ImageFileCheck::declaredSizesFit(buffer))
        return std::nullopt;
    QImageReader reader(&buffer);
    reader.setAllocationLimit(8);
    // The size is checked before read() decodes any pixels. A format that can't tell its size
    // beforehand gives an invalid one and is refused as well.
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > kLargestTileSide || size.height() > kLargestTileSide)
        return std::nullopt;
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

ShelfMapTiles::ShelfMapTiles(ShelfHttpGet get, QString urlTemplate, std::function<double()> now, std::size_t capacity,
                             QObject* parent)
    : QObject(parent), m_get(std::move(get)), m_template(std::move(urlTemplate)), m_now(std::move(now)),
      m_capacity(std::max<std::size_t>(capacity, 1)) {}

ShelfMapTiles::~ShelfMapTiles() { cancelAll(); }

std::optional<QUrl> ShelfMapTiles::tileURL(const QString& urlTemplate, const ShelfMapTileKey& key) {
    QString text = urlTemplate;
    text.replace(QStringLiteral("{z}"), QString::number(key.z));
    text.replace(QStringLiteral("{x}"), QString::number(key.x));
    text.replace(QStringLiteral("{y}"), QString::number(key.y));
    // Used only as a gate on scheme, host and user info; the URL it returns is discarded.
    const auto url = ShelfWeatherAPI::endpoint(text);
    if (!url)
        return std::nullopt;
    // `endpoint` drops the query: keep the template's own.
    QUrl full(text, QUrl::StrictMode);
    return full.isValid() ? std::optional(full) : std::nullopt;
}

QString ShelfMapTiles::urlTemplate(const Defaults& defaults) {
    const auto stored = defaults.stringValue(urlTemplateKey);
    // A sample tile is tried too, since a template can hold all three placeholders and still make
    // no usable URL.
    if (stored && stored->contains(QLatin1String("{z}")) && stored->contains(QLatin1String("{x}")) &&
        stored->contains(QLatin1String("{y}")) && tileURL(*stored, {1, 0, 0}))
        return *stored;
    return defaultURLTemplate;
}

QString ShelfMapTiles::attribution(const Defaults& defaults) {
    const auto stored = defaults.stringValue(attributionKey);
    return stored && !stored->trimmed().isEmpty() ? *stored : defaultAttribution;
}

const QImage* ShelfMapTiles::image(const ShelfMapTileKey& key) {
    const auto found = m_index.find(key);
    if (found == m_index.end())
        return nullptr;
    // Moving the node to the front with splice leaves its iterator valid, so the index needs no
    // update.
    m_lru.splice(m_lru.begin(), m_lru, found->second);
    // The pointer reaches into the cache, so it holds only until the tile is evicted by a later
    // finish.
    return &found->second->second;
}

// The order matters: a failure record stays while its tile is retried, so loading must be tested
// before failed.
ShelfMapTiles::State ShelfMapTiles::state(const ShelfMapTileKey& key) const {
    if (m_index.contains(key))
        return State::loaded;
    if (m_inFlight.contains(key))
        return State::loading;
    if (m_failures.contains(key))
        return State::failed;
    return State::idle;
}

void ShelfMapTiles::request(const ShelfMapTileKey& key) {
    if (m_index.contains(key) || m_inFlight.contains(key))
        return;
    if (const auto failure = m_failures.find(key); failure != m_failures.end() && m_now() < failure->second.retryAt)
        return;
    const auto url = tileURL(m_template, key);
    if (!url) {
        // Goes through the failure path, so an unusable URL also backs off and listeners are told.
        finish(key, std::nullopt);
        return;
    }
    ++m_requestsStarted;
    QPointer<ShelfMapTiles> weak(this);
    // Marked in flight before the call: a transport may answer inside it.
    m_inFlight[key] = [] {};
    ShelfCancel cancel = m_get(*url, [weak, key](ShelfHttpResult result) -> std::function<void()> {
        std::optional<QImage> image;
        if (const auto* answer = std::get_if<ShelfHttpAnswer>(&result); answer && answer->status >= 200 && answer->status <= 299)
            image = decodeTile(answer->body);
        return [weak, key, image = std::move(image)] {
            // An answer counts only while its key is in flight, which is how a cancelled request
            // is ignored even when its answer was already on the way.
            if (weak && weak->m_inFlight.contains(key))
                weak->finish(key, image);
        };
    });
    // If the transport already answered inside the call, finish has removed the entry; storing the
    // cancel function then would leave the tile loading forever.
    if (const auto found = m_inFlight.find(key); found != m_inFlight.end())
        found->second = std::move(cancel);
}

void ShelfMapTiles::finish(const ShelfMapTileKey& key, std::optional<QImage> image) {
    m_inFlight.erase(key);
    if (image) {
        m_failures.erase(key);
        m_lru.emplace_front(key, std::move(*image));
        m_index[key] = m_lru.begin();
        // The capacity is at least 1, so the tile just put in front is not evicted here.
        while (m_lru.size() > m_capacity) {
            m_index.erase(m_lru.back().first);
            m_lru.pop_back();
        }
    } else {
        Failure& failure = m_failures[key];
        // Failures 1 to 7 wait 1, 2, 4, 8, 16, 32 and 60 seconds; the seventh would be 64 but is
        // cut to 60. Capping the count keeps the power small however often a tile fails.
        failure.count = std::min(failure.count + 1, 7);
        failure.retryAt = m_now() + std::min(60.0, std::exp2(failure.count - 1));
    }
    emit tileChanged(key);
}

void ShelfMapTiles::cancelAll() {
    // The map is emptied before any cancel function runs, so an answer delivered during cancelling
    // finds no entry and is dropped.
    auto inFlight = std::move(m_inFlight);
    m_inFlight.clear();
    for (auto& [key, cancel] : inFlight)
        if (cancel)
            cancel();
}

void ShelfMapTiles::cancelExcept(const std::set<ShelfMapTileKey>& wanted) {
    std::vector<ShelfCancel> dropped;
    for (auto it = m_inFlight.begin(); it != m_inFlight.end();) {
        if (wanted.count(it->first)) {
            ++it;
            continue;
        }
        // Cancel functions are collected first and called after the loop, because one that
        // re-enters this object could change the map being walked.
        dropped.push_back(std::move(it->second));
        it = m_inFlight.erase(it);
    }
    for (auto& cancel : dropped)
        if (cancel)
            cancel();
}

} // namespace brevold
