/*
 * Tests the update check, the package download and the daily activity record of AppDistribution. A
 * Harness supplies the clock, store, dialogs, timer and network, so a test moves time and answers
 * requests by hand. Feeds are built and signed here, and the service gets the matching public key,
 * so signature checks really run. One test replaces the fake network with HTTP to a loopback
 * server and follows a release from check to saved file. What the service remembers between calls
 * lives in Defaults, so tests set keys there to create a past and read them to see what was
 * recorded.
 */
#include "app/distribution/model/AppDistribution.h"

#include "DistributionFixture.h"
#include "platform/defaults/Defaults.h"
#include "tests/support/EventWait.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimeZone>

#include <sodium.h>

using namespace brevold;
using namespace brevold::test;
namespace API = brevold::AppDistributionAPI;
namespace Keys = brevold::DistributionKeys;

namespace {

// Signs each feed. It must stay paired with publicKey(), or every feed counts as forged.
const QByteArray kSeed = QByteArray::fromHex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
// Serves as the package body and as the source of the default hash in feed(), so the two agree.
const QByteArray kPackage = "PK-test-package";

QByteArray publicKey() { return *API::decodeBase64("11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo="); }

// Builds a feed the way the service expects it: a JSON record, then an envelope with the record's
// bytes and their signature, both in Base64.
QByteArray feed(const QString& version, qint64 build, const QString& minimum = "12.0",
                const QString& sha = API::hexDigest(API::sha256(kPackage))) {
    QJsonObject record{{"schema", 1}, {"version", version}, {"build", build}, {"minimumSystemVersion", minimum},
                       {"packagePath", "/releases/brevold/Brevold-" + version + ".zip"}, {"sha256", sha}};
    // The signature covers exactly these bytes, and the same bytes are encoded below. Serialising
    // the record a second time for the envelope could change them and break the signature.
    const QByteArray payload = QJsonDocument(record).toJson(QJsonDocument::Compact);
    // The sizes are those of libsodium's Ed25519 public key, secret key and detached signature.
    unsigned char pk[32], sk[64], sig[64];
    crypto_sign_seed_keypair(pk, sk, reinterpret_cast<const unsigned char*>(kSeed.constData()));
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(payload.constData()),
                         static_cast<unsigned long long>(payload.size()), sk);
    return QJsonDocument(QJsonObject{{"payload", QString::fromLatin1(payload.toBase64())},
                                     {"signature", QString::fromLatin1(QByteArray(reinterpret_cast<char*>(sig), 64).toBase64())}})
        .toJson(QJsonDocument::Compact);
}

// A request the service has made and is waiting on, with the size limit it asked for.
struct Pending {
    DistributionRequest request;
    qint64 limit;
    std::function<void(DistributionOutcome)> done;
};

// The distribution service with a fake clock, transfer, timer and dialogs.
class Harness {
public:
    // Declared first because defaults builds its path from it.
    QTemporaryDir dir;
    Defaults defaults{QDir(dir.path()).filePath("defaults.json")};
    QDateTime clock = QDateTime(QDate(2026, 3, 7), QTime(12, 0), Qt::UTC);
    std::vector<Pending> pending;
    std::vector<DistributionRequest> sent;
    std::vector<SignedAppRelease> offers;
    std::vector<std::function<void()>> timers;
    std::vector<QString> revealed, alerts;
    // Empty means that the user cancels the save panel.
    std::optional<QString> destination;
    // Lets a test react to an offer from within the offer call, for instance by starting the
    // download.
    std::function<void(const SignedAppRelease&)> onOffer;
    std::unique_ptr<AppDistribution> service;

    // Returned by value, so a test can replace single entries before building its own service. The
    // callbacks capture this harness, which must therefore outlive that service.
    AppDistributionServices services() {
        AppDistributionServices s;
        s.defaults = &defaults;
        s.now = [this] { return clock; };
        s.base = QUrl("https://" + kServiceHost);
        s.fetch = [this](const DistributionRequest& r, qint64 limit, QObject*, std::function<void(DistributionOutcome)> done) {
            sent.push_back(r);
            pending.push_back({r, limit, std::move(done)});
            return HttpCall();
        };
        s.verificationKey = publicKey();
        // Build 41, version 1.3 and system 13.0.0 are the baseline that the feeds in the tests are
        // measured against.
        s.installedBuild = 41;
        s.installedVersion = "1.3";
        s.system = {13, 0, 0};
        s.offer = [this](const SignedAppRelease& r) {
            offers.push_back(r);
            if (onOffer)
                onOffer(r);
        };
        s.chooseDestination = [this](const QString& name) -> std::optional<QString> {
            proposedName = name;
            return destination;
        };
        s.reveal = [this](const QString& path) { revealed.push_back(path); };
        s.alert = [this](const QString& text) { alerts.push_back(text); };
        // The tick is stored, not scheduled; tests call it to play the passing of an interval.
        s.startTimer = [this](QObject*, std::function<void()> tick) { timers.push_back(std::move(tick)); };
        return s;
    }
    QString proposedName;

    // Separate from construction so that a test can fill defaults first; the service already reads
    // and writes keys while it is being built.
    AppDistribution& make() {
        service = std::make_unique<AppDistribution>(services());
        return *service;
    }
    // Answers the oldest pending request.
    void answer(int status, QByteArray body = {}) {
        ASSERT_FALSE(pending.empty());
        // Moved out and erased before the callback runs, because the callback may start a new
        // request and so change the vector.
        Pending p = std::move(pending.front());
        pending.erase(pending.begin());
        DistributionOutcome outcome;
        outcome.reply.status = status;
        outcome.reply.body = std::move(body);
        p.done(outcome);
    }
    // Answers the oldest request with a transport error instead of a status. One must be pending.
    void fail(DistributionError error) {
        Pending p = std::move(pending.front());
        pending.erase(pending.begin());
        DistributionOutcome outcome;
        outcome.error = error;
        p.done(outcome);
    }
    // Drops the automatic activity request, so the feed request is the one pending.
    void skipActivity() { defaults.setValue(Keys::shareStatistics, false); }
};

} // namespace

TEST(AppDistributionCheck, OfferedReleaseIsDownloadedVerifiedSavedAndRevealed) {
    // Serves only the feed and the package; another path gets 404, so a wrongly built address
    // fails the test.
    LoopbackService loopback;
    loopback.server.setHandler([](const RecordedRequest& r) {
        if (r.target == "/v1/apps/brevold/release.json")
            return LoopbackReply::json(200, feed("1.4", 42).toStdString());
        if (r.target == "/releases/brevold/Brevold-1.4.zip")
            return LoopbackReply::json(200, kPackage.toStdString());
        return LoopbackReply::json(404, "");
    });
    Harness h;
    h.skipActivity();
    AppDistributionServices s = h.services();
    const DistributionTransport transport = loopback.transport();
    // Real HTTP replaces the fake fetch, so the harness's pending list stays empty here.
    s.fetch = [transport](const DistributionRequest& r, qint64 limit, QObject* receiver, std::function<void(DistributionOutcome)> done) {
        return DistributionHTTP::read(r, limit, receiver, std::move(done), transport);
    };
    s.download = [transport](const SignedAppRelease& release, QObject* receiver, std::function<void(DistributionOutcome)> done) {
        return DistributionHTTP::downloadPackage(release, receiver, std::move(done), transport);
    };
    AppDistribution service(s);
    const QString target = QDir(h.dir.path()).filePath("Brevold-1.4.zip");
    h.destination = target;
    // Accepts the offer at once, as a user would by pressing the download button.
    h.onOffer = [&](const SignedAppRelease& release) { service.download(release); };

    service.checkForUpdates(true);
    EXPECT_TRUE(service.checking());
    EXPECT_EQ(service.statusKey(), "업데이트 확인 중…");
    // Runs the event loop through the feed, the offer, the download and the save; the status line
    // marks the end of that chain.
    ASSERT_TRUE(waitUntil([&] { return service.statusKey() == "다운로드가 완료되었습니다."; }));
    EXPECT_EQ(h.proposedName, "Brevold-1.4.zip");
    ASSERT_EQ(h.offers.size(), 1u);
    EXPECT_EQ(h.offers[0].build, 42);
    EXPECT_FALSE(service.checking());
    QFile saved(target);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), kPackage);
    // The saved package must carry no execute permission for owner, group or others.
    EXPECT_EQ(saved.permissions() & (QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther), QFile::Permissions());
    EXPECT_EQ(h.revealed, std::vector<QString>{target});
    // The highest build seen and the build last offered are stored under separate keys; here both
    // become 42.
    EXPECT_EQ(h.defaults.integerValue(Keys::highestBuild), 42);
    EXPECT_EQ(h.defaults.integerValue(Keys::offeredBuild), 42);
}

TEST(AppDistributionCheck, FailedDownloadLeavesNoFileAndAlerts) {
    Harness h;
    h.skipActivity();
    AppDistributionServices s = h.services();
    std::function<void(DistributionOutcome)> downloadDone;
    // Holds the callback so that the test decides when and how the download ends.
    s.download = [&](const SignedAppRelease&, QObject*, std::function<void(DistributionOutcome)> done) {
        downloadDone = std::move(done);
        return HttpCall();
    };
    AppDistribution service(s);
    h.destination = QDir(h.dir.path()).filePath("Brevold-1.4.zip");
    service.download(SignedAppRelease{1, "1.4", 42, "12.0", "/releases/brevold/Brevold-1.4.zip", QString(64, u'a')});
    EXPECT_EQ(service.statusKey(), "업데이트 다운로드 중…");
    DistributionOutcome failed;
    failed.error = DistributionError::authentication;
    downloadDone(failed);
    EXPECT_EQ(service.statusKey(), "업데이트를 저장할 수 없습니다. 다시 시도하세요.");
    EXPECT_EQ(h.alerts.size(), 1u);
    // The store shares this directory, so files with its name in theirs are left out. Hidden files
    // are listed because a temporary file may be one.
    auto leftovers = [&] {
        QStringList files = QDir(h.dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
        files.removeIf([](const QString& name) { return name.contains("defaults.json"); });
        return files;
    };
    EXPECT_EQ(leftovers(), QStringList());

    // A destination that cannot be written: the temporary file goes too.
    h.destination = QDir(h.dir.path()).filePath("missing-folder/Brevold-1.4.zip");
    service.download(SignedAppRelease{1, "1.4", 42, "12.0", "/releases/brevold/Brevold-1.4.zip", QString(64, u'a')});
    DistributionOutcome ok;
    ok.reply.status = 200;
    ok.reply.body = kPackage;
    downloadDone(ok);
    // Two alerts in total: one from the failed transfer and one from the failed write.
    ASSERT_TRUE(waitUntil([&] { return h.alerts.size() == 2; }));
    EXPECT_TRUE(h.revealed.empty());
    EXPECT_EQ(leftovers(), QStringList());

    // Cancelling the save panel changes nothing.
    h.destination.reset();
    service.download(SignedAppRelease{1, "1.4", 42, "12.0", "/releases/brevold/Brevold-1.4.zip", QString(64, u'a')});
    // The line is still the one from the failure before, so the cancelled download did not even
    // set the downloading status.
    EXPECT_EQ(service.statusKey(), "업데이트를 저장할 수 없습니다. 다시 시도하세요.");
}

TEST(AppDistributionCheck, AnswersGiveTheirStatusLines) {
    // Each case answers in its own way, by status, by body or by transport error. A release counts
    // as newer only if both numbers rise: 1.4 with build 41 fails on the build, 1.2 with build 50
    // on the version. The forged case puts four Base64 characters in front of the signature, which
    // makes it 67 bytes instead of 64. System 13.0 is below the required 14.1.
    struct Case {
        const char* name;
        std::function<void(Harness&)> answer;
        QString key;
        std::optional<QString> argument;
    } cases[] = {
        {"204", [](Harness& h) { h.answer(204); }, "게시된 업데이트가 없습니다.", {}},
        {"500", [](Harness& h) { h.answer(500); }, "업데이트를 확인할 수 없습니다. 잠시 후 다시 시도하세요.", {}},
        {"302", [](Harness& h) { h.answer(302, "moved"); }, "업데이트를 확인할 수 없습니다. 잠시 후 다시 시도하세요.", {}},
        {"too large", [](Harness& h) { h.fail(DistributionError::tooLarge); }, "업데이트를 확인할 수 없습니다. 잠시 후 다시 시도하세요.", {}},
        {"forged", [](Harness& h) { h.answer(200, feed("1.4", 42).replace("\"signature\":\"", "\"signature\":\"AAAA")); },
         "업데이트를 확인할 수 없습니다. 잠시 후 다시 시도하세요.", {}},
        {"same build", [](Harness& h) { h.answer(200, feed("1.4", 41)); }, "최신 버전을 사용 중입니다.", {}},
        {"lower version", [](Harness& h) { h.answer(200, feed("1.2", 50)); }, "최신 버전을 사용 중입니다.", {}},
        {"system too old", [](Harness& h) { h.answer(200, feed("1.4", 42, "14.1")); }, "이 업데이트에는 시스템 버전 %@ 이상이 필요합니다.", "14.1"},
        {"newer", [](Harness& h) { h.answer(200, feed("1.4", 42)); }, "버전 %@ 업데이트가 있습니다.", "1.4"},
    };
    for (const Case& c : cases) {
        // A new harness for each case, since a check leaves its time and build numbers in the
        // store.
        Harness h;
        h.skipActivity();
        auto& service = h.make();
        // An automatic check is enough here, because without a stored last check one is due.
        service.checkForUpdates(false);
        ASSERT_EQ(h.pending.size(), 1u) << c.name;
        EXPECT_EQ(h.pending[0].request.url.toString(), "https://updates.brevold.test/v1/apps/brevold/release.json");
        EXPECT_EQ(h.pending[0].limit, 16384);
        // The time is stored when the request starts, before the answer, so a failed check also
        // delays the next automatic one.
        EXPECT_EQ(h.defaults.dateValue(Keys::lastCheck), h.clock);
        c.answer(h);
        EXPECT_EQ(service.statusKey(), c.key) << c.name;
        EXPECT_EQ(service.statusArgument(), c.argument) << c.name;
        EXPECT_FALSE(service.checking()) << c.name;
    }
}

TEST(AppDistributionCheck, VersionOrderUsesNumbersNotText) {
    Harness h;
    h.skipActivity();
    AppDistributionServices s = h.services();
    // As text 1.9 sorts after 1.10, but as numbers 9 is below 10. Build 50 is above the installed
    // 41, so only the version can turn this release down.
    s.installedVersion = "1.10";
    AppDistribution service(s);
    service.checkForUpdates(true);
    h.answer(200, feed("1.9", 50));
    EXPECT_EQ(service.statusKey(), "최신 버전을 사용 중입니다.");
    EXPECT_TRUE(h.offers.empty());
}

TEST(AppDistributionCheck, DowngradeAndReplay) {
    Harness h;
    h.skipActivity();
    auto& service = h.make();
    // Build 42 is newer than the installed 41 but below the highest seen, 50, so the feed is
    // refused as an older one played back.
    h.defaults.setValue(Keys::highestBuild, 50);
    service.checkForUpdates(true);
    h.answer(200, feed("1.4", 42));
    EXPECT_EQ(service.statusKey(), "업데이트를 확인할 수 없습니다. 잠시 후 다시 시도하세요.");
    // A refused feed must not lower the stored maximum, or the next old feed would pass.
    EXPECT_EQ(h.defaults.integerValue(Keys::highestBuild), 50);
    EXPECT_FALSE(h.defaults.contains(Keys::offeredBuild));
    EXPECT_TRUE(h.offers.empty());

    // The same feed again (a replay) is accepted but offered once a day at most.
    h.defaults.setValue(Keys::highestBuild, 42);
    service.checkForUpdates(false); // not due
    EXPECT_TRUE(h.pending.empty());
    // Exactly 24 hours is enough for a check to be due.
    h.clock = h.clock.addSecs(86400);
    service.checkForUpdates(false);
    h.answer(200, feed("1.4", 42));
    EXPECT_EQ(h.offers.size(), 1u);
    const QDateTime offeredAt = *h.defaults.dateValue(Keys::offeredAt);
    h.clock = h.clock.addSecs(86400);
    // The check is due again after another day, but the offer is made to look only 10 hours old.
    // This separates the two limits: the request runs, the offer does not.
    h.defaults.setValue(Keys::offeredAt, h.clock.addSecs(-10 * 3600));
    service.checkForUpdates(false);
    h.answer(200, feed("1.4", 42));
    EXPECT_EQ(service.statusArgument(), "1.4");
    EXPECT_EQ(h.offers.size(), 1u); // recently offered: no alert
    // A suppressed offer must leave its time alone, or daily checks could push the next offer back
    // forever.
    EXPECT_EQ(h.defaults.dateValue(Keys::offeredAt), h.clock.addSecs(-10 * 3600));
    service.checkForUpdates(true);
    h.answer(200, feed("1.4", 42));
    EXPECT_EQ(h.offers.size(), 2u); // the user's own check always offers
    EXPECT_EQ(h.defaults.dateValue(Keys::offeredAt), h.clock);
    EXPECT_NE(offeredAt, h.clock);
}

TEST(AppDistributionCheck, AutomaticChecksFollowTheDueRule) {
    struct Case {
        const char* name;
        QVariant lastCheck;
        bool runs;
    };
    // Must match the clock a Harness starts with, since the ages below are measured against it.
    const QDateTime now = QDateTime(QDate(2026, 3, 7), QTime(12, 0), Qt::UTC);
    // 24 hours is the first age that is due. A time in the future, a value that is no date and a
    // missing value all count as due, so a bad entry cannot block checks.
    Case cases[] = {
        {"23 h ago", now.addSecs(-23 * 3600), false},
        {"24 h ago", now.addSecs(-24 * 3600), true},
        {"in the future", now.addSecs(3600), true},
        {"a string", QString("yesterday"), true},
        {"absent", QVariant(), true},
    };
    for (const Case& c : cases) {
        Harness h;
        h.skipActivity();
        // An invalid QVariant stands for absent: the key is not written at all.
        if (c.lastCheck.isValid())
            h.defaults.setValue(Keys::lastCheck, c.lastCheck);
        auto& service = h.make();
        int changes = 0;
        QObject::connect(&service, &AppDistribution::changed, [&] { ++changes; });
        service.checkForUpdates(false);
        EXPECT_EQ(h.pending.size(), c.runs ? 1u : 0u) << c.name;
        // A check that is not due must not send the changed signal either.
        EXPECT_EQ(changes > 0, c.runs) << c.name;
    }
}

TEST(AppDistributionCheck, StartOnceAndTheHourlyTick) {
    Harness h;
    h.skipActivity();
    auto& service = h.make();
    service.start();
    // The second call adds neither a timer nor a request.
    service.start();
    EXPECT_EQ(h.timers.size(), 1u);
    EXPECT_EQ(h.pending.size(), 1u);
    service.checkForUpdates(true); // while checking: no second request
    EXPECT_EQ(h.pending.size(), 1u);
    h.answer(204);
    // The first check was recorded at this same clock time, so this tick finds nothing due.
    h.timers[0]();
    EXPECT_TRUE(h.pending.empty()); // not due yet
    h.clock = h.clock.addSecs(86400);
    h.timers[0]();
    EXPECT_EQ(h.pending.size(), 1u);
}

TEST(AppDistributionCheck, AutomaticChecksOffStillLetTheUserCheck) {
    Harness h;
    h.skipActivity();
    h.defaults.setValue(Keys::automaticChecks, false);
    auto& service = h.make();
    service.start();
    // Two days make a check due by time, so only the setting holds it back.
    h.clock = h.clock.addSecs(2 * 86400);
    h.timers.at(0)();
    EXPECT_TRUE(h.pending.empty());
    // The user's own check ignores the setting, and its result is offered as usual.
    service.checkForUpdates(true);
    h.answer(200, feed("1.4", 42));
    EXPECT_EQ(h.offers.size(), 1u);
}

TEST(AppDistributionCheck, BundleAndSystemVersions) {
    // The whole text must be one integer, with a sign allowed. Otherwise the result is 0, also for
    // a number too large for 64 bits.
    EXPECT_EQ(AppDistribution::parseBuild("42"), 42);
    EXPECT_EQ(AppDistribution::parseBuild("+7"), 7);
    EXPECT_EQ(AppDistribution::parseBuild("-3"), -3);
    EXPECT_EQ(AppDistribution::parseBuild("1.2"), 0);
    EXPECT_EQ(AppDistribution::parseBuild(""), 0);
    EXPECT_EQ(AppDistribution::parseBuild("99999999999999999999"), 0);
    // The value may be quoted or bare, and parts that are missing read as 0. A leading zero is
    // dropped, so 04 gives 4.
    auto v = AppDistribution::parseSystemVersion("NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n");
    EXPECT_EQ(v.major, 12);
    EXPECT_EQ(v.minor, 0);
    v = AppDistribution::parseSystemVersion("VERSION_ID=22.04.3\n");
    EXPECT_EQ(v.major, 22);
    EXPECT_EQ(v.minor, 4);
    EXPECT_EQ(v.patch, 3);
}

// --- daily activity record ---

TEST(AppDistributionActivity, FreshInstallSharesAndSendsOneRecordPerUtcDay) {
    Harness h;
    auto& service = h.make();
    // The constructor writes this choice when the store shows no earlier use.
    EXPECT_EQ(h.defaults.boolValue(Keys::shareStatistics), true);
    service.sendActivity();
    // The second call finds the first record under way and sends nothing.
    service.sendActivity();
    ASSERT_EQ(h.pending.size(), 1u);
    const auto& request = h.pending[0].request;
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.url.toString(), "https://updates.brevold.test/v1/apps/brevold/activity");
    EXPECT_EQ(request.contentType, "application/json");
    EXPECT_EQ(h.pending[0].limit, 1024);
    const QByteArray secret = *h.defaults.dataValue(Keys::activitySecret);
    ASSERT_EQ(secret.size(), 32);
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    EXPECT_EQ(body.value("day").toString(), "2026-03-07");
    // The day is part of the hashed label, so the value differs from day to day, while the install
    // value depends on the secret alone.
    EXPECT_EQ(body.value("activity").toString(), API::hashLabel("activity/2026-03-07", secret));
    EXPECT_EQ(body.value("install").toString(), API::hashLabel("install", secret));
    // No field beyond these three may be sent.
    EXPECT_EQ(body.size(), 3);
    h.answer(204);
    // Written only once the 204 has come, as is the acknowledgement of the install value.
    EXPECT_EQ(h.defaults.stringValue(Keys::activityDay), "2026-03-07");
    EXPECT_EQ(h.defaults.boolValue(Keys::installAcknowledged), true);

    service.sendActivity();
    EXPECT_TRUE(h.pending.empty());
    h.clock = h.clock.addDays(1);
    service.sendActivity();
    ASSERT_EQ(h.pending.size(), 1u);
    const QJsonObject next = QJsonDocument::fromJson(h.pending[0].request.body).object();
    EXPECT_EQ(next.value("day").toString(), "2026-03-08");
    // The install value is left out once the service has acknowledged it.
    EXPECT_FALSE(next.contains("install"));
    EXPECT_NE(next.value("activity"), body.value("activity"));
}

TEST(AppDistributionActivity, FailureIsNotRetriedThatDay) {
    Harness h;
    auto& service = h.make();
    service.sendActivity();
    h.answer(500);
    // Only success records the day as done. The attempt is kept under a key of its own, which is
    // what stops a second try.
    EXPECT_FALSE(h.defaults.contains(Keys::activityDay));
    EXPECT_FALSE(service.activityRunning());
    service.sendActivity();
    EXPECT_TRUE(h.pending.empty());
    h.clock = h.clock.addDays(1);
    service.sendActivity();
    ASSERT_EQ(h.pending.size(), 1u);
    // The first record was never acknowledged, so the install value goes out again.
    EXPECT_TRUE(QJsonDocument::fromJson(h.pending[0].request.body).object().contains("install"));
    h.answer(200); // only 204 counts
    EXPECT_FALSE(h.defaults.contains(Keys::activityDay));
}

TEST(AppDistributionActivity, TurningOffCancelsAndALate204WritesNothing) {
    Harness h;
    auto& service = h.make();
    service.sendActivity();
    ASSERT_EQ(h.pending.size(), 1u);
    // Ends the running request and deletes the secret, but keeps the day of the attempt, so
    // switching off and on cannot produce a second record that day.
    service.setShareStatistics(false);
    EXPECT_FALSE(service.activityRunning());
    EXPECT_FALSE(h.defaults.contains(Keys::activitySecret));
    EXPECT_EQ(h.defaults.stringValue(Keys::activityAttemptDay), "2026-03-07");
    // The harness still holds the callback and runs it after the cancel; the service must ignore
    // the answer.
    h.answer(204);
    EXPECT_FALSE(h.defaults.contains(Keys::activityDay));
    EXPECT_FALSE(h.defaults.contains(Keys::installAcknowledged));

    // On again the same day: nothing more that day.
    service.setShareStatistics(true);
    EXPECT_TRUE(h.pending.empty());
    // A later day: a new secret, and the install value again (it was never acknowledged).
    h.clock = h.clock.addDays(1);
    service.sendActivity();
    ASSERT_EQ(h.pending.size(), 1u);
    EXPECT_TRUE(QJsonDocument::fromJson(h.pending[0].request.body).object().contains("install"));
}

TEST(AppDistributionActivity, ReenablingMakesNewPseudonymsWithoutResendingInstall) {
    Harness h;
    auto& service = h.make();
    service.sendActivity();
    // Acknowledges the install value; that fact is kept even when the secret is deleted below.
    h.answer(204);
    const QByteArray first = *h.defaults.dataValue(Keys::activitySecret);
    service.setShareStatistics(false);
    h.clock = h.clock.addDays(3);
    // With sharing off, a new day alone sends nothing.
    service.sendActivity();
    EXPECT_TRUE(h.pending.empty());
    // Switching on sends the record due today by itself, without a call to sendActivity().
    service.setShareStatistics(true);
    ASSERT_EQ(h.pending.size(), 1u);
    const QByteArray second = *h.defaults.dataValue(Keys::activitySecret);
    EXPECT_NE(first, second);
    EXPECT_FALSE(QJsonDocument::fromJson(h.pending[0].request.body).object().contains("install"));
}

TEST(AppDistributionActivity, UpgradedInstallStaysOutAndBadSecretsAreReplaced) {
    Harness upgraded;
    // A stored check time shows that the app ran before, so sharing starts off until the user
    // chooses it.
    upgraded.defaults.setValue(Keys::lastCheck, upgraded.clock);
    auto& service = upgraded.make();
    EXPECT_EQ(upgraded.defaults.boolValue(Keys::shareStatistics), false);
    service.sendActivity();
    EXPECT_TRUE(upgraded.pending.empty());

    Harness fresh;
    fresh.defaults.setValue(Keys::shareStatistics, true);
    // One byte short of the 32 a secret must have.
    fresh.defaults.setValue(Keys::activitySecret, QByteArray(31, 'x'));
    fresh.make().sendActivity();
    EXPECT_EQ(fresh.defaults.dataValue(Keys::activitySecret)->size(), 32);
    // The short secret must be replaced by a new one, not filled up to the right length.
    EXPECT_NE(*fresh.defaults.dataValue(Keys::activitySecret), QByteArray(32, 'x'));
}

TEST(AppDistributionActivity, DayChangesAtUtcMidnight) {
    // 23:30 on 7 March five hours behind UTC is 04:30 UTC on 8 March.
    const QDateTime local(QDate(2025, 3, 7), QTime(23, 30), QTimeZone(-5 * 3600));
    EXPECT_EQ(API::utcDay(local), "2025-03-08");
    // The year is padded to four digits, which keeps the day text at a fixed length of ten
    // characters.
    EXPECT_EQ(API::utcDay(QDateTime(QDate(999, 1, 2), QTime(0, 0), Qt::UTC)), "0999-01-02");
    // The last argument decides whether the install value is included; with false only the day and
    // its activity value remain.
    const QByteArray body = API::activityBody(QByteArray(32, '\0'), "2025-03-08", false);
    EXPECT_EQ(QJsonDocument::fromJson(body).object().keys(), (QStringList{"activity", "day"}));
}
