/*
 * Tests how the device's position reaches the weather code, from the consent question through the
 * locator to Qt's positioning plugins. The Location fixture joins a real ConsentStore and
 * ShelfWeatherDeviceLocation to a fake prompter and fake position sources, so a test answers the
 * question or delivers a fix by hand. One test adds a ShelfWeatherStore to follow a question that
 * is closed unanswered. The last three run QtPositionSource itself against a recorded log, a
 * plugin that does not exist and an empty log. Answers arrive through the event loop in many
 * places, so tests wait for a condition before checking the result.
 */
#include "app/weather/model/ShelfWeatherDeviceLocation.h"
#include "app/weather/model/ShelfWeatherStore.h"
#include "platform/defaults/Defaults.h"

#include "platform/consent/ConsentPrompter.h"
#include "platform/consent/ConsentStore.h"
#include "platform/location/PositionSource.h"
#include "tests/support/EventWait.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include "tests/app/weather/WeatherTestApp.h"

#include <gtest/gtest.h>

namespace brevold {
namespace {


const QDateTime kNow = QDateTime::fromString(QStringLiteral("2024-05-01T12:00:00Z"), Qt::ISODate);

// Lets the test keep the fake after the locator has released its handle.
class ProxySource final : public PositionSource {
public:
    explicit ProxySource(std::shared_ptr<FakePositionSource> fake) : m_fake(std::move(fake)) {}
    bool isAvailable() const override { return m_fake->isAvailable(); }
    void request(std::function<void(PositionAnswer)> done) override { m_fake->request(std::move(done)); }
    void cancel() override { m_fake->cancel(); }

private:
    // Shared with the fixture's sources list, so the counters and the pending state can still be
    // read after the proxy is destroyed.
    std::shared_ptr<FakePositionSource> m_fake;
};

struct Location : ::testing::Test {
    Location() { test::weatherTestApp(false); consent.setPrompter(&prompter); }
    ConsentStore consent{QString()};
    FakeConsentPrompter prompter;
    std::vector<std::shared_ptr<FakePositionSource>> sources;
    bool available = true;
    // Each call makes a new source, so sources.back() is the latest one. The available flag is
    // read at the time of the call, which lets a test change it after the locator is built.
    ShelfWeatherDeviceLocation locator{consent, [this] {
        auto source = std::make_shared<FakePositionSource>();
        source->available = available;
        sources.push_back(source);
        return std::unique_ptr<PositionSource>(std::make_unique<ProxySource>(source));
    }, [] { return kNow; }};
};

// The status goes from 0, not asked, to 3, allowed, and back to 0 after a reset. The listener must
// hear of both changes, so a withdrawn consent is noticed without asking.
TEST_F(Location, StatusFollowsTheConsentAnswer) {
    int changes = 0;
    locator.setAuthorizationChanged([&] { ++changes; });
    EXPECT_EQ(locator.authorizationStatus(), 0);
    locator.requestWhenInUseAuthorization();
    ASSERT_TRUE(test::waitUntil([&] { return prompter.openCount() == 1; }));
    prompter.answer(true);
    ASSERT_TRUE(test::waitUntil([&] { return changes == 1; }));
    EXPECT_EQ(locator.authorizationStatus(), 3);
    consent.reset(ConsentKind::location);
    ASSERT_TRUE(test::waitUntil([&] { return changes == 2; }));
    EXPECT_EQ(locator.authorizationStatus(), 0);
}

// The location question closed without an answer (Escape, the window's close button): the weather
// no longer says it is checking, the settings window comes back, and the user can ask again.
TEST(LocationQuestion, ClosedWithoutAnAnswerLeavesTheCheckingState) {
    using State = ShelfWeatherStore::LocationState;
    test::weatherTestApp(false);
    ConsentStore consent{QString()};
    FakeConsentPrompter prompter;
    consent.setPrompter(&prompter);
    auto locator = std::make_shared<ShelfWeatherDeviceLocation>(
        consent, [] { return std::unique_ptr<PositionSource>(std::make_unique<FakePositionSource>()); },
        [] { return kNow; });
    Defaults defaults{QString()};
    ShelfWeatherStore store(
        defaults, locator,
        [](const ShelfWeatherCoordinates&, std::function<void(std::optional<ShelfWeatherReading>)>) { return ShelfCancel(); },
        [] { return kNow; });
    int restores = 0;
    // The store calls this when the question begins and keeps the function it gets back. Calling
    // that function when the question ends is what brings the settings window back.
    store.beginPermissionRequest = [&] { return std::function<void()>([&] { ++restores; }); };

    store.useCurrentLocation();
    EXPECT_EQ(store.locationState(), State::requestingPermission);
    ASSERT_TRUE(test::waitUntil([&] { return prompter.openCount() == 1; }));
    // std::nullopt stands for a question closed without an answer. It must not count as a refusal:
    // the state becomes permissionRequired, not denied, and nothing is stored.
    prompter.answer(std::nullopt);
    ASSERT_TRUE(test::waitUntil([&] { return store.locationState() != State::requestingPermission; }));
    EXPECT_EQ(store.locationState(), State::permissionRequired);
    EXPECT_EQ(restores, 1) << "the settings window comes back once";
    EXPECT_EQ(consent.status(ConsentKind::location), ConsentStatus::notDetermined) << "nothing was answered";

    // Asked again, the question shows again and its answer leads on as usual.
    store.useCurrentLocation();
    EXPECT_EQ(store.locationState(), State::requestingPermission);
    ASSERT_TRUE(test::waitUntil([&] { return prompter.openCount() == 1; }));
    // openCount() is back at 1 because it counts the questions open now, while asked keeps both.
    EXPECT_EQ(prompter.asked.size(), 2u);
    prompter.answer(false);
    ASSERT_TRUE(test::waitUntil([&] { return store.locationState() == State::denied; }));
    EXPECT_EQ(restores, 2);
}

// Without a location service the status is 1 even though the user was never asked.
TEST_F(Location, NoLocationServiceIsRestricted) {
    available = false;
    EXPECT_EQ(locator.authorizationStatus(), 1);
}

TEST_F(Location, OneFixPerRequestRoundedAndChosen) {
    std::vector<std::optional<ShelfWeatherCoordinates>> answers;
    locator.requestLocation([&](auto coordinates) { answers.push_back(coordinates); });
    auto first = sources.back();
    // A newer request replaces the first: its late answer is ignored.
    locator.requestLocation([&](auto coordinates) { answers.push_back(coordinates); });
    auto second = sources.back();
    // The second request cancels the first source once. After that the fake has no callback left,
    // so its answer() returns false and nothing reaches the list.
    EXPECT_EQ(first->cancels, 1);
    EXPECT_FALSE(first->answer({{{1, 1, 5, kNow}}, false}));
    // The second report is newer but has -1 in its third field, so the older one is chosen. Its
    // position is rounded to two decimals: 37.5665 becomes 37.57 and 126.978 becomes 126.98.
    second->answer({{{37.5665, 126.978, 50, kNow.addSecs(-10)}, {1, 1, -1, kNow}}, false});
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], (ShelfWeatherCoordinates{37.57, 126.98}));

    locator.requestLocation([&](auto coordinates) { answers.push_back(coordinates); });
    // Cancelling drops the request without calling its callback, so the number of answers stays at
    // one.
    locator.cancel();
    EXPECT_FALSE(sources.back()->pending());
    locator.cancel(); // nothing pending: nothing happens
    EXPECT_EQ(answers.size(), 1u);
}

TEST_F(Location, AccessRefusedByTheServiceIsDenied) {
    // The outer optional tells whether the callback ran at all, the inner one whether it brought a
    // position. A refusal must call back, with no position.
    std::optional<std::optional<ShelfWeatherCoordinates>> answer;
    locator.requestLocation([&](auto coordinates) { answer = coordinates; });
    sources.back()->answer({{}, true});
    ASSERT_TRUE(answer.has_value());
    EXPECT_FALSE(answer->has_value());
    // The refusal comes from the service, not from the consent question, which was never asked
    // here, and it still changes the status to 2.
    EXPECT_EQ(locator.authorizationStatus(), 2);
}

// Qt's NMEA plugin replays a recorded log, as GeoClue would deliver a fix.
TEST(QtPositionSource, ReplaysARecordedLog) {
    test::weatherTestApp(false);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("seoul.nmea"));
    QFile log(path);
    ASSERT_TRUE(log.open(QIODevice::WriteOnly));
    // 37°33.99'N 126°58.68'E, fix quality 1, HDOP 0.9.
    const QByteArray today = QDateTime::currentDateTimeUtc().toString(QStringLiteral("ddMMyy")).toLatin1();
    const QByteArray time = QDateTime::currentDateTimeUtc().toString(QStringLiteral("hhmmss")).toLatin1();
    // An NMEA checksum is the XOR of the characters between $ and *, written as two hex digits.
    // The padding matters for small sums: 7 must be written as 07.
    auto sentence = [](QByteArray body) {
        unsigned char sum = 0;
        for (char c : body)
            sum ^= static_cast<unsigned char>(c);
        return "$" + body + "*" + QByteArray::number(sum, 16).rightJustified(2, '0').toUpper() + "\r\n";
    };
    for (int i = 0; i < 3; ++i) {
        log.write(sentence("GPGGA," + time + ".00,3733.990,N,12658.680,E,1,08,0.9,38.0,M,0.0,M,,"));
        log.write(sentence("GPRMC," + time + ".00,A,3733.990,N,12658.680,E,0.0,0.0," + today + ",,"));
    }
    // Closing writes the buffered sentences to disk before the source opens the same file.
    log.close();

    QtPositionSource source(QStringLiteral("nmea"), {{QStringLiteral("nmea.source"), QUrl::fromLocalFile(path).toString()}},
                            std::chrono::milliseconds(15000));
    ASSERT_TRUE(source.isAvailable());
    std::optional<PositionAnswer> answer;
    source.request([&](PositionAnswer a) { answer = std::move(a); });
    ASSERT_TRUE(test::waitUntil([&] { return answer.has_value(); }));
    ASSERT_FALSE(answer->reports.empty());
    // NMEA packs degrees and minutes together: 3733.990 is 37 + 33.990 / 60 = 37.5665, and
    // 12658.680 is 126 + 58.680 / 60 = 126.978.
    EXPECT_NEAR(answer->reports.back().latitude, 37.5665, 0.001);
    EXPECT_NEAR(answer->reports.back().longitude, 126.978, 0.001);
}

TEST(QtPositionSource, AMissingPluginAnswersWithNothing) {
    test::weatherTestApp(false);
    // A missing plugin must still lead to an answer, one without reports, so a caller waiting for
    // its callback is not left hanging.
    QtPositionSource source(QStringLiteral("no-such-plugin"));
    EXPECT_FALSE(source.isAvailable());
    std::optional<PositionAnswer> answer;
    source.request([&](PositionAnswer a) { answer = std::move(a); });
    EXPECT_FALSE(answer.has_value()); // never inside the call
    ASSERT_TRUE(test::waitUntil([&] { return answer.has_value(); }));
    EXPECT_TRUE(answer->reports.empty());
}

TEST(QtPositionSource, AServiceThatNeverAnswersEndsAtTheTimeLimit) {
    test::weatherTestApp(false);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("empty.nmea"));
    QFile log(path);
    ASSERT_TRUE(log.open(QIODevice::WriteOnly));
    log.close();
    // The file exists but holds no sentence, so no fix can come. The 300 ms limit has to end the
    // request with an empty answer.
    QtPositionSource source(QStringLiteral("nmea"), {{QStringLiteral("nmea.source"), QUrl::fromLocalFile(path).toString()}},
                            std::chrono::milliseconds(300));
    std::optional<PositionAnswer> answer;
    source.request([&](PositionAnswer a) { answer = std::move(a); });
    ASSERT_TRUE(test::waitUntil([&] { return answer.has_value(); }));
    EXPECT_TRUE(answer->reports.empty());
}

} // namespace
} // namespace brevold
