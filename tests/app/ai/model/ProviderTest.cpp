/*
 * Checks how an address, a provider and a model name become the values a request needs. An address
 * goes through ShelfAskAIEndpoint::make, which gives either a normal form or a problem; that
 * endpoint then feeds the server's request URLs, the connection and the keychain account. The
 * later steps build on the normal form, so two spellings of one address must come out equal there,
 * or connections would differ and a stored key would not be found. The tests share no state and
 * can run in any order.
 */
#include "app/ai/model/ShelfAskAIKeychain.h"
#include "app/ai/model/ShelfAskAIProvider.h"

#include <gtest/gtest.h>

using namespace brevold;

namespace {

// Folds the two results of make into an optional, so that a table row can hold either a normal
// form or nothing. A refusal is also checked for its reason, so a row that expects nothing fails
// if the problem is anything but invalidAddress.
std::optional<QString> normalised(const QString& address) {
    auto made = ShelfAskAIEndpoint::make(address);
    if (auto* endpoint = std::get_if<ShelfAskAIEndpoint>(&made)) return endpoint->string();
    EXPECT_EQ(std::get<ShelfAskAIProblem>(made), ShelfAskAIProblem::invalidAddress);
    return std::nullopt;
}

// The address must be one that make accepts, since std::get throws on a refusal. The model goes
// into the record as given, without the trimming and checks of ShelfAskAIConnection::make.
ShelfAskAIServer serverOf(ShelfAskAIProvider provider, const QString& address, const QString& model = QStringLiteral("m")) {
    return {provider, std::get<ShelfAskAIEndpoint>(ShelfAskAIEndpoint::make(address)), model};
}

} // namespace

// The first row shows most of the normal form at once: outer blanks go, scheme and host become
// lower case, the default port 443 is dropped and trailing slashes are cut. A port is dropped only
// when it is the default of its own scheme, so https with port 80 keeps it.
TEST(EndpointTest, NormalFormAndRefusals) {
    struct Case {
        QString address;
        std::optional<QString> expected;
    };
    // The prefix is 18 characters long, so the whole address is exactly 2048. That length is
    // accepted, and the row with one more letter is refused.
    const QString longPath = QStringLiteral("https://h.example/") + QString(2048 - 18, QLatin1Char('a'));
    const Case cases[] = {
        {QStringLiteral(" HTTPS://API.Example.COM:443/v1/// "), QStringLiteral("https://api.example.com/v1")},
        {QStringLiteral("http://LOCALHOST:80/"), QStringLiteral("http://localhost")},
        {QStringLiteral("http://[::1]:11434"), QStringLiteral("http://[::1]:11434")},
        {QStringLiteral("https://h.example:80"), QStringLiteral("https://h.example:80")},
        {QStringLiteral("https://h.example:65535"), QStringLiteral("https://h.example:65535")},
        {QStringLiteral("https://h.example/v1.2"), QStringLiteral("https://h.example/v1.2")},
        {QStringLiteral("https://h.example/a.../b"), QStringLiteral("https://h.example/a.../b")},
        {QStringLiteral("http://127.0.0.1:11434"), QStringLiteral("http://127.0.0.1:11434")},
        {QStringLiteral("\nhttps://h.example/\n"), QStringLiteral("https://h.example")},
        {QStringLiteral("https://h.example/"), QStringLiteral("https://h.example")},
        {QStringLiteral("https://h.example/a%20b"), QStringLiteral("https://h.example/a%20b")},
        {longPath, longPath},
        {longPath + QLatin1Char('a'), std::nullopt},
        {QStringLiteral("http://192.168.1.10:11434"), std::nullopt},
        {QStringLiteral("https://h.example?"), std::nullopt},
        {QStringLiteral("https://h.example#"), std::nullopt},
        {QStringLiteral("https://u@h.example"), std::nullopt},
        {QStringLiteral("https://u:p@h.example"), std::nullopt},
        {QStringLiteral("https://h.example/a/%2E%2E/b"), std::nullopt},
        {QStringLiteral("https://h.example/./b"), std::nullopt},
        {QStringLiteral("https://h.example:0"), std::nullopt},
        {QStringLiteral("https://h.example:65536"), std::nullopt},
        {QStringLiteral("ftp://h.example"), std::nullopt},
        {QStringLiteral("https://h.example/a b"), std::nullopt},
        {QStringLiteral("https://h.example/a\tb"), std::nullopt},
        {QStringLiteral("https://h.exa\u200Bmple"), std::nullopt},
        {QString(), std::nullopt},
        {QStringLiteral("   "), std::nullopt},
        {QStringLiteral("h.example"), std::nullopt},
        {QStringLiteral("https:///v1"), std::nullopt},
        {QStringLiteral("https://h.example/%zz"), std::nullopt},
        // Names in their own script go out in their ASCII form, as a browser sends them.
        {QStringLiteral("https://bücher.example/v1"), QStringLiteral("https://xn--bcher-kva.example/v1")},
        {QStringLiteral("HTTPS://BÜCHER.Example:443/"), QStringLiteral("https://xn--bcher-kva.example")},
        {QStringLiteral("https://例え.テスト"), QStringLiteral("https://xn--r8jz45g.xn--zckzah")},
        {QStringLiteral("https://인공지능.한국/v1"), QStringLiteral("https://xn--ob0bx1i5qu18b.xn--3e0b707e/v1")},
        {QStringLiteral("https://faß.de"), QStringLiteral("https://xn--fa-hia.de")},
        {QStringLiteral("https://ｅｘａｍｐｌｅ．com"), QStringLiteral("https://example.com")},
        {QStringLiteral("http://ｌｏｃａｌｈｏｓｔ:11434"), QStringLiteral("http://localhost:11434")},
        {QStringLiteral("https://h.example/모델/"), QStringLiteral("https://h.example/%EB%AA%A8%EB%8D%B8")},
        // What is still no valid host, scheme or port stays refused.
        {QStringLiteral("http://bücher.example"), std::nullopt},
        {QStringLiteral("https://bü_cher.example"), std::nullopt},
        {QStringLiteral("https://-bücher.example"), std::nullopt},
        {QStringLiteral("https://aאb.example"), std::nullopt},
        {QStringLiteral("https://bücher.example:８０"), std::nullopt},
        {QStringLiteral("https://bücher..example"), std::nullopt},
        {QStringLiteral("https://") + QString(64, QChar(0xFC)) + QStringLiteral(".example"), std::nullopt},
        {QStringLiteral("httpś://h.example"), std::nullopt},
        {QStringLiteral("https://[::ü]"), std::nullopt},
        {QStringLiteral("https://bü@h.example"), std::nullopt},
        {QStringLiteral("https://h.example/．．"), QStringLiteral("https://h.example/%EF%BC%8E%EF%BC%8E")},
    };
    for (const Case& c : cases) {
        // The long rows run past 2000 characters, so the trace shows only the first 80.
        SCOPED_TRACE(c.address.left(80).toStdString());
        EXPECT_EQ(normalised(c.address), c.expected);
    }
}

// Ollama addresses get "/api" unless their path already ends in it, so "/x/api" is not doubled. A
// compatible address gets "/v1" only when it has no path at all: "/openai" stays as it is. The
// Gemini addresses are used unchanged.
TEST(ConnectionTest, BaseAndRequestURLs) {
    struct Case {
        ShelfAskAIServer server;
        QString path;
        QString url;
    };
    const Case cases[] = {
        {serverOf(ShelfAskAIProvider::ollama, QStringLiteral("http://127.0.0.1:11434")), QStringLiteral("chat"),
         QStringLiteral("http://127.0.0.1:11434/api/chat")},
        {serverOf(ShelfAskAIProvider::ollama, QStringLiteral("http://localhost:8080/v1")), QStringLiteral("chat"),
         QStringLiteral("http://localhost:8080/v1/api/chat")},
        {serverOf(ShelfAskAIProvider::ollama, QStringLiteral("http://localhost:8080/x/api")), QStringLiteral("chat"),
         QStringLiteral("http://localhost:8080/x/api/chat")},
        {serverOf(ShelfAskAIProvider::compatible, QStringLiteral("http://127.0.0.1:8080")), QStringLiteral("chat/completions"),
         QStringLiteral("http://127.0.0.1:8080/v1/chat/completions")},
        {serverOf(ShelfAskAIProvider::compatible, QStringLiteral("https://x.example/openai")),
         QStringLiteral("chat/completions"), QStringLiteral("https://x.example/openai/chat/completions")},
        {serverOf(ShelfAskAIProvider::gemini, QStringLiteral("https://generativelanguage.googleapis.com/v1beta")),
         QStringLiteral("models/gemini-3.5-flash-lite:generateContent"),
         QStringLiteral("https://generativelanguage.googleapis.com/v1beta/models/gemini-3.5-flash-lite:generateContent")},
        {serverOf(ShelfAskAIProvider::gemini, QStringLiteral("https://h.example/v1beta")),
         QStringLiteral("models/my model?#:generateContent"),
         QStringLiteral("https://h.example/v1beta/models/my%20model%3F%23:generateContent")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        // The fully encoded form shows the escapes that go on the wire. In the last row "?" must
        // become %3F and "#" must become %23, or the rest of the model name would be read as a
        // query or a fragment.
        EXPECT_EQ(c.server.requestURL(c.path).toString(QUrl::FullyEncoded), c.url);
    }
}

TEST(ConnectionTest, BuildingFromStoredValues) {
    using P = ShelfAskAIProvider;
    // Gives nothing when the connection could be made, so comparing with std::nullopt below means
    // "accepted".
    auto problemOf = [](P p, const QString& a, const QString& m) -> std::optional<ShelfAskAIProblem> {
        auto made = ShelfAskAIConnection::make(p, a, m);
        if (auto* problem = std::get_if<ShelfAskAIProblem>(&made)) return *problem;
        return std::nullopt;
    };
    // "bad" is no valid address and the model is empty, yet the connection is made, because
    // neither is looked at for this provider.
    EXPECT_TRUE(std::get<ShelfAskAIConnection>(ShelfAskAIConnection::make(P::apple, QStringLiteral("bad"), {})).isApple());
    // Hosted providers ignore the stored address and model.
    const auto openai = std::get<ShelfAskAIConnection>(ShelfAskAIConnection::make(P::openai, QStringLiteral("ftp://x"), QString()));
    EXPECT_EQ(openai.serverRecord()->endpoint.string(), QStringLiteral("https://api.openai.com/v1"));
    EXPECT_EQ(openai.serverRecord()->model, QStringLiteral("gpt-5.4-mini"));
    // The model is empty here too, but the address is judged first and its problem is the one
    // reported.
    EXPECT_EQ(problemOf(P::ollama, QStringLiteral("nope"), QString()), ShelfAskAIProblem::invalidAddress);
    EXPECT_EQ(problemOf(P::ollama, QStringLiteral("http://127.0.0.1:11434"), QStringLiteral("  ")), ShelfAskAIProblem::invalidModel);
    // A model name may have 256 characters; 257 is one too many, and the next check holds the
    // limit itself.
    EXPECT_EQ(problemOf(P::compatible, QStringLiteral("https://h.example"), QString(257, QLatin1Char('m'))),
              ShelfAskAIProblem::invalidModel);
    EXPECT_EQ(problemOf(P::compatible, QStringLiteral("https://h.example"), QString(256, QLatin1Char('m'))), std::nullopt);
    // U+200E is an invisible direction mark. It is refused because a name holding it would look
    // the same as one without it, while a plain space inside a name is allowed.
    EXPECT_EQ(problemOf(P::compatible, QStringLiteral("https://h.example"), QStringLiteral("a\u200Eb")),
              ShelfAskAIProblem::invalidModel);
    EXPECT_EQ(problemOf(P::compatible, QStringLiteral("https://h.example"), QStringLiteral("my model")), std::nullopt);
    const auto a = ShelfAskAIConnection::make(P::ollama, QStringLiteral("http://127.0.0.1:11434"), QStringLiteral("  llama3.2 "));
    const auto b = ShelfAskAIConnection::make(P::ollama, QStringLiteral("http://127.0.0.1:11434/"), QStringLiteral("llama3.2"));
    EXPECT_EQ(std::get<ShelfAskAIConnection>(a).serverRecord()->model, QStringLiteral("llama3.2"));
    // Blanks around the model and the slash after the port are gone before the two are compared,
    // so values stored in either spelling count as the same connection.
    EXPECT_TRUE(std::get<ShelfAskAIConnection>(a) == std::get<ShelfAskAIConnection>(b));
}

TEST(ProviderTest, RawValuesTitlesAndOrder) {
    EXPECT_EQ(ShelfAskAIProviders::fromRawValue(QStringLiteral("ollama")), ShelfAskAIProvider::ollama);
    // Raw values are matched exactly, so a capital letter is not folded to find a provider.
    EXPECT_FALSE(ShelfAskAIProviders::fromRawValue(QStringLiteral("Apple")));
    EXPECT_EQ(ShelfAskAIProviders::title(ShelfAskAIProvider::compatible), QStringLiteral("사용자 지정"));
    EXPECT_EQ(ShelfAskAIProviders::title(ShelfAskAIProvider::openai), QStringLiteral("OpenAI API"));
    const std::vector<ShelfAskAIProvider> order{ShelfAskAIProvider::openai, ShelfAskAIProvider::claude,
                                                ShelfAskAIProvider::gemini, ShelfAskAIProvider::compatible,
                                                ShelfAskAIProvider::apple};
    // Ollama has a raw value but no place in this list, so code that walks the settings order does
    // not meet each known provider.
    EXPECT_EQ(ShelfAskAIProviders::settingsOrder(), order);
}

// A hosted provider has one account whatever endpoint is passed. A compatible server has one
// account per base URL, with the default "/v1" filled in, so the address with and without "/v1"
// shares a key but "/v2" has its own.
TEST(CredentialTest, AccountsPerProviderAndServer) {
    using P = ShelfAskAIProvider;
    auto endpoint = [](const char* a) { return std::get<ShelfAskAIEndpoint>(ShelfAskAIEndpoint::make(QString::fromUtf8(a))); };
    EXPECT_EQ(ShelfAskAICredential::make(P::openai, std::nullopt)->account(), QStringLiteral("provider:openai"));
    EXPECT_EQ(ShelfAskAICredential::make(P::gemini, endpoint("https://x.example"))->account(), QStringLiteral("provider:gemini"));
    EXPECT_EQ(ShelfAskAICredential::make(P::compatible, endpoint("https://llm.example.com"))->account(),
              QStringLiteral("https://llm.example.com/v1"));
    // Two empty optionals would compare equal as well; the check above has already shown that a
    // credential is made for this address.
    EXPECT_EQ(ShelfAskAICredential::make(P::compatible, endpoint("https://llm.example.com/v1")),
              ShelfAskAICredential::make(P::compatible, endpoint("https://llm.example.com")));
    EXPECT_NE(ShelfAskAICredential::make(P::compatible, endpoint("https://llm.example.com/v2")),
              ShelfAskAICredential::make(P::compatible, endpoint("https://llm.example.com")));
    // Without an endpoint there is nothing to name a compatible server's account after. The two
    // providers below get no credential, with or without an endpoint.
    EXPECT_FALSE(ShelfAskAICredential::make(P::compatible, std::nullopt));
    EXPECT_FALSE(ShelfAskAICredential::make(P::ollama, endpoint("http://127.0.0.1:11434")));
    EXPECT_FALSE(ShelfAskAICredential::make(P::apple, std::nullopt));
}
