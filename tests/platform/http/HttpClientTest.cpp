/*
 * Runs HttpClient against scripted loopback servers and checks the reply, the typed error, the
 * limits, the framing, cancellation and the address rules. Most tests fill an HttpRequest and pass
 * it to the fixture's exchange, which sends it and waits for the handler; they then compare the
 * HttpResult and, in some, what the server recorded. Replies that must be exact to the byte come
 * from scripts writing straight to the connection. Many of these then wait for the client to
 * close, so the client has to find the end of the reply from its framing. Handlers are delivered
 * through Qt's event loop, which is why main creates a QCoreApplication first.
 */
#include "platform/http/HttpClient.h"
#include "tests/support/EventWait.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/LoopbackHttpsFront.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QHostAddress>
#include <QObject>
#include <QThread>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <optional>

using namespace brevold;
using namespace brevold::test;
using namespace std::chrono_literals;
using namespace std::string_literals;

namespace {

constexpr std::size_t kMiB = 1048576;

// The path is appended to the base URL as it is, with no separator added, so it has to start with
// a slash.
QUrl urlOf(const LoopbackHttpServer& server, const char* path = "/") {
    return QUrl(QString::fromStdString(server.baseUrl()) + QLatin1String(path));
}

class HttpClientTest : public ::testing::Test {
protected:
    // Sends and waits for the handler; a result that never comes fails the test.
    HttpResult exchange(HttpRequest request) {
        // Stays empty until the handler runs, which lets the wait tell "no result yet" from a
        // result that carries an error. If the wait gives up, the caller gets a default HttpResult
        // and the test has already failed.
        std::optional<HttpResult> result;
        QThread* caller = nullptr;
        // The HttpCall that send returns is dropped here and the transfer still completes: letting
        // go of the handle is not a cancel. The handler notes its thread because results must come
        // back on the thread that called send, whatever thread did the transfer.
        client.send(std::move(request), &receiver, [&](HttpResult r) {
            caller = QThread::currentThread();
            result = std::move(r);
        });
        EXPECT_TRUE(waitUntil([&] { return result.has_value(); }));
        EXPECT_EQ(caller, QThread::currentThread());
        return result.value_or(HttpResult{});
    }

    HttpClient client;
    // Declared after client and therefore destroyed before it. Destroying a receiver cancels its
    // calls, as DestroyingTheReceiverCancelsTheCall checks, so no handler of this fixture is still
    // due when the client goes.
    QObject receiver;
};

TEST_F(HttpClientTest, SendsMethodHeadersAndBodyAndReturnsTheReply) {
    LoopbackHttpServer server([](const RecordedRequest&) { return LoopbackReply::json(200, R"({"ok":true})"); });
    HttpRequest request;
    request.method = "POST";
    request.url = urlOf(server, "/v1/chat/completions");
    request.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer sk-test"}};
    // The non-ASCII text shows that the body travels as bytes: the server must record the same
    // UTF-8 sequence, with no conversion on the way.
    request.body = R"({"q":"한국어"})";
    const HttpResult result = exchange(request);

    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.response.status, 200);
    EXPECT_EQ(result.response.body, QByteArray(R"({"ok":true})"));
    EXPECT_EQ(result.response.header("content-type"), QByteArray("application/json"));
    ASSERT_EQ(server.requestCount(), 1u);
    const RecordedRequest seen = server.requests().front();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.target, "/v1/chat/completions");
    EXPECT_EQ(seen.header("Authorization"), "Bearer sk-test");
    EXPECT_EQ(seen.header("Content-Type"), "application/json");
    EXPECT_EQ(seen.body, R"({"q":"한국어"})");
    EXPECT_FALSE(seen.header("Cookie"));
}

// An HTTP error status is still a successful exchange: ok() holds and the status is 503. By
// default the error body is dropped, so text that a server echoes back does not reach the caller;
// readsErrorBodies opts in. The same request object is sent twice, with that flag as the only
// difference.
TEST_F(HttpClientTest, ErrorStatusEndsAtTheHeadUnlessErrorBodiesAreWanted) {
    LoopbackHttpServer server([](const RecordedRequest&) { return LoopbackReply::json(503, R"({"error":"secret echo"})"); });
    HttpRequest request;
    request.url = urlOf(server);
    HttpResult result = exchange(request);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.response.status, 503);
    EXPECT_TRUE(result.response.body.isEmpty());

    request.readsErrorBodies = true;
    result = exchange(request);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.response.status, 503);
    EXPECT_EQ(result.response.body, QByteArray(R"({"error":"secret echo"})"));
}

// The 302 is handed to the caller as the result. The trap counts connections and not just
// requests, so even opening a socket to the redirect target would fail the test. That matters
// because the request carries an Authorization header which must not travel to another server.
TEST_F(HttpClientTest, RedirectIsTheAnswerAndItsTargetGetsNothing) {
    LoopbackHttpServer trap([](const RecordedRequest&) { return LoopbackReply::json(200, "{}"); });
    LoopbackHttpServer server([&](const RecordedRequest&) {
        LoopbackReply reply;
        reply.status = 302;
        reply.headers = {{"Location", trap.baseUrl() + "/other"}};
        return reply;
    });
    HttpRequest request;
    request.method = "POST";
    request.url = urlOf(server);
    request.headers = {{"Authorization", "Bearer k"}};
    const HttpResult result = exchange(request);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.response.status, 302);
    EXPECT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(trap.connectionCount(), 0u);
}

// No request here sets bodyLimit, so the cases pin the default at exactly 1 MiB: 1048576 bytes
// pass and 1048577 do not. The limit has to hold whether the size is known from the head or only
// found while reading, and a body over it is dropped whole instead of being cut to the limit.
TEST_F(HttpClientTest, BodyLimitCountsAnnouncedStreamedAndDecodedBytes) {
    const std::string exact(kMiB, 'a');
    const std::string over(kMiB + 1, 'a');
    struct Case {
        const char* name;
        LoopbackReply reply;
        HttpError expected;
    };
    LoopbackReply announced = LoopbackReply::json(200, "{}");
    // Only "{}" is really sent, so tooLarge can come from nothing but the announced length of
    // 1048577.
    announced.announcedLength = kMiB + 1;
    LoopbackReply chunkedOver = LoopbackReply::json(200, over);
    chunkedOver.chunked = true;
    LoopbackReply chunkedHuge = LoopbackReply::json(200, std::string(10 * kMiB, 'b'));
    chunkedHuge.chunked = true;
    // No length and no chunking, so the head gives no hint of the size. The loop ends only when a
    // write fails, which means the client has to hang up by itself once it has read past the
    // limit.
    LoopbackReply endless = LoopbackReply::withScript([](LoopbackConnection& c) {
        if (!c.writeHead(200)) return;
        const std::string block(65536, 'x');
        while (c.write(block)) {
        }
    });
    const Case cases[] = {
        {"announced one byte over", announced, HttpError::tooLarge},
        {"exactly the limit", LoopbackReply::json(200, exact), HttpError::none},
        {"chunked one byte over", chunkedOver, HttpError::tooLarge},
        {"chunked ten times over", chunkedHuge, HttpError::tooLarge},
        {"endless unannounced body", endless, HttpError::tooLarge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackHttpServer server([&](const RecordedRequest&) { return c.reply; });
        HttpRequest request;
        request.url = urlOf(server);
        const HttpResult result = exchange(request);
        EXPECT_EQ(result.error, c.expected);
        if (c.expected == HttpError::none) EXPECT_EQ(result.response.body.size(), qsizetype(kMiB));
        else EXPECT_TRUE(result.response.body.isEmpty());
    }
}

TEST_F(HttpClientTest, CodedBodiesArriveAsSentAndAreNeverInflated) {
    // 64 MiB of zeros shrink to roughly 65 KB, since deflate reaches at most about 1032 to 1. That
    // is far below the default limit of 1 MiB, while the inflated data would be far above it. A
    // client that inflated the body would therefore fail here, either by its size or by the
    // comparison of the bytes.
    const std::string bomb = gzipCompress(std::string(64 * kMiB, '\0'));
    LoopbackHttpServer server([&](const RecordedRequest&) {
        LoopbackReply reply = LoopbackReply::json(200, bomb);
        reply.headers.emplace_back("Content-Encoding", "gzip");
        return reply;
    });
    HttpRequest request;
    request.url = urlOf(server);
    const HttpResult result = exchange(request);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.response.body, QByteArray::fromStdString(bomb));
    EXPECT_EQ(server.requests().front().header("Accept-Encoding"), "identity");

    // The limit counts the bytes as they came.
    request.bodyLimit = qint64(bomb.size()) - 1;
    EXPECT_EQ(exchange(request).error, HttpError::tooLarge);
}

// Sorts failures by how far the reply got. With no head in time the error is timedOut, and bytes
// that are no HTTP head give unreachable. Once a head has arrived, a body that is cut short,
// stalls or outlasts the total time gives interrupted.
TEST_F(HttpClientTest, TimingAndTransportFailuresAreTyped) {
    struct Case {
        const char* name;
        LoopbackReply reply;
        HttpTimeouts timeouts;
        HttpError expected;
    };
    // The first value is the idle time, the longest gap between bytes, and the second the time for
    // the whole exchange. The drip cases below tell the two apart.
    const HttpTimeouts quick{1000ms, 10000ms};
    // Announces 100 bytes, sends 50 and returns, which closes the connection. The missing half
    // must be reported and not passed off as a short body. The && chains in these scripts stop at
    // the first step that fails, for example when the client has gone.
    LoopbackReply truncated = LoopbackReply::withScript([](LoopbackConnection& c) {
        c.writeHead(200, {{"Content-Length", "100"}}) && c.write(std::string(50, 'x'));
    });
    LoopbackReply lateHeadWithin = LoopbackReply::withScript([](LoopbackConnection& c) {
        c.pause(100ms) && c.writeHead(200, {{"Content-Length", "2"}}) && c.write("{}");
    });
    // Eight gaps of 60 ms add up to about 480 ms. Each gap is well under the idle time of 1000 ms
    // and the sum is under the total, so this slow body must succeed.
    LoopbackReply dripWithinIdle = LoopbackReply::withScript([](LoopbackConnection& c) {
        if (!c.writeHead(200, {{"Content-Length", "8"}})) return;
        for (int i = 0; i < 8 && c.pause(60ms) && c.write("x"); ++i) {
        }
    });
    // Runs with 300 ms idle and 700 ms total. Gaps of 100 ms never trip the idle time, so it is
    // the total that ends the transfer, after about seven of the 1000 announced bytes. A client
    // that restarted its only timer on each byte would go on reading.
    LoopbackReply dripPastTotal = LoopbackReply::withScript([](LoopbackConnection& c) {
        if (!c.writeHead(200, {{"Content-Length", "1000"}})) return;
        while (c.pause(100ms) && c.write("x")) {
        }
    });
    LoopbackReply stallAfterHead = LoopbackReply::withScript([](LoopbackConnection& c) {
        c.writeHead(200, {{"Content-Length", "10"}}) && c.write("x") && c.waitForPeerClose(60s);
    });
    LoopbackReply notHttp = LoopbackReply::withScript([](LoopbackConnection& c) { c.write("SSH-2.0-OpenSSH\r\n\r\n"); });
    const Case cases[] = {
        {"truncated body", truncated, quick, HttpError::interrupted},
        {"head never sent", LoopbackReply::silence(), quick, HttpError::timedOut},
        {"head late but within the idle time", lateHeadWithin, quick, HttpError::none},
        {"body dripped within the idle time", dripWithinIdle, quick, HttpError::none},
        {"body dripped past the total time", dripPastTotal, HttpTimeouts{300ms, 700ms}, HttpError::interrupted},
        {"body stalls after the head", stallAfterHead, quick, HttpError::interrupted},
        {"not an HTTP reply", notHttp, quick, HttpError::unreachable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackHttpServer server([&](const RecordedRequest&) { return c.reply; });
        HttpRequest request;
        request.url = urlOf(server);
        request.timeouts = c.timeouts;
        EXPECT_EQ(exchange(request).error, c.expected);
    }
}

TEST_F(HttpClientTest, ResponseHeadAndFramingLinesAreBounded) {
    // Each script writes its head in 4 KiB blocks, up to 64 MiB, then waits for the client to
    // close. A client that reads on keeps growing until its timeout.
    constexpr std::size_t kCeiling = 64 * kMiB;
    struct Case {
        const char* name;
        std::string start;
        std::string block;
        HttpError expected;
    };
    // The first two cases grow a single line, while the third sends complete lines and so needs a
    // limit on the head as a whole. In the last one the head is already finished and the chunk
    // size goes on as 1000..., so the failure belongs to the body and is interrupted instead of
    // headTooLarge.
    const Case cases[] = {
        {"a header line that never ends", "HTTP/1.1 200 OK\r\nX-Endless: ", std::string(4096, 'a'),
         HttpError::headTooLarge},
        {"a status line that never ends", "HTTP/1.1 200 ", std::string(4096, 'b'), HttpError::headTooLarge},
        {"header lines that never end the head", "HTTP/1.1 200 OK\r\n",
         "X-Many: " + std::string(4084, 'c') + "\r\n", HttpError::headTooLarge},
        {"a chunk-size line that never ends", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1",
         std::string(4096, '0'), HttpError::interrupted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own counter. The script holds it by value through the shared_ptr,
        // because the handler only returns the script and the script runs later.
        auto written = std::make_shared<std::atomic<std::size_t>>(0);
        LoopbackHttpServer server([&](const RecordedRequest&) {
            return LoopbackReply::withScript([&c, written](LoopbackConnection& connection) {
                if (!connection.write(c.start)) return;
                while (*written < kCeiling && connection.write(c.block)) *written += c.block.size();
                connection.waitForPeerClose(60s);
            });
        });
        HttpRequest request;
        request.url = urlOf(server);
        request.timeouts = {20000ms, 20000ms};
        const HttpResult result = exchange(request);
        EXPECT_EQ(result.error, c.expected);
        // Status 0 means that no complete head was read. In the chunk-size case the head was
        // complete, so its 200 is kept although the body failed.
        EXPECT_EQ(result.response.status, c.expected == HttpError::headTooLarge ? 0 : 200);
        // The script stops writing when a write fails or at 64 MiB, then waits for the close.
        // Seeing that close shows that the client ended the connection itself after giving up.
        EXPECT_TRUE(server.waitForPeerCloses(1));
        // The client read no more than the limit and one read beyond it, whatever was sent.
        EXPECT_GT(result.received, qint64(1024));
        EXPECT_LE(result.received, kHttpHeadLimit + 64 * 1024);
    }

    // A large head within the limit, after an interim 100 Continue head, is read whole.
    std::string fields;
    // Each field takes 512 bytes plus the digits of its number, so X-Field-0 takes 513. The loop
    // stops at the first total of 60 KiB or more, which is 120 fields and 61690 bytes.
    for (int i = 0; fields.size() < 60 * 1024; ++i) fields += "X-Field-" + std::to_string(i) + ": " + std::string(500, 'v') + "\r\n";
    LoopbackHttpServer server([&](const RecordedRequest&) {
        return LoopbackReply::withScript([&](LoopbackConnection& connection) {
            // Both heads go out in one write, so the client has to find the end of the interim
            // head inside what it has read and start again from there. Taking the 100 as the
            // answer would give the wrong status and no fields.
            connection.write("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n" + fields + "Content-Length: 2\r\n\r\n{}");
        });
    });
    HttpRequest request;
    request.url = urlOf(server);
    const HttpResult result = exchange(request);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.response.status, 200);
    EXPECT_EQ(result.response.header("X-Field-3"), QByteArray(500, 'v'));
    EXPECT_EQ(result.response.body, QByteArray("{}"));
}

TEST_F(HttpClientTest, RepliesAreFramedByLengthChunksOrClose) {
    struct Case {
        const char* name;
        QByteArray method;
        std::string reply;
        int status;
        QByteArray body;
    };
    // The chunked case joins 5 + 1 + 5 bytes to "hello world", ignoring the ";ext=1" extension and
    // the trailer. The 204 and HEAD cases announce 5 bytes that never come: a client that waited
    // for them would end in an error. The last case spans 3 MiB, so its body has to be put
    // together from many reads.
    const Case cases[] = {
        {"body until close", "GET", "HTTP/1.0 200 OK\r\nX-A: 1\r\n\r\nuntil close", 200, "until close"},
        {"chunked with extensions and trailer", "GET",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;ext=1\r\nhello\r\n1\r\n \r\n5\r\nworld\r\n0\r\nX-Trailer: t\r\n\r\n",
         200, "hello world"},
        {"no body after 204", "GET", "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\n", 204, ""},
        {"no body for HEAD", "HEAD", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", 200, ""},
        {"folded header and bare line ends", "GET", "HTTP/1.1 200 OK\nX-A: one\n  two\nContent-Length: 2\n\nok", 200, "ok"},
        {"a large body", "GET", "HTTP/1.1 200 OK\r\nContent-Length: 3145728\r\n\r\n" + std::string(3 * kMiB, 'L'), 200,
         QByteArray(3 * kMiB, 'L')},
    };
    const auto certificates = TestCertificates::make(QStringLiteral("framing.test"));
    ASSERT_TRUE(certificates);
    for (const Case& c : cases) {
        // Each reply is sent plainly and then through a TLS front that sits before the same
        // server, so framing must not depend on how the bytes are split up by the transport.
        for (const bool tls : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (tls ? " over TLS" : ""));
            LoopbackHttpServer server([&](const RecordedRequest&) {
                return LoopbackReply::withScript([&](LoopbackConnection& connection) {
                    // The connection closes after the script: only then does a body "until close" end.
                    connection.write(c.reply);
                    // The case is picked by its name, so renaming it in the table changes what the
                    // script does. In the other cases the connection stays open for up to 20 s,
                    // and the client must finish on the framing alone.
                    if (std::string(c.name) != "body until close") connection.waitForPeerClose(20s);
                });
            });
            LoopbackHttpsFront front(server.port(), certificates->certificate, certificates->key);
            HttpRequest request;
            request.method = c.method;
            // The 3 MiB case would exceed the default limit of 1 MiB.
            request.bodyLimit = 4 * kMiB;
            request.url = urlOf(server);
            if (tls) {
                request.url = QUrl(QStringLiteral("https://framing.test/"));
                // The URL keeps the name the certificate was made for, while the override supplies
                // the address and port to connect to and the authority to trust. This way the test
                // needs neither name resolution nor a certificate installed on the machine.
                request.connectOverride = HttpConnectOverride{QStringLiteral("127.0.0.1"), front.port(), {certificates->authority.toPem()}};
            }
            const HttpResult result = exchange(request);
            ASSERT_TRUE(result.ok()) << int(result.error);
            EXPECT_EQ(result.response.status, c.status);
            EXPECT_EQ(result.response.body, c.body);
            if (std::string(c.name) == "folded header and bare line ends") {
                // The line break and the two blanks after it become one blank. The lookup also
                // finds the field as "x-a" although it was sent as "X-A", since field names ignore
                // case.
                EXPECT_EQ(result.response.header("x-a"), "one two");
            }
        }
    }
}

// A head that frames its body more than one way, or a framing line that is not what HTTP/1.1
// writes, is refused: whoever reads such a reply differently from us would see another body.
TEST_F(HttpClientTest, FramingThatCanBeReadMoreThanOneWayIsRefused) {
    struct Case {
        const char* name;
        std::string reply;
        HttpError expected;
        QByteArray body; // when it succeeds
    };
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    const std::string chunkedHead = ok + "Transfer-Encoding: chunked\r\n\r\n";
    // The error tells where the reading stopped. A head whose framing is in doubt gives
    // unreachable, a clear framing with a coding the client does not undo gives undecodable, and a
    // bad chunk-size line or trailer, met after the head was accepted, gives interrupted. The
    // order of codings matters: "gzip" then "chunked" is framed properly but cannot be decoded,
    // while "chunked" then "gzip" leaves the end of the body undefined. Literals holding a NUL
    // carry the s suffix, because a plain char pointer would end at it.
    const Case cases[] = {
        {"two differing Content-Length fields", ok + "Content-Length: 5\r\nContent-Length: 7\r\n\r\nhello, w",
         HttpError::unreachable, {}},
        {"a Content-Length list that differs", ok + "Content-Length: 5, 7\r\n\r\nhello, w", HttpError::unreachable, {}},
        {"the same Content-Length twice", ok + "Content-Length: 5\r\nContent-Length: 5\r\n\r\nhello", HttpError::none,
         "hello"},
        {"the same Content-Length as a list", ok + "Content-Length: 5 , 5\r\n\r\nhello", HttpError::none, "hello"},
        {"a signed Content-Length", ok + "Content-Length: -0\r\n\r\nhello", HttpError::unreachable, {}},
        {"a hexadecimal Content-Length", ok + "Content-Length: 0x5\r\n\r\nhello", HttpError::unreachable, {}},
        {"an unknown transfer coding", ok + "Transfer-Encoding: xchunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
         HttpError::undecodable, {}},
        {"chunked then another coding in a second field",
         ok + "Transfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n\r\n5\r\nhello\r\n0\r\n\r\n", HttpError::unreachable,
         {}},
        {"another coding then chunked in a second field",
         ok + "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", HttpError::undecodable,
         {}},
        {"chunked twice", ok + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
         HttpError::unreachable, {}},
        {"chunked twice in one list", ok + "Transfer-Encoding: chunked, chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
         HttpError::unreachable, {}},
        {"an empty transfer coding", ok + "Transfer-Encoding: \r\nContent-Length: 5\r\n\r\nhello", HttpError::unreachable,
         {}},
        {"a transfer coding in an HTTP/1.0 reply",
         "HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", HttpError::unreachable, {}},
        {"chunked in capitals", ok + "Transfer-Encoding: Chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", HttpError::none, "hello"},
        {"chunked over a Content-Length", ok + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
         HttpError::unreachable, {}},
        {"a chunk size with a plus sign", chunkedHead + "+5\r\nhello\r\n0\r\n\r\n", HttpError::interrupted, {}},
        {"a chunk size with 0x", chunkedHead + "0x5\r\nhello\r\n0\r\n\r\n", HttpError::interrupted, {}},
        {"a chunk size after a blank", chunkedHead + " 5\r\nhello\r\n0\r\n\r\n", HttpError::interrupted, {}},
        {"a chunk size followed by junk", chunkedHead + "5x\r\nhello\r\n0\r\n\r\n", HttpError::interrupted, {}},
        {"a chunk size, blanks and an extension", chunkedHead + "5 \t;name=value\r\nhello\r\n0\r\n\r\n", HttpError::none,
         "hello"},
        {"a NUL in a header value", ok + "X-A: a\0b\r\nContent-Length: 5\r\n\r\nhello"s,
         HttpError::unreachable, {}},
        {"a NUL in a header name", ok + "X-\0A: b\r\nContent-Length: 5\r\n\r\nhello"s,
         HttpError::unreachable, {}},
        {"a bare CR in a header value", ok + "X-A: a\rContent-Length: 9\r\nContent-Length: 5\r\n\r\nhello",
         HttpError::unreachable, {}},
        {"a NUL in a trailer", chunkedHead + "5\r\nhello\r\n0\r\nX-T: \0\r\n\r\n"s, HttpError::interrupted,
         {}},
        // White space between a field's name and its colon: one reader takes the field, another
        // drops it, so the same bytes frame two bodies.
        {"a Content-Length with a blank before its colon", ok + "Content-Length : 5\r\n\r\nhello",
         HttpError::unreachable, {}},
        {"a Content-Length with a tab before its colon", ok + "Content-Length\t: 5\r\n\r\nhello",
         HttpError::unreachable, {}},
        {"a Transfer-Encoding with a blank before its colon",
         ok + "Transfer-Encoding : chunked\r\nContent-Length: 9\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
         HttpError::unreachable, {}},
        {"any other field with a blank before its colon", ok + "X-Whatever : a\r\nContent-Length: 5\r\n\r\nhello",
         HttpError::unreachable, {}},
        {"a blank inside a field name", ok + "X Whatever: a\r\nContent-Length: 5\r\n\r\nhello",
         HttpError::unreachable, {}},
        {"a first field line that starts with a blank", ok + " Content-Length: 5\r\n\r\nhello",
         HttpError::unreachable, {}},
        {"a trailer with a blank before its colon", chunkedHead + "5\r\nhello\r\n0\r\nX-T : a\r\n\r\n",
         HttpError::interrupted, {}},
        {"a trailer line without a name", chunkedHead + "5\r\nhello\r\n0\r\n: a\r\n\r\n",
         HttpError::interrupted, {}},
        {"a well-formed trailer", chunkedHead + "5\r\nhello\r\n0\r\nX-T: a\r\n\r\n", HttpError::none, "hello"},
        {"blanks around a value", ok + "Content-Length: \t 5 \t\r\n\r\nhello", HttpError::none, "hello"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackHttpServer server([&](const RecordedRequest&) {
            return LoopbackReply::withScript([&](LoopbackConnection& connection) {
                connection.write(c.reply);
                connection.waitForPeerClose(20s);
            });
        });
        HttpRequest request;
        request.url = urlOf(server);
        const HttpResult result = exchange(request);
        EXPECT_EQ(result.error, c.expected);
        // Refused cases expect an empty body even where "hello" had already been read, as when a
        // bad trailer follows a good chunk. The caller must not be given part of a reply whose end
        // was refused.
        EXPECT_EQ(result.response.body, c.body);
    }
}

// A reply framed both by a transfer coding and by a length, or whose framing field is folded onto
// a next line, is read one way by one reader and another way by the next: it is refused. A fold in
// any other field is still unfolded.
TEST_F(HttpClientTest, ALengthBesideATransferCodingOrAFoldedFramingFieldIsRefused) {
    struct Case {
        const char* name;
        std::string head; // after the status line, up to and with the blank line
        std::string body;
        HttpError expected;
        QByteArray read; // when it succeeds
    };
    // These are 3 + 7 + 5 = 15 bytes, which is why one case below announces a length of 15. There
    // both ways of framing end at the same byte, and the reply is refused all the same.
    const std::string chunks = "5\r\nhello\r\n0\r\n\r\n";
    // 61 bytes that, taken by the length, hold more than the chunks.
    const std::string chunksThenMore = "2f\r\n" + std::string(47, 'x') + "\r\n0\r\n\r\n" + "end";
    // A fold is refused in a framing field even if it adds nothing but a blank, as in the length
    // folded after its digits. The last case is the counterpart: the same kind of fold in X-Note
    // leaves the framing clear, so the body arrives.
    const Case cases[] = {
        {"a transfer coding folded onto the next line, beside a length",
         "Transfer-Encoding:\r\n chunked\r\nContent-Length: 61\r\n\r\n", chunksThenMore, HttpError::unreachable, {}},
        {"a transfer coding folded onto the next line", "Transfer-Encoding:\r\n chunked\r\n\r\n", chunks,
         HttpError::unreachable, {}},
        {"a transfer coding list folded by a tab", "Transfer-Encoding: gzip,\r\n\tchunked\r\n\r\n", chunks,
         HttpError::unreachable, {}},
        {"a length folded onto the next line", "Content-Length:\r\n 5\r\n\r\n", "hello", HttpError::unreachable, {}},
        {"a length folded after its digits", "Content-Length: 5\r\n \r\n\r\n", "hello", HttpError::unreachable, {}},
        {"a length, then chunked", "Content-Length: 61\r\nTransfer-Encoding: chunked\r\n\r\n", chunksThenMore,
         HttpError::unreachable, {}},
        {"chunked, then a length", "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n", chunks,
         HttpError::unreachable, {}},
        {"chunked, then a length in other capitals", "transfer-encoding: chunked\r\ncontent-length: 15\r\n\r\n", chunks,
         HttpError::unreachable, {}},
        {"another field folded", "X-Note: a\r\n b\r\nContent-Length: 5\r\n\r\n", "hello", HttpError::none, "hello"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string reply = "HTTP/1.1 200 OK\r\n" + c.head + c.body;
        LoopbackHttpServer server([&](const RecordedRequest&) {
            return LoopbackReply::withScript([&](LoopbackConnection& connection) {
                connection.write(reply);
                connection.waitForPeerClose(20s);
            });
        });
        HttpRequest request;
        request.url = urlOf(server);
        const HttpResult result = exchange(request);
        EXPECT_EQ(result.error, c.expected);
        EXPECT_EQ(result.response.body, c.read);
    }
}

TEST_F(HttpClientTest, UnreachableAndInvalidRequests) {
    int unusedPort = 0;
    {
        // Bound just long enough to learn a free port. When the block ends the server is gone, so
        // connecting to that port should be refused.
        LoopbackHttpServer closed;
        unusedPort = closed.port();
    }
    LoopbackHttpServer plain([](const RecordedRequest&) { return LoopbackReply::json(200, "{}"); });
    struct Case {
        QString url;
        HttpHeaders headers;
        HttpError expected;
    };
    // The first two cases fail on the network: nothing listens on the port, and the TLS handshake
    // meets a server that speaks plain HTTP. The other four must fail before any connection is
    // made: two have schemes other than http and https, one has a line break in a header value
    // that would start a second header, and one has a blank in a header name.
    const Case cases[] = {
        {QStringLiteral("http://127.0.0.1:%1/").arg(unusedPort), {}, HttpError::unreachable},
        {QStringLiteral("https://127.0.0.1:%1/").arg(plain.port()), {}, HttpError::unreachable},
        {QStringLiteral("file:///etc/passwd"), {}, HttpError::invalidRequest},
        {QStringLiteral("data:,hello"), {}, HttpError::invalidRequest},
        {QString::fromStdString(plain.baseUrl()), {{"Authorization", "Bearer a\r\nX-Injected: 1"}}, HttpError::invalidRequest},
        {QString::fromStdString(plain.baseUrl()), {{"Bad Name", "v"}}, HttpError::invalidRequest},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        HttpRequest request;
        request.url = QUrl(c.url);
        request.headers = c.headers;
        request.timeouts = {2000ms, 5000ms};
        EXPECT_EQ(exchange(request).error, c.expected);
    }
    // The refused requests never reached the plain server; the TLS attempt connected only.
    EXPECT_EQ(plain.requestCount(), 0u);
}

TEST_F(HttpClientTest, CookiesAreNeitherKeptNorSent) {
    LoopbackHttpServer server([](const RecordedRequest&) {
        LoopbackReply reply = LoopbackReply::json(200, "{}");
        // Path=/ makes the cookie match the second request, which goes to the same URL. A client
        // that kept cookies would therefore send it back.
        reply.headers.emplace_back("Set-Cookie", "session=abc; Path=/");
        return reply;
    });
    HttpRequest request;
    request.url = urlOf(server);
    ASSERT_TRUE(exchange(request).ok());
    ASSERT_TRUE(exchange(request).ok());
    ASSERT_EQ(server.requestCount(), 2u);
    EXPECT_FALSE(server.requests()[1].header("Cookie"));
}

TEST_F(HttpClientTest, CancelAbortsTheTransferAndSilencesTheHandler) {
    LoopbackHttpServer server([](const RecordedRequest&) { return LoopbackReply::silence(); });
    HttpRequest request;
    request.url = urlOf(server);
    bool called = false;
    HttpCall call = client.send(request, &receiver, [&](HttpResult) { called = true; });
    // Waiting until the server has the request makes sure that the cancel hits a running transfer
    // and not one that is still queued.
    ASSERT_TRUE(server.waitForRequests(1));
    EXPECT_TRUE(call.isActive());
    call.cancel();
    EXPECT_FALSE(call.isActive());
    EXPECT_TRUE(server.waitForPeerCloses(1));
    EXPECT_TRUE(waitUntil([&] { return client.runningCount() == 0; }));
    // Runs whatever is still queued for this thread, so that a handler delivered late would set
    // called before the check.
    QCoreApplication::processEvents();
    EXPECT_FALSE(called);
}

TEST_F(HttpClientTest, DestroyingTheReceiverCancelsTheCall) {
    LoopbackHttpServer server([](const RecordedRequest&) { return LoopbackReply::silence(); });
    HttpRequest request;
    request.url = urlOf(server);
    bool called = false;
    auto owner = std::make_unique<QObject>();
    HttpCall call = client.send(request, owner.get(), [&](HttpResult) { called = true; });
    ASSERT_TRUE(server.waitForRequests(1));
    // There is no call to cancel() here. The end of the receiver alone must deactivate the call
    // and close the connection, since the handler may refer to things that died with it.
    owner.reset();
    EXPECT_FALSE(call.isActive());
    EXPECT_TRUE(server.waitForPeerCloses(1));
    QCoreApplication::processEvents();
    EXPECT_FALSE(called);
}

TEST_F(HttpClientTest, DecodeRunsOffTheCallersThread) {
    LoopbackHttpServer server([](const RecordedRequest&) { return LoopbackReply::json(200, "12345"); });
    HttpRequest request;
    request.url = urlOf(server);
    QThread* decodeThread = nullptr;
    std::optional<int> value;
    // This form of send takes two functions: the first turns the HttpResult into a value off the
    // calling thread, the second receives that value for the receiver. Here the body "12345"
    // becomes its size, 5. decodeThread is read only after value is set, and by then the decoding
    // has returned.
    client.send(
        request, &receiver,
        [&](HttpResult result) {
            decodeThread = QThread::currentThread();
            return result.response.body.size();
        },
        [&](qsizetype size) { value = int(size); });
    ASSERT_TRUE(waitUntil([&] { return value.has_value(); }));
    EXPECT_EQ(*value, 5);
    EXPECT_NE(decodeThread, QThread::currentThread());
}

TEST_F(HttpClientTest, PlainHttpGoesOnlyToALoopbackAddressOfTheName) {
    LoopbackHttpServer server([](const RecordedRequest&) { return LoopbackReply::json(200, "{}"); });
    // The resolver is a global setting, not part of the client, so it is taken out again at the
    // end. Names it does not know get an empty list, which stands for a failed lookup.
    setHttpNameResolverForTesting([](const QString& name) -> QList<QHostAddress> {
        if (name == QLatin1String("elsewhere.test")) return {QHostAddress(QStringLiteral("192.0.2.7"))};
        if (name == QLatin1String("mixed.test"))
            return {QHostAddress(QStringLiteral("192.0.2.7")), QHostAddress(QStringLiteral("127.0.0.1"))};
        // As "localhost" resolves on Debian: the server listens on the second address only.
        if (name == QLatin1String("twofold.test"))
            return {QHostAddress(QStringLiteral("::1")), QHostAddress(QStringLiteral("127.0.0.1"))};
        // Both addresses are loopback, so the rule allows them, but the server listens on neither.
        // The client has to run through the list and then report unreachable.
        if (name == QLatin1String("nowhere.test"))
            return {QHostAddress(QStringLiteral("::1")), QHostAddress(QStringLiteral("127.0.0.2"))};
        return {};
    });
    struct Case {
        const char* host;
        bool served;
    };
    // In "mixed.test" the outside address comes first and must be skipped without dropping the
    // name. The last case is an address instead of a name, so the rule also has to hold where
    // nothing is looked up.
    const Case cases[] = {{"elsewhere.test", false}, {"unknown.test", false}, {"mixed.test", true},
                          {"twofold.test", true},    {"nowhere.test", false}, {"192.0.2.7", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        HttpRequest request;
        request.url = QUrl(QStringLiteral("http://%1:%2/v1").arg(QLatin1String(c.host)).arg(server.port()));
        request.headers = {{"Authorization", "Bearer sk-test"}};
        // Long enough that an unreachable result comes from the address rule or from a refused
        // connection, not from time running out.
        request.timeouts = {std::chrono::milliseconds(60000), std::chrono::milliseconds(60000)};
        // One server serves the whole table and its count adds up: "mixed.test" takes it from 0 to
        // 1 and "twofold.test" from 1 to 2. Each case therefore compares with the count just
        // before it.
        const std::size_t before = server.requestCount();
        const HttpResult result = exchange(request);
        if (c.served) {
            EXPECT_TRUE(result.ok());
            ASSERT_EQ(server.requestCount(), before + 1);
            // The Host field must name the host of the URL, not the address the client picked for
            // it.
            EXPECT_EQ(server.requests().back().header("Host"), std::string(c.host) + ":" + std::to_string(server.port()));
        } else {
            EXPECT_EQ(result.error, HttpError::unreachable);
            EXPECT_EQ(server.requestCount(), before);
        }
    }
    setHttpNameResolverForTesting({});
}

// The rule without Qt Network (the weather endpoints use it) says what QHostAddress says of every
// host a URL can carry.
TEST(LoopbackAddressLiteralTest, AgreesWithQtNetworkOnUrlHosts) {
    const char* urls[] = {"http://127.0.0.1/", "http://127.255.3.4:8080/", "http://127.1/", "http://2130706433/",
                          "http://0x7f.0.0.1/", "http://0177.0.0.1/", "http://128.0.0.1/", "http://126.255.255.255/",
                          "http://0.0.0.0/", "http://[::1]/", "http://[0:0:0:0:0:0:0:1]/", "http://[::2]/",
                          "http://[::ffff:127.0.0.1]/", "http://[::ffff:7f00:1]/", "http://[::ffff:10.0.0.1]/",
                          "http://[::127.0.0.1]/", "http://[fe80::1%25lo]/", "http://[::1%25lo]/", "http://[::ffff:127.0.0.1%25lo]/", "http://127.0.0.1%25lo/", "http://localhost/",
                          "http://LOCALHOST/", "http://example.com/", "http://127.0.0.1.example/", "http://1.2.3/",
                          "http://%31%32%37.0.0.1/", "http://xn--nxasmq6b/", "http:///", "http://[/"};
    for (const char* text : urls) {
        const QUrl url(QString::fromLatin1(text));
        SCOPED_TRACE(std::string(text) + " -> " + url.host().toStdString());
        const QHostAddress address(url.host());
        // No expected values are written down: QHostAddress gives the answer for each host. A name
        // such as "localhost" does not parse and leaves the address null, so it does not count as
        // a literal even though it usually resolves to loopback.
        EXPECT_EQ(isLoopbackAddressLiteral(url.host()), !address.isNull() && address.isLoopback());
    }
}

// Does not use the fixture, whose client would already exist when the body starts. Here the
// variables are set first, so a client that reads them when it is built would be caught as well.
TEST(HttpClientProxyTest, ProxyFromTheEnvironmentIsNeverUsed) {
    LoopbackHttpServer trap([](const RecordedRequest&) { return LoopbackReply::json(200, "{}"); });
    LoopbackHttpServer server([](const RecordedRequest&) { return LoopbackReply::json(200, R"({"direct":1})"); });
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        ::setenv(name, trap.baseUrl().c_str(), 1);
    ::unsetenv("no_proxy");
    ::unsetenv("NO_PROXY");
    {
        HttpClient client;
        QObject receiver;
        std::optional<HttpResult> result;
        HttpRequest request;
        request.method = "POST";
        request.url = urlOf(server, "/v1");
        request.headers = {{"Authorization", "Bearer sk-secret"}};
        client.send(request, &receiver, [&](HttpResult r) { result = std::move(r); });
        ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
        EXPECT_TRUE(result->ok());
        EXPECT_EQ(result->response.body, QByteArray(R"({"direct":1})"));
    }
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        ::unsetenv(name);
    EXPECT_EQ(trap.connectionCount(), 0u);
    EXPECT_EQ(server.requestCount(), 1u);
}

} // namespace

// Qt's event loop needs the application object, so it is created before the tests and lives until
// they have all run.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
