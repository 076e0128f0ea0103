/*
 * Checks that a question becomes the right HTTP request and that every kind of reply or failure
 * listed here ends in the expected answer or ShelfAskAIFailure. AIHTTPTest runs the real
 * HttpClient against a loopback server in the same process; `ask` starts a request and waits in
 * the event loop until the callback has stored a result. AIServiceTest builds on it and goes
 * through ShelfAskAIService, where the prompt is checked first, the key is read next and the
 * request is sent last. Tests prove that a step was not reached by counting key store calls,
 * connections and requests on the server.
 */
#include "app/ai/model/ShelfAskAIHTTPClient.h"
#include "app/ai/model/ShelfAskAIKeychain.h"
#include "app/ai/model/ShelfAskAIService.h"
#include "platform/secrets/SecretStore.h"
#include "tests/support/EventWait.h"
#include "tests/support/LoopbackHttpServer.h"

#include <gtest/gtest.h>

#include <QObject>
#include <QTimer>

#include <nlohmann/json.hpp>

using namespace brevold;
using namespace brevold::test;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

constexpr std::size_t kMiB = 1048576;
// The spaces and the newline around the question are deliberate: the client has to cope with
// untrimmed text.
const ShelfAskAIService::Prompt kP1{QStringLiteral("  What is HTTP?\n"), QString(), QString()};

// Points a provider at the loopback server. Each client call appends its own route to `path`, so
// "/v1" with Ollama becomes "/v1/api/chat". An address that `make` refuses throws in std::get and
// fails the test.
ShelfAskAIServer serverAt(const LoopbackHttpServer& server, ShelfAskAIProvider provider, const char* path = "/v1",
                          const char* model = "m") {
    const QString address = QString::fromStdString(server.baseUrl()) + QString::fromUtf8(path);
    return {provider, std::get<ShelfAskAIEndpoint>(ShelfAskAIEndpoint::make(address)), QString::fromUtf8(model)};
}

class AIHTTPTest : public ::testing::Test {
protected:
    // Sends kP1 and blocks until the callback has run. If the wait runs out, the expectation
    // records a failure and the cancellation returned only lets the test carry on.
    ShelfAskAIHTTPClient::AnswerResult ask(const ShelfAskAIServer& server, std::optional<QString> key = QStringLiteral("k"),
                                           ShelfAskAIHTTPClient::Timeouts timeouts = {}) {
        std::optional<ShelfAskAIHTTPClient::AnswerResult> result;
        ShelfAskAIHTTPClient::answer(kP1, server, key, &receiver, [&](auto r) { result = std::move(r); }, http, timeouts);
        EXPECT_TRUE(waitUntil([&] { return result.has_value(); }));
        return result.value_or(ShelfAskAIFailure::cancellation());
    }
    static ShelfAskAIFailure failureOf(const ShelfAskAIHTTPClient::AnswerResult& r) {
        // The streamed text is evaluated only when the expectation fails, and the variant then
        // holds the answer, so std::get cannot throw.
        EXPECT_TRUE(std::holds_alternative<ShelfAskAIFailure>(r)) << std::get<QString>(r).toStdString();
        // The default failure lets the caller's comparison report the mismatch instead of ending
        // the test with an exception.
        return std::holds_alternative<ShelfAskAIFailure>(r) ? std::get<ShelfAskAIFailure>(r) : ShelfAskAIFailure{};
    }

    HttpClient http;
    QObject receiver;
};

TEST_F(AIHTTPTest, EachProviderSendsItsExactRequest) {
    using P = ShelfAskAIProvider;
    struct Case {
        P provider;
        const char* target;
        const char* reply;
    };
    const Case cases[] = {
        {P::openai, "/v1/chat/completions", R"({"choices":[{"message":{"content":" A "}}]})"},
        {P::compatible, "/v1/chat/completions", R"({"choices":[{"message":{"content":" A "}}]})"},
        {P::claude, "/v1/messages", R"({"content":[{"type":"text","text":" A "}]})"},
        {P::gemini, "/v1/models/m:generateContent", R"({"candidates":[{"content":{"parts":[{"text":" A "}]}}]})"},
        {P::ollama, "/v1/api/chat", R"({"message":{"content":" A "}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        // A new server for each case, so a count of one below means this provider sent exactly one
        // request.
        LoopbackHttpServer server([&](const RecordedRequest&) { return LoopbackReply::json(200, c.reply); });
        const ShelfAskAIServer target = serverAt(server, c.provider);
        const auto result = ask(target);
        ASSERT_TRUE(std::holds_alternative<QString>(result));
        // The replies carry " A ", so this also shows that the answer is trimmed for each
        // provider's format.
        EXPECT_EQ(std::get<QString>(result), QStringLiteral("A"));
        ASSERT_EQ(server.requestCount(), 1u);
        const RecordedRequest seen = server.requests().front();
        EXPECT_EQ(seen.method, "POST");
        EXPECT_EQ(seen.target, c.target);
        EXPECT_EQ(seen.header("Content-Type"), "application/json");
        const auto expected = std::get<HttpRequest>(ShelfAskAIHTTPClient::answerRequest(kP1, target, QStringLiteral("k")));
        // Compared as parsed JSON, so member order and spacing do not matter. The expected body
        // comes from the client's own builder; this shows that it crosses the wire unchanged.
        EXPECT_EQ(json::parse(seen.body), json::parse(expected.body.toStdString()));
        EXPECT_EQ(seen.header("Authorization").has_value(), c.provider != P::gemini && c.provider != P::ollama);
        // Gemini's key travels in this header instead, and Ollama gets neither header although
        // `ask` passes a key.
        EXPECT_EQ(seen.header("x-goog-api-key").has_value(), c.provider == P::gemini);
        EXPECT_EQ(seen.header("anthropic-version").has_value(), c.provider == P::claude);
        EXPECT_FALSE(seen.header("Cookie"));
    }
}

// Covers the edges of the status ranges: 500 to 599 means the server is unavailable while 600 is
// merely rejected. 408 counts as unavailable although it is a 4xx code, and 304 is rejected like
// the unlisted client errors.
TEST_F(AIHTTPTest, StatusTable) {
    struct Case {
        int status;
        ShelfAskAIProblem problem;
    };
    const Case cases[] = {
        {400, ShelfAskAIProblem::rejected}, {402, ShelfAskAIProblem::rejected}, {405, ShelfAskAIProblem::rejected},
        {413, ShelfAskAIProblem::rejected}, {422, ShelfAskAIProblem::rejected}, {600, ShelfAskAIProblem::rejected},
        {401, ShelfAskAIProblem::unauthorized}, {403, ShelfAskAIProblem::unauthorized},
        {404, ShelfAskAIProblem::modelNotFound}, {408, ShelfAskAIProblem::serverUnavailable},
        {500, ShelfAskAIProblem::serverUnavailable}, {503, ShelfAskAIProblem::serverUnavailable},
        {599, ShelfAskAIProblem::serverUnavailable}, {429, ShelfAskAIProblem::rateLimited},
        {304, ShelfAskAIProblem::rejected},
    };
    LoopbackHttpServer server;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        // The body repeats a key-like text, yet the result has to equal the plain failure for the
        // status. `c` can be captured by reference because `ask` waits for the reply before the
        // loop moves on.
        server.setHandler([&](const RecordedRequest&) { return LoopbackReply::json(c.status, R"({"error":"echo sk-k"})"); });
        EXPECT_EQ(failureOf(ask(serverAt(server, ShelfAskAIProvider::compatible))), ShelfAskAIFailure::of(c.problem));
    }
}

TEST_F(AIHTTPTest, RedirectIsRejectedAndTheTrapGetsNothing) {
    // Declared before `server`, whose handler uses it, so it is still alive whenever that handler
    // runs.
    LoopbackHttpServer trap([](const RecordedRequest&) { return LoopbackReply::json(200, "{}"); });
    LoopbackHttpServer server([&](const RecordedRequest&) {
        LoopbackReply reply;
        reply.status = 302;
        reply.headers = {{"Location", trap.baseUrl() + "/other"}};
        return reply;
    });
    EXPECT_EQ(failureOf(ask(serverAt(server, ShelfAskAIProvider::openai))), ShelfAskAIFailure::of(ShelfAskAIProblem::rejected));
    EXPECT_EQ(server.requestCount(), 1u);
    // Counts connections and not just requests: the client must not even open a socket to the
    // redirect target, since the request carries the key and the question.
    EXPECT_EQ(trap.connectionCount(), 0u);
}

TEST_F(AIHTTPTest, BodiesThatCannotBeReadAreInvalidResponses) {
    // The JSON around the text takes 26 bytes, 23 before it and 3 after, so this body is exactly 1
    // MiB, the largest one accepted.
    const std::string exact = R"({"message":{"content":")" + std::string(kMiB - 26, 'a') + R"("}})";
    ASSERT_EQ(exact.size(), kMiB);
    LoopbackReply announced = LoopbackReply::json(200, R"({"message":{"content":"a"}})");
    // The body itself would parse, so the announced length alone has to be enough to refuse it.
    announced.announcedLength = kMiB + 1;
    LoopbackReply chunked = LoopbackReply::json(200, std::string(kMiB + 1, ' '));
    // A chunked reply announces no length, so the size can only be checked by counting bytes as
    // they arrive.
    chunked.chunked = true;
    LoopbackReply huge = LoopbackReply::json(200, std::string(10 * kMiB, ' '));
    huge.chunked = true;
    // 64 MiB of spaces compress to far less than 1 MiB, so a limit on the bytes received does not
    // stop this one.
    LoopbackReply bomb = LoopbackReply::json(200, gzipCompress(std::string(64 * kMiB, ' ')));
    bomb.headers.emplace_back("Content-Encoding", "gzip");
    struct Case {
        const char* name;
        LoopbackReply reply;
    };
    // The nested case wraps 64 arrays in one object, which makes 65 levels, beside a valid answer.
    // In the UTF-8 case 0xC3 opens a two-byte character and 0x28 cannot continue it. The NDJSON
    // lines are each valid, but together they are not one JSON document.
    const Case cases[] = {
        {"announced 1,048,577", announced},
        {"chunked 1,048,577", chunked},
        {"chunked 10 MiB", huge},
        {"gzip bomb (never inflated: not JSON as it stands)", bomb},
        {"not JSON", LoopbackReply::json(200, "not json")},
        {"NDJSON", LoopbackReply::json(200, "{\"message\":{\"content\":\"a\"}}\n{\"message\":{\"content\":\"b\"}}\n")},
        {"event stream", LoopbackReply::json(200, "data: {\"message\":{\"content\":\"a\"}}\n\n")},
        {"nested 65 deep", LoopbackReply::json(200, R"({"message":{"content":"a"},"x":)" + std::string(64, '[') + std::string(64, ']') + "}")},
        {"bad UTF-8", LoopbackReply::json(200, "{\"message\":{\"content\":\"\xC3\x28\"}}")},
        {"missing member", LoopbackReply::json(200, R"({"message":{}})")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackHttpServer server([&](const RecordedRequest&) { return c.reply; });
        EXPECT_EQ(failureOf(ask(serverAt(server, ShelfAskAIProvider::ollama))),
                  ShelfAskAIFailure::of(ShelfAskAIProblem::invalidResponse));
    }
    // The counterpart to the cases above: a body of exactly 1 MiB is read whole, and the answer
    // has 1,048,576 - 26 = 1,048,550 characters.
    LoopbackHttpServer server([&](const RecordedRequest&) { return LoopbackReply::json(200, exact); });
    const auto result = ask(serverAt(server, ShelfAskAIProvider::ollama));
    ASSERT_TRUE(std::holds_alternative<QString>(result));
    EXPECT_EQ(std::get<QString>(result).size(), qsizetype(kMiB - 26));
}

// Separates failures before a reply begins, which count as unreachable, from a reply that breaks
// off after its head, which is a stream error.
TEST_F(AIHTTPTest, TransportFailures) {
    int unusedPort = 0;
    {
        // The server is gone when this block ends, which leaves a port number with nothing
        // listening on it.
        LoopbackHttpServer closed;
        unusedPort = closed.port();
    }
    const auto unused = ShelfAskAIServer{ShelfAskAIProvider::compatible,
                                         std::get<ShelfAskAIEndpoint>(ShelfAskAIEndpoint::make(
                                             QStringLiteral("http://127.0.0.1:%1").arg(unusedPort))),
                                         QStringLiteral("m")};
    EXPECT_EQ(failureOf(ask(unused)), ShelfAskAIFailure::of(ShelfAskAIProblem::unreachable));

    LoopbackHttpServer plain([](const RecordedRequest&) { return LoopbackReply::json(200, "{}"); });
    // The server speaks plain HTTP, so the TLS handshake fails. That counts as unreachable, and
    // the client must not fall back to http.
    const auto tls = ShelfAskAIServer{ShelfAskAIProvider::compatible,
                                      std::get<ShelfAskAIEndpoint>(ShelfAskAIEndpoint::make(
                                          QStringLiteral("https://127.0.0.1:%1").arg(plain.port()))),
                                      QStringLiteral("m")};
    EXPECT_EQ(failureOf(ask(tls)), ShelfAskAIFailure::of(ShelfAskAIProblem::unreachable));

    LoopbackHttpServer silent([](const RecordedRequest&) { return LoopbackReply::silence(); });
    // The server takes the request and never replies, so a time limit has to end the wait. Two of
    // the limits are cut to 200 ms to keep the test short.
    EXPECT_EQ(failureOf(ask(serverAt(silent, ShelfAskAIProvider::compatible), std::nullopt, {200ms, 200ms, 10000ms})),
              ShelfAskAIFailure::of(ShelfAskAIProblem::unreachable));

    LoopbackHttpServer truncated([](const RecordedRequest&) {
        return LoopbackReply::withScript([](LoopbackConnection& c) {
            // Promises 100 bytes and writes 11. The write is skipped if the head could not be
            // sent.
            c.writeHead(200, {{"Content-Length", "100"}}) && c.write("{\"message\":");
        });
    });
    EXPECT_EQ(failureOf(ask(serverAt(truncated, ShelfAskAIProvider::compatible))), ShelfAskAIFailure::streamError());
}

// These three providers cannot work without a key, so the check comes before any connection is
// made. The recovery is settings because retrying would fail in the same way.
TEST_F(AIHTTPTest, MissingKeySendsNothing) {
    LoopbackHttpServer server([](const RecordedRequest&) { return LoopbackReply::json(200, "{}"); });
    for (auto provider : {ShelfAskAIProvider::openai, ShelfAskAIProvider::claude, ShelfAskAIProvider::gemini}) {
        const auto failure = failureOf(ask(serverAt(server, provider), std::nullopt));
        EXPECT_EQ(failure, ShelfAskAIFailure::of(ShelfAskAIProblem::missingKey));
        EXPECT_EQ(ShelfAskAIService::recovery(failure), ShelfLanguageRecovery::settings);
    }
    // One server is shared by all three providers, so zero covers the whole loop.
    EXPECT_EQ(server.connectionCount(), 0u);
}

TEST_F(AIHTTPTest, CancelWhileWaitingIsACancellationNotUnreachable) {
    LoopbackHttpServer server([](const RecordedRequest&) { return LoopbackReply::silence(); });
    std::optional<ShelfAskAIHTTPClient::AnswerResult> result;
    ShelfAskAITask task = ShelfAskAIHTTPClient::answer(kP1, serverAt(server, ShelfAskAIProvider::compatible), std::nullopt,
                                                       &receiver, [&](auto r) { result = std::move(r); }, http);
    // Waits until the server has the request, so that the cancel hits one that is under way and
    // not one still being prepared.
    ASSERT_TRUE(server.waitForRequests(1));
    task.cancel();
    // Cancelling still delivers a result through the callback, so a caller waiting for one is not
    // left hanging.
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    const auto failure = failureOf(*result);
    EXPECT_EQ(failure, ShelfAskAIFailure::cancellation());
    EXPECT_EQ(ShelfAskAIService::message(failure), QStringLiteral("답변을 생성하지 못했습니다. 다시 시도해 주세요."));
    EXPECT_EQ(ShelfAskAIService::recovery(failure), ShelfLanguageRecovery::retry);
    // The connection has to be closed as well, otherwise the server would go on working on an
    // answer nobody reads.
    EXPECT_TRUE(server.waitForPeerCloses(1));
}

// The reply lists llama3 twice and before Qwen. The result has no duplicates and is sorted by
// character code, where capitals come first; ignoring case would put llama3 ahead.
TEST_F(AIHTTPTest, InstalledModels) {
    LoopbackHttpServer server([](const RecordedRequest&) {
        return LoopbackReply::json(200, R"({"models":[{"name":"llama3"},{"name":"Qwen"},{"name":"llama3"}]})");
    });
    // Both forms of the address have to lead to "/api/tags", so an "/api" already in the path is
    // not doubled.
    for (const char* path : {"", "/api"}) {
        std::optional<ShelfAskAIHTTPClient::ModelsResult> result;
        const auto endpoint = std::get<ShelfAskAIEndpoint>(
            ShelfAskAIEndpoint::make(QString::fromStdString(server.baseUrl()) + QString::fromUtf8(path)));
        ShelfAskAIHTTPClient::installedModels(endpoint.url(), &receiver, [&](auto r) { result = std::move(r); }, http);
        ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
        ASSERT_TRUE(std::holds_alternative<QStringList>(*result));
        EXPECT_EQ(std::get<QStringList>(*result), (QStringList{QStringLiteral("Qwen"), QStringLiteral("llama3")}));
        // The server is kept for both paths, so the request of this round is the last one
        // recorded.
        const RecordedRequest seen = server.requests().back();
        EXPECT_EQ(seen.method, "GET");
        EXPECT_EQ(seen.target, "/api/tags");
        EXPECT_FALSE(seen.header("Authorization"));
        EXPECT_FALSE(seen.header("Content-Type"));
    }
}

// The service: the order of checks and the key read.
class AIServiceTest : public AIHTTPTest {
protected:
    // Like `ask`, but through the service, which adds the prompt check and the key read. The
    // environment only points to the fixture's objects and stays alive here until the wait is
    // over.
    ShelfAskAIService::AnswerResult serve(const ShelfAskAIService::Prompt& prompt, const ShelfAskAIConnection& connection) {
        std::optional<ShelfAskAIService::AnswerResult> result;
        ShelfAskAIService::Environment environment{&model, &keychain, &http, {}};
        ShelfAskAIService::answer(prompt, connection, environment, &receiver, [&](auto r) { result = std::move(r); });
        EXPECT_FALSE(result.has_value()); // never before `answer` returns
        EXPECT_TRUE(waitUntil([&] { return result.has_value(); }));
        return result.value_or(ShelfAskAIFailure::cancellation());
    }

    std::shared_ptr<FakeSecretStore> sharedStore = std::make_shared<FakeSecretStore>();
    // Another name for the object the keychain uses, so tests can count its calls or make it fail.
    // `sharedStore` has to be declared before this and the keychain, because both are initialised
    // from it.
    FakeSecretStore& store = *sharedStore;
    ShelfAskAIKeychain keychain{QStringLiteral("test.ask-ai"), sharedStore};
    UnavailableOnDeviceModel model;
};

// No key is stored for OpenAI, so a service that read the key first would report missingKey.
// Getting invalidPrompt with no store calls proves that the prompt is checked first.
TEST_F(AIServiceTest, InvalidPromptTouchesNeitherKeychainNorServer) {
    LoopbackHttpServer server([](const RecordedRequest&) { return LoopbackReply::json(200, "{}"); });
    const auto connection = ShelfAskAIConnection::server(serverAt(server, ShelfAskAIProvider::openai));
    EXPECT_EQ(failureOf(serve({QStringLiteral(" \n"), {}, {}}, connection)), ShelfAskAIFailure::of(ShelfAskAIProblem::invalidPrompt));
    EXPECT_EQ(store.calls, 0);
    EXPECT_EQ(server.connectionCount(), 0u);
}

TEST_F(AIServiceTest, KeysAreReadForCredentialsOnly) {
    // Answers by route, so the returned text shows which provider's request arrived.
    LoopbackHttpServer server([](const RecordedRequest& r) {
        if (r.target.find("/api/chat") != std::string::npos) return LoopbackReply::json(200, R"({"message":{"content":"ollama"}})");
        return LoopbackReply::json(200, R"({"choices":[{"message":{"content":"hosted"}}]})");
    });
    // Ollama never reads the keychain.
    const auto ollama = ShelfAskAIConnection::server(serverAt(server, ShelfAskAIProvider::ollama, ""));
    EXPECT_EQ(std::get<QString>(serve(kP1, ollama)), QStringLiteral("ollama"));
    EXPECT_EQ(store.calls, 0);
    // OpenAI without a stored key: missingKey, nothing sent.
    const auto openai = ShelfAskAIConnection::server(serverAt(server, ShelfAskAIProvider::openai));
    EXPECT_EQ(failureOf(serve(kP1, openai)), ShelfAskAIFailure::of(ShelfAskAIProblem::missingKey));
    // The one request is Ollama's from above; OpenAI's attempt added none.
    EXPECT_EQ(server.requestCount(), 1u);
    // With a key it is sent as a bearer token.
    ASSERT_EQ(keychain.save(QStringLiteral("sk-stored"), *ShelfAskAICredential::make(ShelfAskAIProvider::openai, std::nullopt)),
              std::nullopt);
    EXPECT_EQ(std::get<QString>(serve(kP1, openai)), QStringLiteral("hosted"));
    EXPECT_EQ(server.requests().back().header("Authorization"), "Bearer sk-stored");
    // A keychain failure ends the answer before anything is sent.
    store.failing = true;
    const auto before = server.requestCount();
    // The key is still stored, so this has to be reported as a keychain failure and not as
    // missingKey, which would wrongly tell the user to enter a key again.
    EXPECT_EQ(failureOf(serve(kP1, openai)), ShelfAskAIFailure::of(ShelfAskAIProblem::keychain));
    EXPECT_EQ(server.requestCount(), before);
}

// A compatible server may run without a key, so a missing one is no failure. A stored key is tied
// to the server it was saved for and must not be sent to a different address.
TEST_F(AIServiceTest, CompatibleKeyBelongsToItsServer) {
    LoopbackHttpServer server([](const RecordedRequest&) {
        return LoopbackReply::json(200, R"({"choices":[{"message":{"content":"ok"}}]})");
    });
    const auto compatible = ShelfAskAIConnection::server(serverAt(server, ShelfAskAIProvider::compatible, ""));
    EXPECT_EQ(std::get<QString>(serve(kP1, compatible)), QStringLiteral("ok"));
    EXPECT_FALSE(server.requests().back().header("Authorization"));
    const auto other = std::get<ShelfAskAIEndpoint>(ShelfAskAIEndpoint::make(QStringLiteral("https://other.example")));
    // Same provider but a different address: the next request must still go out with no
    // Authorization header.
    keychain.save(QStringLiteral("other-key"), *ShelfAskAICredential::make(ShelfAskAIProvider::compatible, other));
    EXPECT_EQ(std::get<QString>(serve(kP1, compatible)), QStringLiteral("ok"));
    EXPECT_FALSE(server.requests().back().header("Authorization"));
    // Built from the connection's own server record, so this credential matches and its key is
    // sent.
    keychain.save(QStringLiteral("mine"), *ShelfAskAICredential::make(*compatible.serverRecord()));
    EXPECT_EQ(std::get<QString>(serve(kP1, compatible)), QStringLiteral("ok"));
    EXPECT_EQ(server.requests().back().header("Authorization"), "Bearer mine");
}

// A model that answers from a script, as an available on-device model would.
class ScriptedOnDeviceModel final : public OnDeviceModel {
public:
    OnDeviceAvailability availability() const override { return OnDeviceAvailability::ready(); }
    std::function<void()> respond(const QString& instructions, const QString& userText, int tokens,
                                  std::function<void(std::variant<QString, OnDeviceModelError>)> done) override {
        seenInstructions = instructions;
        seenUserText = userText;
        seenTokens = tokens;
        // Answers from the event loop after respond() has returned, as an asynchronous model
        // would. The reply is copied into the callback, so changing `reply` later does not affect
        // an answer already scheduled.
        QTimer::singleShot(0, [done, reply = reply] { done(reply); });
        return [] {};
    }
    std::variant<QString, OnDeviceModelError> reply = QStringLiteral("  on device \n");
    QString seenInstructions, seenUserText;
    int seenTokens = 0;
};

TEST_F(AIServiceTest, OnDeviceAnswersAndErrors) {
    ScriptedOnDeviceModel scripted;
    // Needed because serve() uses the fixture's unavailable model, while these cases need the
    // scripted one.
    auto serveWith = [&](const ShelfAskAIService::Prompt& prompt) {
        std::optional<ShelfAskAIService::AnswerResult> result;
        // The environment is a temporary that ends with this statement, before the answer arrives,
        // so the service has to copy what it needs from it.
        ShelfAskAIService::answer(prompt, ShelfAskAIConnection::apple(), {&scripted, &keychain, &http, {}}, &receiver,
                                  [&](auto r) { result = std::move(r); });
        EXPECT_TRUE(waitUntil([&] { return result.has_value(); }));
        return *result;
    };
    const ShelfAskAIService::Prompt prompt{QStringLiteral(" Why? "), QStringLiteral("Doc A"), QStringLiteral("Be terse.")};
    EXPECT_EQ(std::get<QString>(serveWith(prompt)), QStringLiteral("on device"));
    EXPECT_EQ(scripted.seenInstructions, prompt.systemText());
    // The context is placed before the question under its own label, and " Why? " arrives trimmed.
    // The system text goes separately as the instructions.
    EXPECT_EQ(scripted.seenUserText, QStringLiteral("Reference context:\nDoc A\n\nQuestion:\nWhy?"));
    EXPECT_EQ(scripted.seenTokens, 256);
    // The on-device path needs no key, so the key store stays untouched.
    EXPECT_EQ(store.calls, 0);
    struct Case {
        std::variant<QString, OnDeviceModelError> reply;
        ShelfAskAIFailure failure;
        ShelfLanguageRecovery recovery;
    };
    // An answer of nothing but whitespace is empty after trimming and counts as a failure. A
    // refusal or an oversized context would meet the same question again, so the user is sent to
    // revise it; the other two can simply be retried.
    const Case cases[] = {
        {QStringLiteral(" \n"), ShelfAskAIFailure::of(ShelfAskAIProblem::emptyAnswer), ShelfLanguageRecovery::retry},
        {OnDeviceModelError::refusal, ShelfAskAIFailure::of(OnDeviceModelError::refusal), ShelfLanguageRecovery::reviseQuestion},
        {OnDeviceModelError::contextSizeExceeded, ShelfAskAIFailure::of(OnDeviceModelError::contextSizeExceeded),
         ShelfLanguageRecovery::reviseQuestion},
        {OnDeviceModelError::other, ShelfAskAIFailure::of(OnDeviceModelError::other), ShelfLanguageRecovery::retry},
    };
    for (const Case& c : cases) {
        scripted.reply = c.reply;
        const auto failure = failureOf(serveWith(prompt));
        EXPECT_EQ(failure, c.failure);
        EXPECT_EQ(ShelfAskAIService::recovery(failure), c.recovery);
    }
}

// Uses the fixture's unavailable model. The service has to end with a failure the user can see and
// not wait for an answer or turn to another provider.
TEST_F(AIServiceTest, OnDeviceModelHereIsNeverReady) {
    const auto failure = failureOf(serve(kP1, ShelfAskAIConnection::apple()));
    EXPECT_EQ(failure, ShelfAskAIFailure::of(OnDeviceModelError::assetsUnavailable));
}

} // namespace
