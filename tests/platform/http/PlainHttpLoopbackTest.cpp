// Plain HTTP goes to this machine only, decided by the address connected to. The binary starts
// itself again in a user, mount and network namespace of its own, where /etc/hosts makes
// "localhost" resolve to 10.99.0.1 (an address of the namespace's own lo, not a loopback one) and
// "loop.test" to 127.0.0.1. Without namespaces (a container that forbids them) it is skipped.

#include "platform/http/HttpClient.h"
#include "tests/support/EventWait.h"
#include "tests/support/LoopbackHttpServer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>

#include <cstdlib>
#include <optional>
#include <unistd.h>
#include <vector>

using namespace brevold;
using namespace brevold::test;

namespace {

// Serves two purposes: any non-empty value stops main from restarting itself again, while the
// tests run only when it is exactly "1".
constexpr const char* kInsideVariable = "BREVOLD_HTTP_NAMESPACE";

// Makes the asynchronous send blocking by waiting until the callback has filled `result`. If the
// wait gives up, the expectation fails and the caller gets a default HttpResult instead of reading
// an empty optional.
HttpResult exchange(HttpClient& client, HttpRequest request) {
    QObject receiver;
    std::optional<HttpResult> result;
    client.send(std::move(request), &receiver, [&](HttpResult r) { result = std::move(r); });
    EXPECT_TRUE(waitUntil([&] { return result.has_value(); }));
    return result.value_or(HttpResult{});
}

HttpRequest keyedPost(const QString& url) {
    HttpRequest request;
    request.method = "POST";
    request.url = QUrl(url);
    request.headers = {{"Authorization", "Bearer sk-NEVER-ELSEWHERE"}};
    request.body = R"({"q":"secret question"})";
    return request;
}

// The server listens on an address the namespace really has, so a plain connect to it would
// succeed. The error must therefore come from the client's own decision, both for a name that
// resolves there and for the literal address.
TEST(PlainHttpLoopbackTest, ANameThatResolvesElsewhereGetsNothing) {
    if (qgetenv(kInsideVariable) != "1") GTEST_SKIP() << "no private network namespace here";
    LoopbackHttpServer elsewhere([](const RecordedRequest&) { return LoopbackReply::json(200, "{}"); }, "10.99.0.1");
    HttpClient client;
    const QString port = QString::number(elsewhere.port());
    for (const QString& url : {QStringLiteral("http://localhost:") + port + QStringLiteral("/v1"),
                               QStringLiteral("http://10.99.0.1:") + port + QStringLiteral("/v1")}) {
        SCOPED_TRACE(url.toStdString());
        const HttpResult result = exchange(client, keyedPost(url));
        EXPECT_EQ(result.error, HttpError::unreachable);
    }
    // Stricter than the request count: a connection opened and then dropped before any byte was
    // sent would still show here.
    EXPECT_EQ(elsewhere.connectionCount(), 0u) << "neither the key nor the body left this machine";
    EXPECT_EQ(elsewhere.requestCount(), 0u);
}

TEST(PlainHttpLoopbackTest, ANameThatResolvesToLoopbackIsServedUnderItsName) {
    if (qgetenv(kInsideVariable) != "1") GTEST_SKIP() << "no private network namespace here";
    LoopbackHttpServer server([](const RecordedRequest&) { return LoopbackReply::json(200, R"({"ok":true})"); });
    HttpClient client;
    const HttpResult result =
        exchange(client, keyedPost(QStringLiteral("http://loop.test:%1/v1").arg(server.port())));
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.response.body, QByteArray(R"({"ok":true})"));
    ASSERT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(server.requests().front().header("Host"), "loop.test:" + std::to_string(server.port()));
    EXPECT_EQ(server.requests().front().header("Authorization"), "Bearer sk-NEVER-ELSEWHERE");
}

} // namespace

int main(int argc, char** argv) {
    // A trial run of `true` with the same flags as the real restart. If it fails, the variable
    // stays unset, and the tests run in this process and skip themselves.
    if (qgetenv(kInsideVariable).isEmpty() && std::system("unshare --user --map-root-user --mount --net true 2>/dev/null") == 0) {
        ::setenv(kInsideVariable, "1", 1);
        // sh receives argv[0] as $0 and the later arguments as "$@", so options such as a test
        // filter survive the restart. The && chain means a failed setup step ends with an error
        // instead of running the tests in a half-built namespace. A new network namespace starts
        // with lo down, hence the `ip link` step.
        std::vector<char*> args{
            const_cast<char*>("unshare"), const_cast<char*>("--user"), const_cast<char*>("--map-root-user"),
            const_cast<char*>("--mount"), const_cast<char*>("--net"), const_cast<char*>("sh"), const_cast<char*>("-c"),
            const_cast<char*>("hosts=$(mktemp) && printf '10.99.0.1 localhost\\n127.0.0.1 loop.test\\n' >\"$hosts\" && "
                              "mount --bind \"$hosts\" /etc/hosts && ip link set lo up && "
                              "ip addr add 10.99.0.1/32 dev lo && exec \"$0\" \"$@\""),
            argv[0]};
        for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
        args.push_back(nullptr);
        ::execvp("unshare", args.data());
        // Reached only when execvp fails, since on success it does not return.
        return 127;
    }
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
