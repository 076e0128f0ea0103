#pragma once

// Each provider's request path and body, and the rule that turns its decoded reply into the
// answer text. Pure functions: they run on any thread.

#include "app/ai/model/ShelfAskAIPrompt.h"
#include "app/ai/model/ShelfAskAIProvider.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <optional>

namespace brevold::ShelfAskAIWireFormats {

// The path appended to the server's base URL.
QString requestPath(const ShelfAskAIServer& server);
// The JSON body for the server's provider; `requestURL` decides the compatible token member.
nlohmann::json requestBody(const ShelfAskAIServer& server, const QUrl& requestURL, const QString& systemText,
                           const QString& userText);

// The answer text before cleaning, or nothing when the reply does not decode as the provider's
// response record (a required member missing or null, or a member of the wrong type).
std::optional<QString> extractAnswer(ShelfAskAIProvider provider, const nlohmann::json& reply);

// Model names of an Ollama model list, deduplicated and sorted by code point; nothing when the
// reply does not decode.
std::optional<QStringList> extractModelNames(const nlohmann::json& reply);

} // namespace brevold::ShelfAskAIWireFormats
