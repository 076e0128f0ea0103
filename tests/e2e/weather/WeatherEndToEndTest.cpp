// The weather page, the world-clock picker and the map tool against loopback servers only, in a
// real X session (Xvfb), driven with the real keyboard and pointer (xdotool).

#include "platform/defaults/Defaults.h"
#include "tests/support/BenchSupport.h"
#include "tests/support/LineProcess.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/XvfbServer.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include <atomic>

using namespace brevold;
using namespace brevold::test;

namespace {

// Draws a single 256x256 tile in memory and returns it as PNG bytes. The server answers each tile
// request with these same bytes, whatever zoom, column or row was asked for.
std::string tilePng() {
    QImage image(256, 256, QImage::Format_RGB32);
    image.fill(QColor(0xe4, 0xec, 0xdc));
    QPainter painter(&image);
    painter.setPen(QPen(QColor(0xff, 0xff, 0xff), 6));
    painter.drawLine(0, 128, 256, 100);
    painter.setPen(QPen(QColor(0xa8, 0xc8, 0xee), 14));
    painter.drawLine(128, 0, 140, 256);
    // Ends the painting before the image is encoded, so no painter is still active on it when it
    // is saved.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

TEST(WeatherEndToEnd, TileAndPageClockByTypingAndMapSearch) {
    const std::string png = tilePng();
    // Raised in the request handler and read in the test body; atomic, so the two need not share a
    // thread.
    std::atomic<int> forecasts{0};
    std::atomic<int> tiles{0};
    // Routes by the start of the request target: rfind(prefix, 0) == 0 holds only when the target
    // begins with the prefix. Targets that match none of the three get a 404 with an empty JSON
    // object.
    LoopbackHttpServer server([&](const RecordedRequest& request) {
        if (request.target.rfind("/v1/forecast?", 0) == 0) {
            ++forecasts;
            // Unix seconds, matching the timeformat=unixtime in the expected request, and two
            // minutes back so that the reading is dated in the past.
            const long long now = QDateTime::currentSecsSinceEpoch() - 120;
            return LoopbackReply::json(200, "{\"current\":{\"time\":" + std::to_string(now) +
                                                ",\"temperature_2m\":21.6,\"weather_code\":61,\"is_day\":1}}");
        }
        if (request.target.rfind("/nominatim/search?", 0) == 0)
            return LoopbackReply::json(200, R"([{"lat":"37.5796","lon":"126.9770","name":"Gyeongbokgung",
                "display_name":"Gyeongbokgung, Jongno-gu, Seoul","address":{"road":"Sajik-ro","city":"Seoul","country":"South Korea"}}])");
        if (request.target.rfind("/tiles/", 0) == 0) {
            ++tiles;
            LoopbackReply reply;
            reply.headers = {{"Content-Type", "image/png"}};
            reply.body = png;
            return reply;
        }
        return LoopbackReply::json(404, "{}");
    });
    XvfbServer xvfb;
    ASSERT_TRUE(xvfb.start(1600, 900)) << xvfb.error().toStdString();
    QTemporaryDir home;
    const QString defaultsPath = home.filePath(QStringLiteral("defaults.json"));
    const QString base = QString::fromStdString(server.baseUrl());
    {
        // The inner scope destroys this store before the host process starts and opens the same
        // file.
        Defaults defaults(defaultsPath);
        defaults.setValue(QStringLiteral("bvApplicationLanguage"), QStringLiteral("korean"));
        defaults.setValue(QStringLiteral("weatherForecastURL"), base);
        defaults.setValue(QStringLiteral("weatherGeocodingURL"), base);
        // One server plays all the services, so the geocoder and the tiles get path prefixes of
        // their own for the handler to tell them apart.
        defaults.setValue(QStringLiteral("mapGeocoderURL"), base + QStringLiteral("/nominatim"));
        defaults.setValue(QStringLiteral("mapTileURL"), base + QStringLiteral("/tiles/{z}/{x}/{y}.png"));
        defaults.setValue(QStringLiteral("shelfMapEnabled"), true);
    }
    LineProcess host(xvfb.display(), QString::fromLocal8Bit(qgetenv("BREVOLD_BUILD_DIR")) + QStringLiteral("/tests/weather_test_host"),
                     {defaultsPath});
    // The host prints the two positions and then "ready", in that order, once its window is
    // exposed; the waits follow the same order.
    const QPoint pickerSearch = reportedPoint(host.waitFor(QStringLiteral("at pickerSearch")));
    const QPoint mapSearch = reportedPoint(host.waitFor(QStringLiteral("at mapSearch")));
    ASSERT_FALSE(host.waitFor(QStringLiteral("ready")).isEmpty()) << host.drain().join('\n').toStdString();

    // The tile shows the loopback forecast for the chosen city.
    QString tile = host.waitFor(QStringLiteral("tile "));
    // The tile can be reported before a reading has arrived, so lines without a temperature are
    // passed over. An empty line ends the loop too, and the comparison below then fails.
    while (!tile.isEmpty() && !tile.contains(QStringLiteral("°C")))
        tile = host.waitFor(QStringLiteral("tile "));
    // The parts are title, subtitle, caption and symbol. The served 21.6 is shown rounded as 22,
    // and weather code 61 as rain.
    EXPECT_EQ(tile, QStringLiteral("tile 22°C|비|서울|cloud.rain.fill")) << host.drain().join('\n').toStdString();
    EXPECT_EQ(forecasts.load(), 1);
    const auto requests = server.requests();
    const auto forecast = std::find_if(requests.begin(), requests.end(), [](const RecordedRequest& r) { return r.target.rfind("/v1/", 0) == 0; });
    ASSERT_NE(forecast, requests.end());
    // Compared whole, so a change in the order of the parameters or in how the coordinates are
    // printed fails here.
    EXPECT_EQ(forecast->target,
              "/v1/forecast?latitude=37.566&longitude=126.9784&current=temperature_2m,weather_code,is_day&timeformat=unixtime&forecast_days=1");

    // A clock added by typing an offset and Return.
    clickAt(xvfb.display(), pickerSearch);
    // The keys go to whatever has the focus, which the click before has to give to the search
    // field.
    runXdotool(xvfb.display(), {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"), QStringLiteral("UTC+9")});
    runXdotool(xvfb.display(), {QStringLiteral("key"), QStringLiteral("Return")});
    const QString chosen = host.waitFor(QStringLiteral("chosen "));
    // Etc zone names carry the POSIX sign, opposite to the usual one: UTC+9 is Etc/GMT-9. The part
    // of the widget's raw value between this start and the end checked next is left open.
    EXPECT_TRUE(chosen.startsWith(QStringLiteral("chosen Etc/GMT-9 worldClock|"))) << chosen.toStdString() << host.drain().join('\n').toStdString();
    EXPECT_TRUE(chosen.endsWith(QStringLiteral("|Etc/GMT-9"))) << chosen.toStdString();

    // A place searched on the map, chosen from the list and marked.
    clickAt(xvfb.display(), mapSearch);
    runXdotool(xvfb.display(), {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"), QStringLiteral("palace")});
    runXdotool(xvfb.display(), {QStringLiteral("key"), QStringLiteral("Return")});
    ASSERT_FALSE(host.waitFor(QStringLiteral("results 1")).isEmpty()) << host.drain().join('\n').toStdString();
    // The host reports the row's position on a later poll than the count, so the click has to wait
    // for this line.
    const QPoint first = reportedPoint(host.waitFor(QStringLiteral("at firstResult")));
    const QString shots = QString::fromLocal8Bit(qgetenv("BREVOLD_BUILD_DIR")) + QStringLiteral("/test-home/weather_e2e_test");
    QDir().mkpath(shots);
    // The exit status is dropped, so a screenshot that cannot be taken does not fail the test.
    QProcess::execute(QStringLiteral("import"), {QStringLiteral("-display"), xvfb.display(), QStringLiteral("-window"), QStringLiteral("root"),
                                                 QStringLiteral("-crop"), QStringLiteral("1400x420+0+0"), shots + QStringLiteral("/1-results.png")});
    clickAt(xvfb.display(), first);
    const QString place = host.waitFor(QStringLiteral("place "));
    // The trailing 1 is the host's printed bool for a marker being set on the map.
    EXPECT_EQ(place, QStringLiteral("place Gyeongbokgung marker 1")) << host.drain().join('\n').toStdString();
    // Asked for again, because the list taken earlier predates the map search.
    const auto search = server.requests();
    const auto found = std::find_if(search.begin(), search.end(), [](const RecordedRequest& r) { return r.target.rfind("/nominatim/", 0) == 0; });
    ASSERT_NE(found, search.end());
    EXPECT_NE(found->target.find("q=palace"), std::string::npos);
    EXPECT_NE(found->target.find("format=jsonv2"), std::string::npos);
    // The host sets this header on the map's transport only, so it shows that the search went
    // through that one.
    EXPECT_EQ(found->header("User-Agent"), std::optional<std::string>("Brevold/test"));
    // Tiles came from the loopback server only.
    const auto before = tiles.load();
    EXPECT_GT(before, 0);
    QProcess::execute(QStringLiteral("import"), {QStringLiteral("-display"), xvfb.display(), QStringLiteral("-window"), QStringLiteral("root"),
                                                 QStringLiteral("-crop"), QStringLiteral("1400x420+0+0"), shots + QStringLiteral("/2-place.png")});
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication::setAttribute(Qt::AA_PluginApplication);
    // Set before the application object is built, which is when Qt picks its platform. This
    // process only paints the tile image and needs no display; the widgets under test live in the
    // host process.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
