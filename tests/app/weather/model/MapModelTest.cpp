/*
 * Checks the map model without a network: tile arithmetic, search rules, the search URL and its
 * answers, and the tile cache. Most tests feed plain values to static functions and compare the
 * results. The cache test instead passes ShelfMapTiles a fetch function that only records requests
 * and a clock that is a local variable, so answers, failures and waiting times happen exactly when
 * the test says. Tests whose expected texts are Korean run in the MapRules fixture, which fixes
 * the locale and the app language first.
 */
#include "app/weather/model/ShelfMapGeometry.h"
#include "app/weather/model/ShelfMapSearch.h"
#include "app/weather/model/ShelfMapTiles.h"

#include "core/text/BVLanguage.h"
#include "platform/defaults/Defaults.h"
#include "tests/app/core/CoreTestSupport.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace brevold {
namespace {

using namespace ShelfMapGeometry;

// At zoom z the world is 2^z columns by 2^z rows. For longitude 126.978 at zoom 10 the column is
// (126.978 + 180) / 360 * 1024 = 873.2, cut to 873. Rows count from the north, so the largest
// latitudes give row 0.
TEST(MapGeometry, SlippyTiles) {
    const struct {
        double latitude, longitude;
        int z;
        std::int64_t x, y;
    } cases[] = {
        {0, 0, 0, 0, 0},
        {37.5665, 126.978, 10, 873, 396},
        {85.0511, 0, 1, 1, 0},
        {-85.0511, 0, 1, 1, 1},
        {89.9, -10, 3, 3, 0},     // clamped to the top row
        {-89.9, -10, 3, 3, 7},    // and the bottom one
        {0, 180, 4, 0, 8},        // the antimeridian wraps to the first column
        {0, -180, 4, 0, 8},
        {0, 179.999, 4, 15, 8},
        {51.5074, -0.1278, 12, 2046, 1362},
    };
    for (const auto& c : cases) {
        const ShelfMapTileKey key = tileFor({c.latitude, c.longitude}, c.z);
        EXPECT_EQ(key.x, c.x) << c.latitude << "," << c.longitude << "@" << c.z;
        EXPECT_EQ(key.y, c.y) << c.latitude << "," << c.longitude << "@" << c.z;
    }
    // Columns wrap around the globe: zoom 3 has columns 0 to 7, so -1 is 7 and 8 is 0.
    EXPECT_EQ(wrappedColumn(-1, 3), 7);
    EXPECT_EQ(wrappedColumn(8, 3), 0);
    // A fractional zoom must survive the round trip too. Both calls need the same zoom, because
    // the projected point is only meaningful at the scale it was made for.
    const ShelfMapCoordinate back = unproject(project({37.5665, 126.978}, 13.4), 13.4);
    EXPECT_NEAR(back.latitude, 37.5665, 1e-9);
    EXPECT_NEAR(back.longitude, 126.978, 1e-9);
}

TEST(MapGeometry, RegionsAndZoom) {
    // 16 km is about 0.1437 degrees of latitude. A degree of longitude is shorter by cos(37.5665),
    // about 0.793, so the same distance takes 0.1437 / 0.793 = 0.181 degrees.
    const ShelfMapRegion region = regionFromDistances({37.5665, 126.978}, 16000, 16000);
    EXPECT_NEAR(region.latitudeDelta, 0.1437, 0.001);
    EXPECT_NEAR(region.longitudeDelta, 0.1812, 0.001);
    const double zoom = zoomToFit(region, {502, 250});
    const ShelfMapRegion shown = visibleRegion(region.center, zoom, {502, 250});
    // The fitted view may show more than the region but not less, on either axis. The 1e-9 absorbs
    // rounding on the axis that fits exactly.
    EXPECT_GE(shown.latitudeDelta + 1e-9, region.latitudeDelta);
    EXPECT_GE(shown.longitudeDelta + 1e-9, region.longitudeDelta);
    // One axis has to match the region, otherwise a zoom that is much too far out would pass the
    // two checks above.
    EXPECT_TRUE(std::fabs(shown.latitudeDelta - region.latitudeDelta) < 1e-6 ||
                std::fabs(shown.longitudeDelta - region.longitudeDelta) < 1e-6);
}

// The constructor body runs after the members are built, so the language is written to the scoped
// defaults and not to the ones the process had before.
struct MapRules : ::testing::Test {
    test::ScopedStandardDefaults defaults;
    test::ScopedSystemLocale locale{{QStringLiteral("ko-KR")}, QStringLiteral("ko_KR")};
    MapRules() { defaults->setValue(BVLanguage::defaultsKey, QStringLiteral("korean")); }
};

// Without a name the field keeps its initial state, which the tests use for a place that needs the
// placeholder title.
ShelfMapPlace placeAt(double latitude, double longitude, const char* name = nullptr) {
    ShelfMapPlace place;
    place.coordinate = {latitude, longitude};
    if (name)
        place.name = QString::fromUtf8(name);
    return place;
}

// A Hangul query is tried again in Latin letters when the first search found nothing, or nothing
// near the origin. The place in near is about 2 km away, which is enough to stop the retry.
TEST_F(MapRules, LatinRetryConditions) {
    const ShelfMapCoordinate origin{37.5665, 126.978};
    const std::vector<ShelfMapPlace> far{placeAt(35.1796, 129.0756)}; // Busan, ~325 km
    const std::vector<ShelfMapPlace> near{placeAt(37.55, 126.99)};
    EXPECT_EQ(ShelfMapSearch::retryQuery(QStringLiteral("서울"), {}, origin), QStringLiteral("seoul"));
    EXPECT_TRUE(ShelfMapSearch::retryQuery(QStringLiteral("서울"), far, origin));
    EXPECT_FALSE(ShelfMapSearch::retryQuery(QStringLiteral("서울"), near, origin));
    // Refused in turn: a space inside, a single syllable, 13 syllables, a Latin letter among the
    // Hangul, and loose jamo that form no syllable.
    for (const char16_t* query : {u"서 울", u"서", u"가나다라마바사아자차카타파", u"서울a", u"ㅅㅇ"})
        EXPECT_FALSE(ShelfMapSearch::retryQuery(QString::fromUtf16(query), {}, origin)) << QString::fromUtf16(query).toStdString();
    EXPECT_TRUE(ShelfMapSearch::retryQuery(QStringLiteral("가나다라마바사아자차카타"), {}, origin)); // 12 syllables
    // Decomposed jamo count as the composed syllables.
    EXPECT_TRUE(ShelfMapSearch::retryQuery(QString::fromUtf16(u"\u1109\u1165\u110B\u116E\u11AF"), {}, origin));
    // The key makes spellings comparable: Hangul is romanised, case, hyphens, spaces and digits
    // go, and "yeok" becomes "yeog", so both ways of writing a station name meet.
    EXPECT_EQ(ShelfMapSearch::queryKey(QStringLiteral("강남역")), QStringLiteral("gangnamyeog"));
    EXPECT_EQ(ShelfMapSearch::queryKey(QStringLiteral("Gangnam-yeok Station 2")), QStringLiteral("gangnamyeogstation"));
}

TEST_F(MapRules, DistanceEdgesAndMerge) {
    const ShelfMapCoordinate origin{0, 0};
    // Along the equator: metres per degree on Qt's sphere.
    const double perDegree = ShelfMapSearch::distance({0, 0}, {0, 1});
    // Dividing metres by perDegree gives the longitude at that distance from the origin. It holds
    // only along the equator, which is why these places have latitude 0.
    const ShelfMapPlace exactlyNear = placeAt(0, 50000 / perDegree, "Gangnam Station");
    EXPECT_NEAR(ShelfMapSearch::distance(origin, exactlyNear.coordinate), 50000, 0.01);
    const ShelfMapPlace inside = placeAt(0, 49000 / perDegree, "Gangnam-yeok");
    const ShelfMapPlace first = placeAt(10, 10, "Somewhere else");
    // Of the second list only one place is taken. "Other" is near, about 11 km away, but its name
    // does not match, and "Gangnamyeog" matches but lies one metre beyond 50 km. The match goes
    // ahead of the first list.
    const auto merged = ShelfMapSearch::mergedResults({first}, {placeAt(0, 0.1, "Other"), inside, placeAt(0, 50001 / perDegree, "Gangnamyeog")},
                                                      QStringLiteral("gangnam-yeog"), origin);
    ASSERT_EQ(merged.size(), 2u);
    EXPECT_EQ(merged[0].name, QStringLiteral("Gangnam-yeok"));
    // Name and distance filter only the second list: this place is over 1,000 km away and matches
    // nothing, yet it stays.
    EXPECT_EQ(merged[1], first);
}

TEST_F(MapRules, DetailLine) {
    const ShelfMapCoordinate origin{0, 0};
    const double perDegree = ShelfMapSearch::distance({0, 0}, {0, 1});
    // The short address repeats the name and is passed over, so the city is the next choice and
    // comes before the region. At about 1.1 km no distance is given.
    ShelfMapPlace near = placeAt(0, 0.01, "Cafe");
    near.shortAddress = QStringLiteral("Cafe");
    near.cityWithContext = QStringLiteral("Seoul, Korea");
    near.regionName = QStringLiteral("South Korea");
    EXPECT_EQ(ShelfMapSearch::detailLine(near, origin).detail, QStringLiteral("Seoul, Korea"));
    EXPECT_FALSE(ShelfMapSearch::detailLine(near, origin).distance);

    // For a far place the region replaces the full address, and the distance from the map centre
    // is added, 123,456 m being shown as 123 km.
    ShelfMapPlace far = placeAt(0, 123456 / perDegree, "Busan");
    far.fullAddress = QStringLiteral("1 Road, Busan");
    far.regionName = QStringLiteral("South Korea");
    const auto line = ShelfMapSearch::detailLine(far, origin);
    EXPECT_EQ(line.detail, QStringLiteral("South Korea"));
    EXPECT_EQ(line.distance, QStringLiteral("지도 중심에서 123km"));
    // A place 100 km away already counts as far. It has no region, so the distance stands without
    // a detail text.
    const ShelfMapPlace exactlyFar = placeAt(0, 100000 / perDegree);
    EXPECT_TRUE(ShelfMapSearch::detailLine(exactlyFar, origin).distance);
    EXPECT_FALSE(ShelfMapSearch::detailLine(exactlyFar, origin).detail);
    EXPECT_EQ(ShelfMapSearch::displayedName(exactlyFar), QStringLiteral("이름 없는 장소"));
    // The locale is an argument here, so the English form, with a space before the unit, can be
    // checked under the Korean fixture.
    EXPECT_EQ(ShelfMapSearch::kilometres(123456, QStringLiteral("en_US")), QStringLiteral("123 km"));
}

TEST(MapSearchRequests, UrlAndAnswers) {
    const ShelfMapRegion region{{37.5, 127.0}, 0.2, 0.4};
    // The viewbox is west, north, east, south, each half a span from the centre: 127 - 0.2, 37.5 +
    // 0.1, 127 + 0.2, 37.5 - 0.1.
    const QUrl first = ShelfMapSearch::searchURL(QUrl(QStringLiteral("http://127.0.0.1:9/nom")), QStringLiteral("A+B & 서울"), region, false,
                                                 QStringLiteral("ko"));
    const QUrlQuery query(first);
    EXPECT_EQ(first.path(), QStringLiteral("/nom/search"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("format")), QStringLiteral("jsonv2"));
    // An unescaped "&" would end the value after "A+B ", so reading the whole text back shows that
    // it was encoded.
    EXPECT_EQ(query.queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded), QStringLiteral("A+B & 서울"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("viewbox")), QStringLiteral("126.8,37.6,127.2,37.4"));
    EXPECT_FALSE(query.hasQueryItem(QStringLiteral("bounded")));
    EXPECT_TRUE(QUrlQuery(ShelfMapSearch::searchURL(QUrl(QStringLiteral("https://x")), QStringLiteral("q"), region, true,
                                                    QStringLiteral("en"))).hasQueryItem(QStringLiteral("bounded")));

    // Coordinates arrive as strings and are parsed to numbers. An empty name is stored as no name.
    const auto places = ShelfMapSearch::decodePlaces(R"([{"lat":"37.4979","lon":"127.0276","name":"강남역","display_name":"강남역, 강남대로, 서울",
        "address":{"road":"강남대로","city":"서울","country":"대한민국"}}, {"lat":"1","lon":"2","name":""}])");
    ASSERT_TRUE(std::holds_alternative<std::vector<ShelfMapPlace>>(places));
    const auto& list = std::get<std::vector<ShelfMapPlace>>(places);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].shortAddress, QStringLiteral("강남대로"));
    EXPECT_EQ(list[0].cityWithContext, QStringLiteral("서울"));
    EXPECT_EQ(list[0].regionName, QStringLiteral("대한민국"));
    EXPECT_FALSE(list[1].name);
    EXPECT_TRUE(std::get<std::vector<ShelfMapPlace>>(ShelfMapSearch::decodePlaces("[]")).empty());
    // One bad entry fails the whole answer, be it the wrong type, unreadable text or a latitude
    // above 90. An empty array is a success with no places.
    for (const char* bad : {"{}", "[1]", R"([{"lat":"x","lon":"1"}])", R"([{"lat":"91","lon":"1"}])", "nope"})
        EXPECT_TRUE(std::holds_alternative<ShelfWeatherAPIError>(ShelfMapSearch::decodePlaces(bad))) << bad;
    Defaults defaults{QString()};
    // The experiment is off until its key is set to true.
    EXPECT_FALSE(ShelfMapExperiment::isEnabled(defaults));
    defaults.setValue(ShelfMapExperiment::key, true);
    EXPECT_TRUE(ShelfMapExperiment::isEnabled(defaults));
}

// Encodes a real picture, so decodeTile runs on genuine PNG data. The buffer writes straight into
// bytes, which therefore has to be declared before it.
QByteArray pngTile() {
    QImage image(256, 256, QImage::Format_RGB32);
    image.fill(QColor(200, 220, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

TEST(MapTiles, OnlyPicturesOfTileSizeDecode) {
    // A PNG starts with an 8-byte signature and a 25-byte header chunk, so cutting at byte 33 puts
    // the extra data exactly between two chunks.
    const QByteArray tile = pngTile();
    // The header chunk followed by a chunk that declares 1.2 GB in a file of a few hundred bytes.
    const QByteArray lying = tile.left(33) + QByteArray("\x49\x49\x2a\x00eXIfMM", 10) + tile.mid(33);
    const struct {
        const char* name;
        QByteArray bytes;
        bool decodes;
    } cases[] = {
        {"a tile", tile, true},
        {"text", "not a picture", false},
        {"a chunk longer than the file", lying, false},
    };
    for (const auto& c : cases) {
        const auto image = ShelfMapTiles::decodeTile(c.bytes);
        EXPECT_EQ(image.has_value(), c.decodes) << c.name;
        if (image) {
            EXPECT_EQ(image->size(), QSize(256, 256)) << c.name;
        }
    }
}

TEST(MapTiles, OneRequestPerTileBackOffAndLru) {
    // now and pending are captured by reference, so they are declared before tiles and outlive it.
    double now = 0;
    std::vector<std::pair<QUrl, ShelfHttpStage>> pending;
    // The arguments are the fetch function, the URL template, the clock in seconds and the number
    // of tiles to keep. The returned cancel does nothing, since no transfer is running.
    ShelfMapTiles tiles([&](const QUrl& url, ShelfHttpStage stage) {
        pending.emplace_back(url, std::move(stage));
        return ShelfCancel([] {});
    }, QStringLiteral("http://127.0.0.1:1/{z}/{x}/{y}.png"), [&] { return now; }, 2);
    const ShelfMapTileKey a{3, 1, 2}, b{3, 2, 2}, c{3, 3, 2};
    // The second call finds the tile loading and starts nothing, so one request serves both.
    tiles.request(a);
    tiles.request(a);
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].first.path(), QStringLiteral("/3/1/2.png"));
    EXPECT_EQ(tiles.state(a), ShelfMapTiles::State::loading);
    // The first call hands the answer to the stage and returns a function. Running that one as
    // well completes the delivery, before the state is read.
    pending[0].second(ShelfHttpAnswer{200, pngTile()})();
    EXPECT_EQ(tiles.state(a), ShelfMapTiles::State::loaded);
    tiles.request(a);
    EXPECT_EQ(pending.size(), 1u);

    // Failures back off: 1 s, 2 s, 4 s ... never a loop.
    tiles.request(b);
    // This failure at time 0 blocks the tile until time 1. The request at time 0 is dropped and
    // the one at exactly 1.0 goes out.
    pending.back().second(ShelfHttpAnswer{500, {}})();
    EXPECT_EQ(tiles.state(b), ShelfMapTiles::State::failed);
    tiles.request(b);
    EXPECT_EQ(pending.size(), 2u);
    now = 1.0;
    tiles.request(b);
    EXPECT_EQ(pending.size(), 3u);
    // A 200 answer that is no picture counts as a second failure, so the wait doubles: 1.0 + 2 =
    // 3.0, which is why 2.5 is still too early.
    pending.back().second(ShelfHttpAnswer{200, "not a picture"})();
    now = 2.5;
    tiles.request(b);
    EXPECT_EQ(pending.size(), 3u);
    now = 3.0;
    tiles.request(b);
    EXPECT_EQ(pending.size(), 4u);
    pending.back().second(ShelfHttpAnswer{200, pngTile()})();

    tiles.request(c);
    pending.back().second(ShelfHttpAnswer{200, pngTile()})();
    EXPECT_EQ(tiles.cachedCount(), 2u); // a was least recently used
    // A dropped tile is idle again, not failed, so it is free to be requested without a wait.
    EXPECT_EQ(tiles.state(a), ShelfMapTiles::State::idle);

    // Plain http is refused for a remote host, while the loopback template above was accepted.
    EXPECT_FALSE(ShelfMapTiles::tileURL(QStringLiteral("http://tile.example/{z}/{x}/{y}.png"), a));
    EXPECT_TRUE(ShelfMapTiles::tileURL(QStringLiteral("https://tile.example/{z}/{x}/{y}.png?key=1"), a));
}

} // namespace
} // namespace brevold
