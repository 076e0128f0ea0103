/*
 * Exercises the weather store against a fake locator, a fake fetch and a clock the test sets, so
 * results depend on neither network, device nor time of day. Both fakes park the completion they
 * receive until the test answers it, which lets a test look at the store between a request and its
 * result. Saved cities and readings go into the fixture's defaults first, and the store is built
 * afterwards. Checks cover what the store displays, what it asked of the fakes and what it left in
 * the defaults.
 */
#include "app/weather/model/ShelfWeatherStore.h"

#include "core/text/BVLanguage.h"
#include "platform/defaults/Defaults.h"
#include "tests/app/core/CoreTestSupport.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include "tests/app/weather/WeatherTestApp.h"

#include <gtest/gtest.h>

namespace brevold {
namespace {

using Kind = ShelfWeatherStore::Display::Kind;
using State = ShelfWeatherStore::LocationState;


// Reference instant for the tests: ages are offsets from it, so a reading at kNow.addSecs(-600) is
// ten minutes old on every run.
const QDateTime kNow = QDateTime::fromString(QStringLiteral("2024-05-01T12:00:00Z"), Qt::ISODate);

class FakeLocator final : public ShelfWeatherLocating {
public:
    int authorizationStatus() override { return status; }
    void setAuthorizationChanged(std::function<void()> action) override { changed = std::move(action); }
    void requestWhenInUseAuthorization() override { ++permissionRequests; }
    void requestLocation(std::function<void(std::optional<ShelfWeatherCoordinates>)> completion) override {
        ++locationRequests;
        pending = std::move(completion);
    }
    void cancel() override { pending = nullptr; }
    void answer(std::optional<ShelfWeatherCoordinates> coordinates) {
        // The completion is moved out and the slot cleared before the call, because the callback
        // may ask for another fix and that new request must not be wiped. With no request pending
        // this would invoke an empty std::function, which throws.
        auto done = std::move(pending);
        pending = nullptr;
        done(coordinates);
    }
    void grant(int newStatus) {
        // The status has to be in place before the callback runs: the callback carries no
        // arguments, so the new value can only be read through authorizationStatus().
        status = newStatus;
        if (changed)
            changed();
    }

    int status = 0;
    int permissionRequests = 0;
    int locationRequests = 0;
    std::function<void()> changed;
    std::function<void(std::optional<ShelfWeatherCoordinates>)> pending;
};

struct FakeFetch {
    struct Call {
        ShelfWeatherCoordinates coordinates;
        std::function<void(std::optional<ShelfWeatherReading>)> done;
        std::shared_ptr<bool> cancelled = std::make_shared<bool>(false);
    };
    std::vector<Call> calls;

    ShelfWeatherStore::Fetch function() {
        return [this](const ShelfWeatherCoordinates& coordinates, std::function<void(std::optional<ShelfWeatherReading>)> done) {
            calls.push_back({coordinates, std::move(done)});
            // The cancel closure shares ownership of the flag. A reference into the vector would
            // dangle once a later push_back reallocated it.
            auto cancelled = calls.back().cancelled;
            return [cancelled] { *cancelled = true; };
        };
    }
    void answerLast(std::optional<ShelfWeatherReading> reading) { calls.back().done(reading); }
};

// The id is a parameter so that seoul(2) differs from seoul() in nothing but its id.
ShelfWeatherLocation seoul(std::int64_t id = 1835848) {
    ShelfWeatherLocation location;
    location.id = id;
    location.name = QStringLiteral("Seoul");
    location.latitude = 37.566;
    location.longitude = 126.9784;
    return location;
}

ShelfWeatherReading readingAt(const QDateTime& time, std::int64_t code = 0) { return {time, 20.0, code, true}; }

// The store is declared last and therefore destroyed first, while the fetch fake and the clock
// that its callbacks point into still exist.
struct Fixture {
    test::ScopedStandardDefaults languageDefaults;
    test::ScopedSystemLocale locale{{QStringLiteral("ko-KR")}, QStringLiteral("ko_KR")};
    Defaults defaults{QString()};
    std::shared_ptr<FakeLocator> locator = std::make_shared<FakeLocator>();
    FakeFetch fetch;
    QDateTime now = kNow;
    std::unique_ptr<ShelfWeatherStore> store;

    Fixture() {
        test::weatherTestApp(false);
        languageDefaults->setValue(BVLanguage::defaultsKey, QStringLiteral("korean"));
    }
    // The clock is read through the fixture, so a later change to now takes effect at once. A
    // second call destroys the earlier store and invalidates references to it.
    ShelfWeatherStore& make() {
        store = std::make_unique<ShelfWeatherStore>(defaults, locator, fetch.function(), [this] { return now; });
        return *store;
    }
    void storeCity(const ShelfWeatherLocation& city, std::optional<CachedWeather> cached) {
        defaults.setValue(ShelfWeatherStore::locationKey, encodeLocation(city));
        if (cached)
            defaults.setValue(ShelfWeatherStore::readingKey, encodeCachedWeather(*cached));
    }
};

// Ages are in seconds, and a negative one lies in the future. Row 1860/60 is stale although
// fetched a minute ago, so the reading's own age counts as well as the fetch time. At 21600, six
// hours, the reading is no longer shown. One dated 840 seconds ahead is accepted and one 960 ahead
// is not, which puts the limit between 14 and 16 minutes.
TEST(WeatherStore, TimeRulesOfACityReading) {
    const struct {
        int readingAge;
        int fetchAge;
        Kind beforeAttempt;
        bool stale;
    } cases[] = {
        {600, 600, Kind::ready, false},    {900, 900, Kind::ready, true},       {1860, 60, Kind::ready, true},
        {21600, 60, Kind::loading, false}, {-840, 60, Kind::ready, false},      {-960, 60, Kind::loading, false},
        {60, -60, Kind::ready, true}, // fetched "in the future": the clock was set back
    };
    for (const auto& c : cases) {
        Fixture f;
        f.storeCity(seoul(), CachedWeather{seoul().id, readingAt(kNow.addSecs(-c.readingAge)), kNow.addSecs(-c.fetchAge)});
        auto& store = f.make();
        const auto shown = store.display(kNow);
        EXPECT_EQ(shown.kind, c.beforeAttempt) << c.readingAge << "/" << c.fetchAge;
        if (shown.kind == Kind::ready) {
            EXPECT_EQ(shown.stale, c.stale) << c.readingAge << "/" << c.fetchAge;
        }
    }
}

// Takes the six-hour-old reading from the table above through a failed fetch: the display says
// loading while an answer may still come and unavailable once the attempt is over.
TEST(WeatherStore, UnusableReadingIsUnavailableAfterAnAttempt) {
    Fixture f;
    f.storeCity(seoul(), CachedWeather{seoul().id, readingAt(kNow.addSecs(-21600)), kNow.addSecs(-60)});
    auto& store = f.make();
    store.refresh(false, kNow);
    ASSERT_EQ(f.fetch.calls.size(), 1u);
    EXPECT_EQ(store.display(kNow).kind, Kind::loading);
    f.fetch.answerLast(std::nullopt);
    EXPECT_EQ(store.display(kNow).kind, Kind::unavailable);
    EXPECT_FALSE(store.refreshing());
}

// The first failure happens at kNow. An unforced refresh 60 seconds later is held back and one at
// 120 goes out. That fetch fails too, yet a refresh a single second later passes, because force
// skips the wait.
TEST(WeatherStore, BackOffAndForcedRefresh) {
    Fixture f;
    f.storeCity(seoul(), std::nullopt);
    auto& store = f.make();
    store.refresh(false, kNow);
    ASSERT_EQ(f.fetch.calls.size(), 1u);
    store.refresh(true, kNow); // already refreshing: even a forced refresh waits
    EXPECT_EQ(f.fetch.calls.size(), 1u);
    f.fetch.answerLast(std::nullopt);
    store.refresh(false, kNow.addSecs(60));
    EXPECT_EQ(f.fetch.calls.size(), 1u);
    store.refresh(false, kNow.addSecs(120));
    EXPECT_EQ(f.fetch.calls.size(), 2u);
    f.fetch.answerLast(std::nullopt);
    store.refresh(true, kNow.addSecs(121));
    EXPECT_EQ(f.fetch.calls.size(), 3u);
    EXPECT_EQ(f.fetch.calls.back().coordinates, (ShelfWeatherCoordinates{37.566, 126.9784}));
}

TEST(WeatherStore, SuccessfulFetchIsKeptAndStored) {
    Fixture f;
    f.storeCity(seoul(), std::nullopt);
    auto& store = f.make();
    store.refresh(false, kNow);
    // Moves the clock between request and answer, so the check on fetchedAt shows that the time of
    // arrival is stored, not the time of the refresh.
    f.now = kNow.addSecs(2);
    f.fetch.answerLast(readingAt(kNow.addSecs(-300), 61));
    ASSERT_TRUE(store.cached());
    EXPECT_EQ(store.cached()->fetchedAt, f.now);
    EXPECT_EQ(decodeCachedWeather(*f.defaults.dataValue(ShelfWeatherStore::readingKey)), store.cached());
    const auto shown = store.display(f.now);
    EXPECT_EQ(shown.kind, Kind::ready);
    EXPECT_FALSE(shown.stale);
    // Fresh and shown: no new fetch until 15 minutes have passed.
    store.refresh(false, f.now.addSecs(600));
    EXPECT_EQ(f.fetch.calls.size(), 1u);
    store.refresh(false, f.now.addSecs(900));
    EXPECT_EQ(f.fetch.calls.size(), 2u);
    // A reading 16 minutes in the future is discarded; the old one stays.
    f.fetch.answerLast(readingAt(f.now.addSecs(900 + 960)));
    // The rejected reading carried the default code 0, so 61 shows that the earlier one is still
    // held.
    EXPECT_EQ(store.cached()->reading.code, 61);
}

TEST(WeatherStore, SelectRules) {
    Fixture f;
    f.storeCity(seoul(), CachedWeather{seoul().id, readingAt(kNow.addSecs(-60)), kNow.addSecs(-60)});
    auto& store = f.make();
    QSignalSpy spy(&store, &ShelfWeatherStore::changed);
    store.select(seoul());
    // Lets queued notifications arrive first; otherwise a count of zero could just mean that the
    // signal was still waiting.
    QCoreApplication::processEvents();
    EXPECT_EQ(spy.count(), 0);
    EXPECT_TRUE(f.fetch.calls.empty());

    // Only the id changes, and that is enough to drop the saved reading and start a fetch without
    // a call to refresh().
    store.select(seoul(2));
    EXPECT_FALSE(f.defaults.contains(ShelfWeatherStore::readingKey));
    EXPECT_EQ(store.display(kNow).kind, Kind::loading);
    EXPECT_EQ(f.fetch.calls.size(), 1u);
    EXPECT_TRUE(decodeLocation(*f.defaults.dataValue(ShelfWeatherStore::locationKey)) == seoul(2));

    store.select(std::nullopt);
    EXPECT_TRUE(*f.fetch.calls.back().cancelled);
    EXPECT_FALSE(f.defaults.contains(ShelfWeatherStore::locationKey));
    EXPECT_EQ(store.display(kNow).kind, Kind::needsLocation);
    QCoreApplication::processEvents();
    EXPECT_GT(spy.count(), 0);
}

// The saved reading is a minute old and recent enough to show; the mismatch between its id 99 and
// the city's 1835848 is what keeps the display at loading.
TEST(WeatherStore, AReadingOfAnotherCityIsNeverShown) {
    Fixture f;
    f.storeCity(seoul(), CachedWeather{99, readingAt(kNow.addSecs(-60)), kNow.addSecs(-60)});
    auto& store = f.make();
    EXPECT_EQ(store.display(kNow).kind, Kind::loading);
    f.defaults.setValue(ShelfWeatherStore::readingKey, QByteArray("{broken"));
    Fixture g;
    g.defaults.setValue(ShelfWeatherStore::locationKey, QByteArray("{\"id\":1}"));
    EXPECT_FALSE(g.make().location());
}

TEST(WeatherStore, CurrentLocationPermissionFlow) {
    Fixture f;
    auto& store = f.make();
    int hooks = 0;
    int restores = 0;
    // The hook runs once when the request starts and hands back a closure, which the store has to
    // run once when the answer arrives.
    store.beginPermissionRequest = [&] {
        ++hooks;
        return std::function<void()>([&] { ++restores; });
    };
    store.useCurrentLocation();
    EXPECT_TRUE(store.usesCurrentLocation());
    EXPECT_EQ(f.defaults.boolValue(ShelfWeatherStore::usesCurrentLocationKey), true);
    EXPECT_EQ(store.locationState(), State::requestingPermission);
    EXPECT_EQ(hooks, 1);
    EXPECT_EQ(f.locator->permissionRequests, 1);
    store.refresh(false, kNow); // opening the shelf meanwhile keeps the request
    EXPECT_EQ(store.locationState(), State::requestingPermission);
    EXPECT_EQ(store.widgetContent(kNow).title, QStringLiteral("위치 권한 확인 중…"));

    f.locator->grant(3);
    EXPECT_EQ(restores, 1);
    EXPECT_EQ(store.locationState(), State::locating);
    EXPECT_EQ(store.widgetContent(kNow).title, QStringLiteral("내 위치 확인 중…"));
    EXPECT_EQ(store.widgetContent(kNow).caption, QStringLiteral("내 위치"));
    f.locator->answer(ShelfWeatherCoordinates{37.57, 126.98});
    EXPECT_EQ(store.locationState(), State::available);
    ASSERT_EQ(f.fetch.calls.size(), 1u);
    EXPECT_EQ(f.fetch.calls[0].coordinates, (ShelfWeatherCoordinates{37.57, 126.98}));
    f.fetch.answerLast(readingAt(kNow.addSecs(-60), 61));
    EXPECT_EQ(store.display(kNow).kind, Kind::ready);
    EXPECT_FALSE(store.cached()); // device readings stay in memory
    EXPECT_FALSE(f.defaults.contains(ShelfWeatherStore::readingKey));

    // A later fix at the same place keeps the reading, shown stale while locating.
    store.refresh(true, kNow.addSecs(200));
    EXPECT_EQ(store.locationState(), State::locating);
    // The reading is 260 seconds old and was fetched 200 seconds ago, both well below fifteen
    // minutes, so the old-data mark comes from the new search for a position and not from age.
    const auto whileLocating = store.widgetContent(kNow.addSecs(200));
    EXPECT_EQ(whileLocating.subtitle, QStringLiteral("비 · 지난 데이터"));
    EXPECT_EQ(whileLocating.symbol, QStringLiteral("cloud.rain.fill"));
    f.locator->answer(std::nullopt);
    EXPECT_EQ(store.locationState(), State::unavailable);
    EXPECT_TRUE(store.deviceCache()->stale);
    EXPECT_EQ(restores, 1);
}

// Statuses 1 and 2 end as denied, 4 and 7 as unavailable, and in neither case may the locator be
// asked for a position. No city is stored, yet the display reports currentLocation rather than
// needsLocation.
TEST(WeatherStore, StatusesOtherThanAlwaysLeadToNoFix) {
    const struct {
        int status;
        State state;
    } cases[] = {{1, State::denied}, {2, State::denied}, {4, State::unavailable}, {7, State::unavailable}};
    for (const auto& c : cases) {
        Fixture f;
        f.locator->status = c.status;
        auto& store = f.make();
        store.useCurrentLocation();
        EXPECT_EQ(store.locationState(), c.state) << c.status;
        EXPECT_EQ(f.locator->locationRequests, 0) << c.status;
        EXPECT_EQ(store.display(kNow).kind, Kind::currentLocation);
    }
}

TEST(WeatherStore, LateFixAfterLeavingTheModeIsIgnored) {
    Fixture f;
    f.locator->status = 3;
    f.storeCity(seoul(), std::nullopt);
    auto& store = f.make();
    store.useCurrentLocation();
    // Copies the completion before cancel() clears it, to play a position that was already on its
    // way when the mode changed.
    auto late = f.locator->pending;
    ASSERT_TRUE(late);
    store.select(store.location()); // leaves current-location mode, keeps the city
    EXPECT_FALSE(store.usesCurrentLocation());
    EXPECT_FALSE(f.locator->pending); // cancelled
    // Counted after select(), because returning to the city may start a fetch of its own.
    const auto fetches = f.fetch.calls.size();
    late(ShelfWeatherCoordinates{1, 2});
    EXPECT_EQ(f.fetch.calls.size(), fetches);
    EXPECT_EQ(store.locationState(), State::permissionRequired);
}

TEST(WeatherStore, TileContent) {
    Fixture f;
    auto& store = f.make();
    const auto none = store.widgetContent(kNow);
    EXPECT_EQ(none, (NotchShelfWidgetContent{QStringLiteral("날씨 위치 선택"), {}, {}, {}, {}}));
    // At 2000 seconds the reading is past the fresh range but far from the six-hour cut-off, so it
    // is shown with the old-data mark.
    f.storeCity(seoul(), CachedWeather{seoul().id, readingAt(kNow.addSecs(-2000), 61), kNow.addSecs(-60)});
    // A second store is built to pick up the city just written. The first one is destroyed here,
    // so the reference named store must not be used from this point on.
    auto& withCity = f.make();
    const auto stale = withCity.widgetContent(kNow);
    EXPECT_EQ(stale.subtitle, QStringLiteral("비 · 지난 데이터"));
    EXPECT_EQ(stale.caption, QStringLiteral("Seoul"));
    EXPECT_EQ(stale.symbol, QStringLiteral("cloud.rain.fill"));
    EXPECT_EQ(stale.title, QStringLiteral("20°C"));
}

} // namespace
} // namespace brevold
