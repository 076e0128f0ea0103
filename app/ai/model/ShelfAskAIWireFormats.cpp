/*
 * Converts between a question and the JSON of five server formats: path and body on the way out,
 * answer text or model names on the way in. `requestPath`, `requestBody` and `extractAnswer` each
 * switch on the provider, so a new provider needs a case in all three. Decoding is strict: one bad
 * element in a list makes the whole result nothing, even if the answer would have come from
 * another element. A reply that decodes but holds no text gives an empty string instead, and
 * callers can tell the two apart. `apple` has no format here and gets an empty path, an empty
 * object or nothing.
 */
#include "app/ai/model/ShelfAskAIWireFormats.h"

#include <algorithm>

namespace brevold::ShelfAskAIWireFormats {

using nlohmann::json;

namespace {

std::string utf8(const QString& text) { return text.toStdString(); }

json message(const char* role, const QString& content) { return json{{"role", role}, {"content", utf8(content)}}; }

// A decoded member: absent and null read as nothing.
const json* member(const json& object, const char* key) {
    // The returned pointer leads into the caller's JSON and is valid only while that value lives
    // unchanged.
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

// Optional text member: nothing when absent or null; false when present with another type.
bool optionalText(const json& object, const char* key, std::optional<QString>& out) {
    // Cleared first, so no earlier value survives. An empty `out` can go with either result, so
    // callers must test the return value to notice a wrong type.
    out.reset();
    const json* value = member(object, key);
    if (!value) return true;
    if (!value->is_string()) return false;
    out = QString::fromStdString(value->get<std::string>());
    return true;
}

QString joined(const QStringList& texts) { return texts.join(QLatin1Char('\n')); }

// Returns the content of the first choice but checks every choice. If the first holds "A" and the
// second has no `message`, the result is nothing, not "A".
std::optional<QString> extractCompatible(const json& reply) {
    if (!reply.is_object()) return std::nullopt;
    const json* choices = member(reply, "choices");
    if (!choices || !choices->is_array()) return std::nullopt;
    std::optional<QString> first;
    bool isFirst = true;
    for (const json& choice : *choices) {
        if (!choice.is_object()) return std::nullopt;
        const json* replyMessage = member(choice, "message");
        if (!replyMessage || !replyMessage->is_object()) return std::nullopt;
        std::optional<QString> content;
        if (!optionalText(*replyMessage, "content", content)) return std::nullopt;
        // The flag is needed because the first content may itself be empty. With contents null and
        // "B", testing `first` instead would let "B" through; this way the answer is the empty
        // string.
        if (isFirst) first = content;
        isFirst = false;
    }
    return first.value_or(QString());
}

// Joins the text blocks with line breaks and passes over blocks of other types, once their members
// are checked. Text "A", a block of another type and text "B" give "A" and "B" on two lines.
std::optional<QString> extractClaude(const json& reply) {
    if (!reply.is_object()) return std::nullopt;
    const json* content = member(reply, "content");
    if (!content || !content->is_array()) return std::nullopt;
    QStringList texts;
    for (const json& block : *content) {
        if (!block.is_object()) return std::nullopt;
        const json* type = member(block, "type");
        if (!type || !type->is_string()) return std::nullopt;
        std::optional<QString> text;
        if (!optionalText(block, "text", text)) return std::nullopt;
        if (type->get<std::string>() == "text" && text) texts << *text;
    }
    return joined(texts);
}

// A GeminiContent: "parts" required; each part with optional "text" and "thought".
std::optional<QStringList> geminiTexts(const json& content) {
    if (!content.is_object()) return std::nullopt;
    std::optional<QString> role;
    // The role is read for its type alone; its value plays no part in the answer.
    if (!optionalText(content, "role", role)) return std::nullopt;
    const json* parts = member(content, "parts");
    if (!parts || !parts->is_array()) return std::nullopt;
    QStringList texts;
    for (const json& part : *parts) {
        if (!part.is_object()) return std::nullopt;
        std::optional<QString> text;
        if (!optionalText(part, "text", text)) return std::nullopt;
        const json* thought = member(part, "thought");
        if (thought && !thought->is_boolean()) return std::nullopt;
        // A thought part holds the model's reasoning, not the answer. It is skipped only after its
        // `text` has passed the type check, so a malformed one still fails the reply.
        if (thought && thought->get<bool>()) continue;
        if (text) texts << *text;
    }
    return texts;
}

std::optional<QString> extractGemini(const json& reply) {
    if (!reply.is_object()) return std::nullopt;
    const json* candidates = member(reply, "candidates");
    // Missing candidates count as an empty answer, unlike missing `choices` in
    // `extractCompatible`, which fail the reply. A candidate without content likewise gives empty
    // text.
    if (!candidates) return QString();
    if (!candidates->is_array()) return std::nullopt;
    std::optional<QString> first;
    bool isFirst = true;
    for (const json& candidate : *candidates) {
        if (!candidate.is_object()) return std::nullopt;
        const json* content = member(candidate, "content");
        QString text;
        if (content) {
            auto texts = geminiTexts(*content);
            if (!texts) return std::nullopt;
            text = joined(*texts);
        }
        if (isFirst) first = text;
        isFirst = false;
    }
    return first.value_or(QString());
}

std::optional<QString> extractOllama(const json& reply) {
    if (!reply.is_object()) return std::nullopt;
    const json* message = member(reply, "message");
    if (!message || !message->is_object()) return std::nullopt;
    const json* content = member(*message, "content");
    // Content is required here: null fails the reply, where `extractCompatible` reads it as empty
    // text.
    if (!content || !content->is_string()) return std::nullopt;
    return QString::fromStdString(content->get<std::string>());
}

} // namespace

QString requestPath(const ShelfAskAIServer& server) {
    switch (server.provider) {
    case ShelfAskAIProvider::openai:
    case ShelfAskAIProvider::compatible: return QStringLiteral("chat/completions");
    case ShelfAskAIProvider::claude: return QStringLiteral("messages");
    // The model travels in the path, which is why the Gemini body has no `model` member.
    case ShelfAskAIProvider::gemini: return QStringLiteral("models/") + server.model + QStringLiteral(":generateContent");
    case ShelfAskAIProvider::ollama: return QStringLiteral("chat");
    case ShelfAskAIProvider::apple: break;
    }
    return {};
}

// The extractors expect one whole JSON reply, so the bodies with a `stream` member set it to
// false. Lists are built with `json::array`, because nlohmann turns a plain braced list into an
// object when each element is a pair that starts with a string.
json requestBody(const ShelfAskAIServer& server, const QUrl& requestURL, const QString& systemText,
                 const QString& userText) {
    const int tokens = ShelfAskAIService::maximumResponseTokens;
    const std::string model = utf8(server.model);
    switch (server.provider) {
    // The completion limit also counts reasoning tokens, so with reasoning off it is left to the
    // visible answer. `store` set to false asks the server not to keep the completion.
    case ShelfAskAIProvider::openai:
        return json{{"model", model},
                    {"messages", json::array({message("developer", systemText), message("user", userText)})},
                    {"stream", false},
                    {"max_completion_tokens", tokens},
                    {"reasoning_effort", "none"},
                    {"store", false}};
    case ShelfAskAIProvider::compatible: {
        json body{{"model", model},
                  {"messages", json::array({message("system", systemText), message("user", userText)})},
                  {"stream", false}};
        // The host decides, not the provider setting: a compatible address on OpenAI's own host
        // gets `max_completion_tokens`, since newer models there refuse `max_tokens`, while a
        // server on localhost gets `max_tokens`.
        if (requestURL.host(QUrl::FullyEncoded) == ShelfAskAIProviders::openAIHost)
            body["max_completion_tokens"] = tokens;
        else
            body["max_tokens"] = tokens;
        return body;
    }
    // The Messages API takes the system text as a member of its own, not as a message with a
    // system role.
    case ShelfAskAIProvider::claude:
        return json{{"model", model},
                    {"messages", json::array({message("user", userText)})},
                    {"system", utf8(systemText)},
                    {"max_tokens", tokens},
                    {"thinking", json{{"type", "disabled"}}}};
    case ShelfAskAIProvider::gemini:
        return json{{"systemInstruction", json{{"parts", json::array({json{{"text", utf8(systemText)}}})}}},
                    {"contents", json::array({json{{"role", "user"}, {"parts", json::array({json{{"text", utf8(userText)}}})}}})},
                    {"generationConfig", json{{"maxOutputTokens", tokens}, {"thinkingConfig", json{{"thinkingLevel", "MINIMAL"}}}}}};
    // Ollama reads the token limit from `options`, under its own name.
    case ShelfAskAIProvider::ollama:
        return json{{"model", model},
                    {"messages", json::array({message("system", systemText), message("user", userText)})},
                    {"stream", false},
                    {"options", json{{"num_predict", tokens}}}};
    case ShelfAskAIProvider::apple: break;
    }
    return json::object();
}

std::optional<QString> extractAnswer(ShelfAskAIProvider provider, const json& reply) {
    switch (provider) {
    case ShelfAskAIProvider::openai:
    case ShelfAskAIProvider::compatible: return extractCompatible(reply);
    case ShelfAskAIProvider::claude: return extractClaude(reply);
    case ShelfAskAIProvider::gemini: return extractGemini(reply);
    case ShelfAskAIProvider::ollama: return extractOllama(reply);
    case ShelfAskAIProvider::apple: break;
    }
    return std::nullopt;
}

std::optional<QStringList> extractModelNames(const json& reply) {
    if (!reply.is_object()) return std::nullopt;
    const json* models = member(reply, "models");
    if (!models || !models->is_array()) return std::nullopt;
    std::vector<QString> names;
    for (const json& model : *models) {
        if (!model.is_object()) return std::nullopt;
        const json* name = member(model, "name");
        if (!name || !name->is_string()) return std::nullopt;
        names.push_back(QString::fromStdString(name->get<std::string>()));
    }
    // Code-point order: compare as UTF-32, not as UTF-16 units.
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        // The two orders differ beyond U+FFFF. U+1F600 starts with the unit D83D in UTF-16 and
        // would sort before U+FF21, but as a code point it comes after.
        return a.toStdU32String() < b.toStdU32String();
    });
    // `std::unique` drops only equal neighbours, so it relies on the sort: b, a, b becomes a, b, b
    // and then a, b.
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return QStringList(names.begin(), names.end());
}

} // namespace brevold::ShelfAskAIWireFormats
