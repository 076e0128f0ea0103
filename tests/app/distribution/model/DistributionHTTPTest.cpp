/*
 * Drives DistributionHTTP against a real HTTPS service on loopback and checks what it sends, what
 * it refuses and how a call can end. The fixture's helpers turn the callback interface into plain
 * calls: they start a request, wait until the callback has stored the outcome, and return it. An
 * outcome reports trouble in two places, error for a refusal by the distribution rules and
 * transport for a failure of the connection. Several tests then ask the server what reached it,
 * since the outcome alone would not show an extra or premature request.
 */
#include "DistributionFixture.h"

#include "tests/support/EventWait.h"

#include <QCoreApplication>

#include <set>

using namespace brevold;
using namespace brevold::test;
namespace API = brevold::AppDistributionAPI;

namespace {

const QByteArray kPackage = "PK-test-package";
// Lower-case hex SHA-256 of kPackage. The two must change together, or the download that should
// succeed fails its digest check.
const QString kPackageSha = "cf9851eaa13366cc5927c5088ec9abd631355442b51e8f7947b591beeb1b7a42";

// GoogleTest builds the fixture anew for each TEST_F, so the service's counts start from zero and
// a handler set in one test does not reach the next.
class DistributionHTTPTest : public ::testing::Test {
protected:
    LoopbackService service;
    QObject receiver;

    // Without a transport argument the request goes to the fixture's own service. The callback
    // writes to a local variable, so the wait has to come before the return. If no answer comes in
    // time, the test is marked failed and a default outcome is returned, so the caller never reads
    // an empty optional.
    DistributionOutcome run(const DistributionRequest& request, qint64 limit,
                            std::optional<DistributionTransport> transport = std::nullopt) {
        std::optional<DistributionOutcome> outcome;
        DistributionHTTP::read(request, limit, &receiver, [&](DistributionOutcome o) { outcome = std::move(o); },
                               transport.value_or(service.transport()));
        EXPECT_TRUE(waitUntil([&] { return outcome.has_value(); }));
        return outcome.value_or(DistributionOutcome{});
    }
    DistributionOutcome get(const QString& path, qint64 limit) {
        DistributionRequest request;
        request.url = service.url(path);
        return run(request, limit);
    }
    DistributionOutcome download(const SignedAppRelease& release) {
        std::optional<DistributionOutcome> outcome;
        DistributionHTTP::downloadPackage(release, &receiver, [&](DistributionOutcome o) { outcome = std::move(o); },
                                          service.transport());
        // The sixty seconds leave room for the size test, which streams more than packageLimit
        // bytes through TLS.
        EXPECT_TRUE(waitUntil([&] { return outcome.has_value(); }, std::chrono::seconds(60)));
        return outcome.value_or(DistributionOutcome{});
    }
};

SignedAppRelease fixtureRelease(const QString& sha = kPackageSha) {
    return {1, "1.4", 42, "12.0", "/releases/brevold/Brevold-1.4.zip", sha};
}

} // namespace

// Each address breaks one part of the rule: plain http, a port even though 443 is the default, a
// query, a fragment, a user, a user with password, another host, a host that merely begins with
// the service's name, and no address at all. The handler would answer 200, so an address that
// slipped through would show up as a success.
TEST_F(DistributionHTTPTest, AddressRuleRefusesBeforeAnyConnection) {
    service.server.setHandler([](const RecordedRequest&) { return LoopbackReply::json(200, "{}"); });
    const QString host = kServiceHost;
    for (const QString& address : {"http://" + host + "/v1/x", "https://" + host + ":443/v1/x",
                                   "https://" + host + "/x?y=1", "https://" + host + "/x#f",
                                   "https://u@" + host + "/x", "https://u:p@" + host + "/x",
                                   QString("https://other.test/x"), "HTTPS://" + host.toUpper() + ".evil/x", QString()}) {
        DistributionRequest request;
        request.url = QUrl(address);
        auto outcome = run(request, API::feedLimit);
        EXPECT_EQ(outcome.error, DistributionError::invalidResponse) << address.toStdString();
    }
    // An unconfigured service refuses every address.
    DistributionTransport none = service.transport();
    // Only the base is cleared. The connect override still points at the running service, and the
    // address is one that other tests fetch, so the refusal can come only from the missing base.
    none.base = QUrl();
    DistributionRequest request;
    request.url = service.url("/v1/apps/brevold/release.json");
    EXPECT_EQ(run(request, API::feedLimit, none).error, DistributionError::invalidResponse);
    // The front counts TLS handshakes and the server behind it counts connections; zero on both
    // shows that the refusals came before any traffic.
    EXPECT_EQ(service.front.handshakeCount(), 0);
    EXPECT_EQ(service.server.connectionCount(), 0u);
}

TEST_F(DistributionHTTPTest, SendsOnlyItsOwnHeadersAndTheBody) {
    service.server.setHandler([](const RecordedRequest&) { return LoopbackReply{204, {}, "", false, {}, {}}; });
    DistributionRequest post;
    post.method = "POST";
    post.url = service.url("/v1/apps/brevold/activity");
    post.contentType = "application/json";
    post.body = R"({"day":"2026-12-14"})";
    EXPECT_EQ(run(post, API::activityLimit).reply.status, 204);
    EXPECT_EQ(get("/v1/apps/brevold/release.json", API::feedLimit).reply.status, 204);

    auto requests = service.server.requests();
    ASSERT_EQ(requests.size(), 2u);
    const std::set<std::string> allowed = {"host", "user-agent", "accept-language", "accept-encoding",
                                           "content-type", "content-length", "connection"};
    for (const auto& r : requests) {
        for (const auto& [name, value] : r.headers) {
            // HTTP header names are case-insensitive, so they are lowered before the lookup. The
            // cast to unsigned char is needed because std::tolower is undefined for negative
            // values.
            std::string lower = name;
            for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            EXPECT_TRUE(allowed.count(lower)) << name << ": " << value;
        }
        EXPECT_EQ(r.header("Host"), kServiceHost.toStdString());
        EXPECT_EQ(r.header("User-Agent"), "Brevold");
        EXPECT_EQ(r.header("Accept-Language"), "*");
        // With identity the server is asked not to compress, so the bytes counted against a limit
        // or hashed are the bytes of the file itself.
        EXPECT_EQ(r.header("Accept-Encoding"), "identity");
    }
    // The order is fixed because run() waits for the POST's answer before the GET starts.
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/v1/apps/brevold/activity");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].body, R"({"day":"2026-12-14"})");
    EXPECT_EQ(requests[1].method, "GET");
    EXPECT_EQ(requests[1].target, "/v1/apps/brevold/release.json");
    EXPECT_FALSE(requests[1].header("Content-Type").has_value());
}

// The feed limit is 16384 bytes and is itself allowed. A declared length is refused from the
// header: that reply carries just 100 bytes but announces 16385. A chunked reply announces
// nothing, so its bytes have to be counted as they arrive.
TEST_F(DistributionHTTPTest, LimitHoldsForDeclaredAndStreamedBodies) {
    struct Case {
        const char* name;
        LoopbackReply reply;
        bool ok;
    };
    LoopbackReply declared = LoopbackReply::json(200, std::string(100, 'x'));
    declared.announcedLength = 16385;
    LoopbackReply chunked = LoopbackReply::json(200, std::string(16385, 'x'));
    chunked.chunked = true;
    LoopbackReply chunkedExact = LoopbackReply::json(200, std::string(16384, 'x'));
    chunkedExact.chunked = true;
    Case cases[] = {
        {"declared 16385", declared, false},
        {"chunked 16385", chunked, false},
        {"exactly 16384", LoopbackReply::json(200, std::string(16384, 'x')), true},
        {"chunked 16384", chunkedExact, true},
    };
    for (const Case& c : cases) {
        service.server.setHandler([&](const RecordedRequest&) { return c.reply; });
        auto outcome = get("/v1/apps/brevold/release.json", API::feedLimit);
        if (c.ok) {
            EXPECT_TRUE(outcome.ok()) << c.name;
            EXPECT_EQ(outcome.reply.body.size(), 16384) << c.name;
        } else {
            EXPECT_EQ(outcome.error, DistributionError::tooLarge) << c.name;
            // A body over the limit is dropped whole; the caller gets no truncated part.
            EXPECT_TRUE(outcome.reply.body.isEmpty()) << c.name;
        }
    }
}

// A redirect is handed back like any other reply, so ok() says that an answer arrived, not that
// its status is 200. Had it been followed, the status would be 200 and the server would have seen
// two requests.
TEST_F(DistributionHTTPTest, RedirectIsTheAnswer) {
    service.server.setHandler([](const RecordedRequest& r) {
        if (r.target == "/elsewhere")
            return LoopbackReply::json(200, "{}");
        return LoopbackReply{302, {{"Location", "https://updates.brevold.test/elsewhere"}}, "moved", false, {}, {}};
    });
    auto outcome = get("/v1/apps/brevold/release.json", API::feedLimit);
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(outcome.reply.status, 302);
    EXPECT_EQ(outcome.reply.body, "moved");
    EXPECT_EQ(service.server.requestCount(), 1u);
}

TEST_F(DistributionHTTPTest, StallEndsWithTheTransportsTimeOut) {
    service.server.setHandler([](const RecordedRequest&) { return LoopbackReply::silence(); });
    DistributionTransport shortWait = service.transport();
    shortWait.idleTimeout = std::chrono::milliseconds(300);
    DistributionRequest request;
    request.url = service.url("/v1/apps/brevold/release.json");
    auto outcome = run(request, API::feedLimit, shortWait);
    // A time-out is a transport failure, so error stays empty; a caller that looks at error alone
    // would miss it.
    EXPECT_FALSE(outcome.error.has_value());
    EXPECT_EQ(outcome.transport, HttpError::timedOut);
    EXPECT_TRUE(service.server.waitForPeerCloses(1));
}

// The script announces 100000 bytes, sends 5000 and then holds the connection open, so the call
// can end only by cancel, time-out or a lost connection.
TEST_F(DistributionHTTPTest, CancelInTheBodyAbortsAndAnswersNothing) {
    service.server.setHandler([](const RecordedRequest&) {
        return LoopbackReply::withScript([](LoopbackConnection& c) {
            c.writeHead(200, {{"Content-Length", "100000"}});
            c.write(std::string(5000, 'x'));
            c.waitForPeerClose(std::chrono::seconds(20));
        });
    });
    bool answered = false;
    DistributionRequest request;
    request.url = service.url("/releases/brevold/Brevold-1.4.zip");
    HttpCall call = DistributionHTTP::read(request, API::packageLimit, &receiver, [&](DistributionOutcome) { answered = true; },
                                           service.transport());
    ASSERT_TRUE(service.server.waitForRequests(1));
    // The request has arrived, but the first body bytes may still be on their way; the pause lets
    // them come in so that the cancel falls inside the body.
    QThread::msleep(100);
    call.cancel();
    EXPECT_TRUE(service.server.waitForPeerCloses(1));
    // An answer wrongly queued by cancel() would be delivered here, before the check that nothing
    // was answered.
    QCoreApplication::processEvents();
    EXPECT_FALSE(answered);
    EXPECT_FALSE(call.isActive());
}

TEST_F(DistributionHTTPTest, PackageIsKeptOnlyWithItsSignedDigest) {
    service.server.setHandler([](const RecordedRequest& r) {
        if (r.target == "/releases/brevold/Brevold-1.4.zip")
            return LoopbackReply::json(200, kPackage.toStdString());
        return LoopbackReply::json(404, "missing");
    });
    auto good = download(fixtureRelease());
    ASSERT_TRUE(good.ok());
    EXPECT_EQ(good.reply.body, kPackage);

    QString wrongDigit = kPackageSha;
    // The digest has 64 digits, so index 63 is the last one; it changes from 2 to 3 and the text
    // stays well formed.
    wrongDigit[63] = u'3';
    EXPECT_EQ(download(fixtureRelease(wrongDigit)).error, DistributionError::authentication);

    auto other = fixtureRelease();
    other.version = "1.5";
    other.packagePath = "/releases/brevold/Brevold-1.5.zip";
    EXPECT_EQ(download(other).error, DistributionError::authentication); // 404
    // The path requested is the one in the release record. The 404 body does not match the digest
    // either, so this case does not tell which check refused it.
    EXPECT_EQ(service.server.requests().back().target, "/releases/brevold/Brevold-1.5.zip");
}

TEST_F(DistributionHTTPTest, PackageOverSixtyFourMebibytesIsRefused) {
    LoopbackReply declared = LoopbackReply::json(200, "x");
    // One byte is sent but packageLimit + 1 are announced, so this reply must be refused on its
    // header; the streamed one must be refused while it is read.
    declared.announcedLength = API::packageLimit + 1;
    std::string big(static_cast<size_t>(API::packageLimit + 1), 'x');
    LoopbackReply streamed = LoopbackReply::json(200, big);
    streamed.chunked = true;
    for (const LoopbackReply& reply : {declared, streamed}) {
        service.server.setHandler([&](const RecordedRequest&) { return reply; });
        auto outcome = download(fixtureRelease());
        EXPECT_EQ(outcome.error, DistributionError::tooLarge);
        EXPECT_TRUE(outcome.reply.body.isEmpty());
    }
}

TEST_F(DistributionHTTPTest, WrongCertificateReachesNothing) {
    auto stranger = TestCertificates::make(kServiceHost);
    ASSERT_TRUE(stranger);
    // This front has a certificate for the right host name from another authority and forwards to
    // the same server. A client that checked the name but not the issuer would get through and be
    // counted there.
    LoopbackHttpsFront impostor(service.server.port(), stranger->certificate, stranger->key);
    DistributionTransport transport = service.transport();
    transport.connectOverride->port = impostor.port();
    DistributionRequest request;
    request.url = service.url("/v1/apps/brevold/release.json");
    auto outcome = run(request, API::feedLimit, transport);
    EXPECT_EQ(outcome.transport, HttpError::unreachable);
    EXPECT_EQ(service.server.requestCount(), 0u);
}

int main(int argc, char** argv) {
    // Must exist before the tests run, since waitUntil and processEvents depend on Qt's event
    // handling.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
