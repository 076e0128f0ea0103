/*
 * Runs weather and place requests over real sockets against a loopback HTTP server whose replies
 * each test sets. The Client fixture holds the server, the HTTP client and the settings. Its
 * transport() writes the server's address into the settings and has to run before a request, and
 * fetch() starts a forecast and waits for the completion. The tests then compare both sides: the
 * result the caller got and the requests the server recorded.
 */
#include "app/weather/model/ShelfWeatherAPI.h"
#include "app/weather/model/ShelfWeatherTransport.h"

#include "platform/defaults/Defaults.h"
#include "tests/support/EventWait.h"
#include "tests/support/LoopbackHttpServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include "tests/app/weather/WeatherTestApp.h"

#include <gtest/gtest.h>

namespace brevold {
namespace {

using namespace std::chrono_literals;
using Locations = ShelfWeatherResult<std::vector<ShelfWeatherLocation>>;
using Reading = ShelfWeatherResult<ShelfWeatherReading>;


const char* kReply = R"({"current":{"time":1704067200,"temperature_2m":-3.4,"weather_code":71,"is_day":1}})";

struct Client : ::testing::Test {
    Client() { test::weatherTestApp(false); }
    test::LoopbackHttpServer server;
    HttpClient http;
    Defaults defaults{QString()};

    // Each call rewrites both URLs, so a test that needs another endpoint has to set it
    // afterwards. The geocoding URL gets the path /geo, which shows that a base path is kept.
    std::unique_ptr<ShelfWeatherTransport> transport(ShelfWeatherTransport::Limits limits = {}) {
        defaults.setValue(ShelfWeatherAPI::forecastURLKey, QString::fromStdString(server.baseUrl()));
        defaults.setValue(ShelfWeatherAPI::geocodingURLKey, QString::fromStdString(server.baseUrl()) + QStringLiteral("/geo"));
        return std::make_unique<ShelfWeatherTransport>(http, std::move(limits));
    }

    // The completion comes later, so the result starts empty and is waited for. If none arrives,
    // the wait is reported as a test failure and cancelled is returned, a value that no caller
    // expects.
    Reading fetch(ShelfWeatherTransport& transport) {
        std::optional<Reading> result;
        ShelfWeatherAPI::currentWeather(transport.function(), defaults, {37.57, 126.98}, [&](Reading r) { result = r; });
        EXPECT_TRUE(test::waitUntil([&] { return result.has_value(); }));
        return result.value_or(Reading(ShelfWeatherAPIError::cancelled));
    }
};

// A success also maps to cancelled, so comparing with a specific error fails for a good reading as
// well as for the wrong error.
ShelfWeatherAPIError errorOf(const Reading& result) {
    return std::holds_alternative<ShelfWeatherAPIError>(result) ? std::get<ShelfWeatherAPIError>(result)
                                                                 : ShelfWeatherAPIError::cancelled;
}

TEST_F(Client, ForecastRequestAndAnswer) {
    server.setHandler([](const test::RecordedRequest&) { return test::LoopbackReply::json(200, kReply); });
    auto t = transport();
    const Reading result = fetch(*t);
    ASSERT_TRUE(std::holds_alternative<ShelfWeatherReading>(result));
    EXPECT_EQ(std::get<ShelfWeatherReading>(result).code, 71);
    EXPECT_TRUE(std::get<ShelfWeatherReading>(result).isDay);
    // The target is compared as one string, so the order of the parameters and the form of the
    // coordinates count too.
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target,
              "/v1/forecast?latitude=37.57&longitude=126.98&current=temperature_2m,weather_code,is_day&timeformat=unixtime&forecast_days=1");
    EXPECT_FALSE(requests[0].header("Cookie"));
}

TEST_F(Client, SearchRequestAndFilter) {
    server.setHandler([](const test::RecordedRequest&) {
        return test::LoopbackReply::json(200, R"({"results":[{"id":1,"name":"Seoul","latitude":37.5,"longitude":127,"feature_code":"PPLC","country":"South Korea"}]})");
    });
    auto t = transport();
    std::optional<Locations> result;
    // The spaces are trimmed and the Korean name is looked up, so the server is asked for Seoul,
    // with the country code added.
    ShelfWeatherAPI::searchLocations(t->function(), defaults, QStringLiteral(" 서울 "), QStringLiteral("ko"), [&](Locations r) { result = r; });
    ASSERT_TRUE(test::waitUntil([&] { return result.has_value(); }));
    ASSERT_TRUE(std::holds_alternative<std::vector<ShelfWeatherLocation>>(*result));
    EXPECT_EQ(std::get<std::vector<ShelfWeatherLocation>>(*result).size(), 1u);
    EXPECT_EQ(server.requests().at(0).target, "/geo/v1/search?name=Seoul&count=8&language=ko&countryCode=KR");

    // Too short: an empty list, later, without a request.
    result.reset();
    ShelfWeatherAPI::searchLocations(t->function(), defaults, QStringLiteral("a"), QStringLiteral("ko"), [&](Locations r) { result = r; });
    // Even an answer that needs no request must not arrive inside the call. A caller can thus
    // store its state before the completion runs.
    EXPECT_FALSE(result.has_value());
    ASSERT_TRUE(test::waitUntil([&] { return result.has_value(); }));
    EXPECT_TRUE(std::get<std::vector<ShelfWeatherLocation>>(*result).empty());
    EXPECT_EQ(server.requestCount(), 1u);
}

TEST_F(Client, FailuresOfOneRequest) {
    // The first oversize body is 1 MiB plus one byte. The chunked one carries no length in
    // advance, so the limit has to be applied while bytes arrive.
    const struct {
        const char* name;
        test::LoopbackReply reply;
        ShelfWeatherAPIError expected;
    } cases[] = {
        {"404", test::LoopbackReply::json(404, "{}"), ShelfWeatherAPIError::badServerResponse},
        {"non-JSON", test::LoopbackReply::json(200, "<html>hello</html>"), ShelfWeatherAPIError::decoding},
        {"wrong types", test::LoopbackReply::json(200, R"({"current":{"time":"x"}})"), ShelfWeatherAPIError::decoding},
        {"oversize", test::LoopbackReply::json(200, std::string(1048577, ' ')), ShelfWeatherAPIError::tooLarge},
        {"oversize chunked",
         [] {
             auto reply = test::LoopbackReply::json(200, std::string(2 * 1048576, ' '));
             reply.chunked = true;
             return reply;
         }(),
         ShelfWeatherAPIError::tooLarge},
        {"redirect", [] {
             // The target of the redirect would return a valid forecast. Following it would
             // therefore show up as a success as well as a second request.
             auto reply = test::LoopbackReply::json(302, "");
             reply.headers.emplace_back("Location", "/trap");
             return reply;
         }(),
         ShelfWeatherAPIError::badServerResponse},
    };
    for (const auto& c : cases) {
        server.setHandler([&](const test::RecordedRequest& request) {
            return request.target == "/trap" ? test::LoopbackReply::json(200, kReply) : c.reply;
        });
        // The server is shared by all cases and keeps counting, so only the difference says what
        // this case sent.
        const std::size_t before = server.requestCount();
        auto t = transport();
        EXPECT_EQ(errorOf(fetch(*t)), c.expected) << c.name;
        EXPECT_EQ(server.requestCount(), before + 1) << c.name; // the redirect's target is never asked
    }
}

TEST_F(Client, IdleAndTotalTimeouts) {
    ShelfWeatherTransport::Limits limits;
    // The first limit is for silence, the second for the whole request. The 100 ms pauses below
    // stay well under 200 ms, leaving the 600 ms limit to end the second request.
    limits.timeouts = {200ms, 600ms};
    server.setHandler([](const test::RecordedRequest&) { return test::LoopbackReply::silence(); });
    auto idle = transport(limits);
    EXPECT_EQ(errorOf(fetch(*idle)), ShelfWeatherAPIError::timedOut);

    // Bytes keep coming (so the idle limit never ends it) and the body never ends: only the total
    // limit can end the request, however slow the machine. The writing stops once the client has
    // gone, or after a minute should the limit fail.
    server.setHandler([](const test::RecordedRequest&) {
        return test::LoopbackReply::withScript([](test::LoopbackConnection& connection) {
            // The head promises 4000 bytes but at most 600 are written, so the body cannot
            // complete by itself.
            connection.writeHead(200, {{"Content-Type", "application/json"}, {"Content-Length", "4000"}});
            for (int i = 0; i < 600 && connection.write(" "); ++i)
                connection.pause(100ms);
        });
    });
    auto total = transport(limits);
    const Reading result = fetch(*total);
    EXPECT_TRUE(std::holds_alternative<ShelfWeatherAPIError>(result));
    EXPECT_NE(errorOf(result), ShelfWeatherAPIError::cancelled); // cancelled: no answer within the ceiling
}

TEST_F(Client, CancelEndsTheRequestWithoutACall) {
    server.setHandler([](const test::RecordedRequest&) { return test::LoopbackReply::silence(); });
    auto t = transport();
    bool called = false;
    ShelfCancel cancel = ShelfWeatherAPI::currentWeather(t->function(), defaults, {1, 2}, [&](Reading) { called = true; });
    // The request must have reached the server before it is cancelled, or there might be no
    // connection whose closing could be observed.
    ASSERT_TRUE(server.waitForRequests(1));
    cancel();
    EXPECT_TRUE(server.waitForPeerCloses(1));
    // Runs events that are still queued, so a completion posted before the cancel would be
    // noticed.
    QCoreApplication::processEvents();
    EXPECT_FALSE(called);
}

TEST_F(Client, AnEndpointThatIsNotHttpsSendsNothing) {
    auto t = transport();
    // This has to follow transport(), which would otherwise overwrite it with the loopback
    // address. Plain http to a remote host ends as badURL before anything is sent.
    defaults.setValue(ShelfWeatherAPI::forecastURLKey, QStringLiteral("http://example.com"));
    EXPECT_EQ(errorOf(fetch(*t)), ShelfWeatherAPIError::badURL);
    EXPECT_EQ(server.requestCount(), 0u);
}

} // namespace
} // namespace brevold
