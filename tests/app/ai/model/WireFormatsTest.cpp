/*
 * Checks the requests built for each provider and how their replies are read. answerRequest turns
 * a prompt, a server and an optional key into either an HttpRequest or a failure, so the URL,
 * headers and body can be compared without a network. In the other direction, extractAnswer and
 * extractModelNames take parsed JSON and return nothing when its shape is wrong. The expected
 * values are spelled out in full, so a field added to a body must be added here as well.
 */
#include "app/ai/model/ShelfAskAIHTTPClient.h"
#include "app/ai/model/ShelfAskAIWireFormats.h"

#include <gtest/gtest.h>

using namespace brevold;
using nlohmann::json;

namespace {

// The question has blanks and a line break around it; the bodies below expect it trimmed. The
// empty context and instructions must leave no trace in the request.
const ShelfAskAIService::Prompt kP1{QStringLiteral("  What is HTTP?\n"), QString(), QString()};

// Works only for hosted providers, for which make ignores the empty address and model and fills in
// its own.
ShelfAskAIServer presetServer(ShelfAskAIProvider provider) {
    auto made = ShelfAskAIConnection::make(provider, {}, {});
    return *std::get<ShelfAskAIConnection>(made).serverRecord();
}

// Builds the record directly and skips ShelfAskAIConnection::make, so a test can also form a
// server that make would not give, such as one for the apple provider.
ShelfAskAIServer customServer(ShelfAskAIProvider provider, const char* address, const char* model = "m") {
    return {provider, std::get<ShelfAskAIEndpoint>(ShelfAskAIEndpoint::make(QString::fromUtf8(address))),
            QString::fromUtf8(model)};
}

// A refusal fails the expectation, and std::get then throws, so the test does not go on with an
// empty request.
HttpRequest built(const ShelfAskAIService::Prompt& prompt, const ShelfAskAIServer& server, std::optional<QString> key) {
    auto made = ShelfAskAIHTTPClient::answerRequest(prompt, server, key);
    EXPECT_TRUE(std::holds_alternative<HttpRequest>(made));
    return std::get<HttpRequest>(made);
}

// HTTP header names ignore case, so the lookup does too. The marker for a missing header keeps it
// apart from one sent with an empty value.
QByteArray header(const HttpRequest& request, const char* name) {
    for (const auto& [k, v] : request.headers) {
        if (k.compare(name, Qt::CaseInsensitive) == 0) return v;
    }
    return "<absent>";
}

std::string S0() { return ShelfAskAIService::defaultInstructions.toStdString(); }

} // namespace

TEST(WireFormatsTest, OpenAIRequest) {
    const HttpRequest r = built(kP1, presetServer(ShelfAskAIProvider::openai), QStringLiteral("sk-test"));
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.url.toString(), QStringLiteral("https://api.openai.com/v1/chat/completions"));
    EXPECT_EQ(header(r, "Content-Type"), "application/json");
    EXPECT_EQ(header(r, "Authorization"), "Bearer sk-test");
    // Up to 90 seconds may pass without data, and 120 seconds for the whole exchange.
    EXPECT_EQ(r.timeouts.idle, std::chrono::milliseconds(90000));
    EXPECT_EQ(r.timeouts.total, std::chrono::milliseconds(120000));
    // In these brace lists, a list whose items are all pairs starting with a string becomes an
    // object and any other becomes an array. So messages is an array of two objects.
    const json expected = {{"model", "gpt-5.4-mini"},
                           {"messages", {{{"role", "developer"}, {"content", S0()}}, {{"role", "user"}, {"content", "What is HTTP?"}}}},
                           {"stream", false},
                           {"max_completion_tokens", 256},
                           {"reasoning_effort", "none"},
                           {"store", false}};
    // Parsed values are compared, not text: the order of keys does not matter, but a missing or
    // extra field fails.
    EXPECT_EQ(json::parse(r.body.toStdString()), expected);
}

TEST(WireFormatsTest, ClaudeRequest) {
    // With a context, the user's message gets two labelled parts, "Reference context:" and
    // "Question:". The user's own instructions are trimmed and added after the default ones, so
    // they do not replace them. Both end up in the top-level "system" field and not in a message.
    const ShelfAskAIService::Prompt prompt{QStringLiteral("Why?"), QStringLiteral("Doc A"), QStringLiteral(" Be terse. ")};
    const HttpRequest r = built(prompt, presetServer(ShelfAskAIProvider::claude), QStringLiteral("k"));
    EXPECT_EQ(r.url.toString(), QStringLiteral("https://api.anthropic.com/v1/messages"));
    EXPECT_EQ(header(r, "Authorization"), "Bearer k");
    EXPECT_EQ(header(r, "anthropic-version"), "2026-10-21");
    const json expected = {{"model", "claude-haiku-5-5"},
                           {"messages", {{{"role", "user"}, {"content", "Reference context:\nDoc A\n\nQuestion:\nWhy?"}}}},
                           {"system", S0() + "\n\nUser's default instructions:\nBe terse."},
                           {"max_tokens", 256},
                           {"thinking", {{"type", "disabled"}}}};
    EXPECT_EQ(json::parse(r.body.toStdString()), expected);
}

TEST(WireFormatsTest, GeminiRequest) {
    const HttpRequest r = built(kP1, presetServer(ShelfAskAIProvider::gemini), QStringLiteral("g"));
    EXPECT_EQ(r.url.toString(QUrl::FullyEncoded),
              QStringLiteral("https://generativelanguage.googleapis.com/v1beta/models/gemini-3.5-flash-lite:generateContent"));
    // The key goes into this provider's own header, and no bearer header may be sent beside it.
    // The model is named in the URL, so the body has no "model" field.
    EXPECT_EQ(header(r, "x-goog-api-key"), "g");
    EXPECT_EQ(header(r, "Authorization"), "<absent>");
    // The extra braces round each "text" pair make "parts" an array holding one object.
    const json expected = {
        {"systemInstruction", {{"parts", {{{"text", S0()}}}}}},
        {"contents", {{{"role", "user"}, {"parts", {{{"text", "What is HTTP?"}}}}}}},
        {"generationConfig", {{"maxOutputTokens", 256}, {"thinkingConfig", {{"thinkingLevel", "MINIMAL"}}}}}};
    EXPECT_EQ(json::parse(r.body.toStdString()), expected);
}

TEST(WireFormatsTest, OllamaAndCompatibleRequests) {
    const auto ollama = std::get<ShelfAskAIConnection>(
        ShelfAskAIConnection::make(ShelfAskAIProvider::ollama, QStringLiteral("http://127.0.0.1:11434"), QStringLiteral("  llama3.2 ")));
    // A key is passed on purpose: this provider must not send it even when the caller has one.
    const HttpRequest o = built(kP1, *ollama.serverRecord(), QStringLiteral("never-sent"));
    EXPECT_EQ(o.url.toString(), QStringLiteral("http://127.0.0.1:11434/api/chat"));
    EXPECT_EQ(header(o, "Authorization"), "<absent>");
    // The answer limit sits inside "options" here, under a name of its own, and not at the top
    // level.
    const json ollamaBody = {{"model", "llama3.2"},
                             {"messages", {{{"role", "system"}, {"content", S0()}}, {{"role", "user"}, {"content", "What is HTTP?"}}}},
                             {"stream", false},
                             {"options", {{"num_predict", 256}}}};
    EXPECT_EQ(json::parse(o.body.toStdString()), ollamaBody);

    // A missing key is no failure for a compatible server; the header is simply left out. The
    // hosted providers refuse the same call with missingKey.
    const HttpRequest c = built(kP1, customServer(ShelfAskAIProvider::compatible, "http://127.0.0.1:8080"), std::nullopt);
    EXPECT_EQ(header(c, "Authorization"), "<absent>");
    const json compatibleBody = {{"model", "m"},
                                 {"messages", {{{"role", "system"}, {"content", S0()}}, {{"role", "user"}, {"content", "What is HTTP?"}}}},
                                 {"stream", false},
                                 {"max_tokens", 256}};
    EXPECT_EQ(json::parse(c.body.toStdString()), compatibleBody);

    // A compatible server at this host gets the limit as "max_completion_tokens". That is the only
    // field taken over from the OpenAI body: the other extras stay out and the first role stays
    // "system".
    const HttpRequest atOpenAI = built(kP1, customServer(ShelfAskAIProvider::compatible, "https://api.openai.com"), QStringLiteral("k"));
    EXPECT_EQ(header(atOpenAI, "Authorization"), "Bearer k");
    json body = json::parse(atOpenAI.body.toStdString());
    EXPECT_EQ(body["max_completion_tokens"], 256);
    EXPECT_FALSE(body.contains("max_tokens"));
    EXPECT_FALSE(body.contains("reasoning_effort"));
    EXPECT_FALSE(body.contains("store"));
    EXPECT_EQ(body["messages"][0]["role"], "system");
}

TEST(WireFormatsTest, RefusalsBeforeAnythingIsSent) {
    using P = ShelfAskAIProvider;
    struct Case {
        ShelfAskAIServer server;
        std::optional<QString> key;
        ShelfAskAIFailure failure;
    };
    // The first row has a good address and a good key, so it is the provider alone that gets
    // refused. In the last two rows a key is present but holds characters that cannot go into a
    // header, which is reported as a keychain problem and not as a missing key.
    const Case cases[] = {
        {customServer(P::apple, "https://h.example"), QStringLiteral("k"), ShelfAskAIFailure::of(ShelfAskAIProblem::invalidAddress)},
        {presetServer(P::openai), std::nullopt, ShelfAskAIFailure::of(ShelfAskAIProblem::missingKey)},
        {presetServer(P::claude), std::nullopt, ShelfAskAIFailure::of(ShelfAskAIProblem::missingKey)},
        {presetServer(P::gemini), std::nullopt, ShelfAskAIFailure::of(ShelfAskAIProblem::missingKey)},
        // A stored key that another program wrote with a line break never reaches a header.
        {presetServer(P::openai), QStringLiteral("sk\r\nX-Evil: 1"), ShelfAskAIFailure::of(ShelfAskAIProblem::keychain)},
        {customServer(P::compatible, "https://h.example"), QStringLiteral("a b"), ShelfAskAIFailure::of(ShelfAskAIProblem::keychain)},
    };
    for (const Case& c : cases) {
        auto made = ShelfAskAIHTTPClient::answerRequest(kP1, c.server, c.key);
        // Stops here when a request was built after all, since std::get below would throw.
        ASSERT_TRUE(std::holds_alternative<ShelfAskAIFailure>(made));
        EXPECT_EQ(std::get<ShelfAskAIFailure>(made), c.failure);
    }
}

// There are three results to keep apart: a text, an empty string when the reply is well formed but
// says nothing, and no value when its shape is wrong.
TEST(WireFormatsTest, AnswerExtraction) {
    using P = ShelfAskAIProvider;
    struct Case {
        P provider;
        const char* reply;
        std::optional<const char*> answer; // before cleaning; nothing = does not decode
    };
    // Only the first choice is used, but all of them must decode, so a bad second choice spoils a
    // good first one. Claude's text blocks are joined with line breaks and other types are
    // skipped; an empty block still counts, which gives "\nB". Gemini parts marked as thoughts are
    // left out, so T, X and Y give "X\nY". A Gemini reply without candidates is an empty answer,
    // but content without parts does not decode.
    const Case cases[] = {
        {P::compatible, R"({"choices":[{"message":{"content":"  Hi there\n"}}]})", "  Hi there\n"},
        {P::compatible, R"({"choices":[]})", ""},
        {P::compatible, R"({"choices":[{"message":{"content":null}}]})", ""},
        {P::compatible, R"({"choices":[{"message":{}}]})", ""},
        {P::compatible, R"({})", std::nullopt},
        {P::compatible, R"({"choices":null})", std::nullopt},
        {P::compatible, R"({"choices":[{}]})", std::nullopt},
        {P::compatible, R"({"choices":[{"message":{"content":5}}]})", std::nullopt},
        {P::compatible, R"({"choices":[{"message":{"content":"a"}},{"nomessage":1}]})", std::nullopt},
        {P::openai, R"({"choices":[{"message":{"content":"x"}},{"message":{"content":"y"}}],"extra":1})", "x"},
        {P::claude, R"({"content":[{"type":"thinking","thinking":"x"},{"type":"text","text":"A"},{"type":"text","text":"B"}]})", "A\nB"},
        {P::claude, R"({"content":[{"text":"A"}]})", std::nullopt},
        {P::claude, R"({"content":[{"type":"tool_use"}]})", ""},
        {P::claude, R"({"content":[{"type":"text","text":""},{"type":"text","text":"B"}]})", "\nB"},
        {P::gemini, R"({"candidates":[{"content":{"parts":[{"text":"T","thought":true},{"text":"X"},{"text":"Y","thought":false}]}}]})", "X\nY"},
        {P::gemini, R"({})", ""},
        {P::gemini, R"({"candidates":[]})", ""},
        {P::gemini, R"({"candidates":[{}]})", ""},
        {P::gemini, R"({"candidates":[{"content":{}}]})", std::nullopt},
        {P::gemini, R"({"candidates":[{"content":{"parts":[{"text":"a","thought":"yes"}]}}]})", std::nullopt},
        {P::ollama, R"({"message":{"role":"assistant"}})", std::nullopt},
        {P::ollama, R"({"message":{"content":" \n"}})", " \n"},
        {P::ollama, R"({"message":null})", std::nullopt},
        {P::ollama, R"([1,2])", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        const auto answer = ShelfAskAIWireFormats::extractAnswer(c.provider, json::parse(c.reply));
        // Must stop the test on a mismatch, because the comparison below reads c.answer whenever
        // an answer came back.
        ASSERT_EQ(answer.has_value(), c.answer.has_value());
        if (answer) {
            EXPECT_EQ(*answer, QString::fromUtf8(*c.answer));
        }
    }
}

TEST(WireFormatsTest, ModelNames) {
    // Repeated names appear once, and the order goes by code point: "Q" comes before "l", and
    // U+FF21 before U+1D49C. Comparing QStrings by their UTF-16 units would swap the last two,
    // since the second begins with the surrogate D835, which is below FF21.
    EXPECT_EQ(ShelfAskAIWireFormats::extractModelNames(
                  json::parse(R"({"models":[{"name":"llama3"},{"name":"Qwen"},{"name":"llama3"},{"name":"𝒜"},{"name":"Ａ"}]})")),
              (QStringList{QStringLiteral("Qwen"), QStringLiteral("llama3"), QStringLiteral("Ａ"), QStringLiteral("𝒜")}));
    // An empty list is a valid reply from a server with no models; a missing list or a name that
    // is not a string is not, and gives no value.
    EXPECT_EQ(ShelfAskAIWireFormats::extractModelNames(json::parse(R"({"models":[]})")), QStringList());
    EXPECT_FALSE(ShelfAskAIWireFormats::extractModelNames(json::parse(R"({})")));
    EXPECT_FALSE(ShelfAskAIWireFormats::extractModelNames(json::parse(R"({"models":[{"name":1}]})")));
    // The address already ends in "/api", so the request must go to "/api/tags" without a second
    // "/api".
    const auto endpoint = std::get<ShelfAskAIEndpoint>(ShelfAskAIEndpoint::make(QStringLiteral("http://127.0.0.1:11434/api")));
    const HttpRequest r = ShelfAskAIHTTPClient::modelsRequest(endpoint.url());
    EXPECT_EQ(r.url.toString(), QStringLiteral("http://127.0.0.1:11434/api/tags"));
    EXPECT_EQ(r.method, "GET");
    // Listing models carries neither a key nor a content type.
    EXPECT_TRUE(r.headers.empty());
    EXPECT_TRUE(r.body.isEmpty());
    // Waits 10 seconds for data, far less than the 90 allowed for an answer.
    EXPECT_EQ(r.timeouts.idle, std::chrono::milliseconds(10000));
}
