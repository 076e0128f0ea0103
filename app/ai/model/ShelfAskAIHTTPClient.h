#pragma once

// Sends one question to an AI server and returns the answer; lists an Ollama server's models.
// Exchanges run off the main thread; results come back on the receiver's thread.

#include "app/ai/model/ShelfAskAIFailure.h"
#include "app/ai/model/ShelfAskAIPrompt.h"
#include "app/ai/model/ShelfAskAIProvider.h"
#include "app/ai/model/ShelfAskAITask.h"
#include "platform/http/HttpClient.h"

#include <QStringList>

#include <chrono>
#include <optional>
#include <variant>

class QObject;

namespace brevold::ShelfAskAIHTTPClient {

struct Timeouts {
    std::chrono::milliseconds answer{90000};
    std::chrono::milliseconds modelList{10000};
    std::chrono::milliseconds total{120000};
};

inline const QByteArray anthropicVersion = "2026-10-21";

using AnswerResult = std::variant<QString, ShelfAskAIFailure>;
using ModelsResult = std::variant<QStringList, ShelfAskAIFailure>;

// The answer request for a server, or the failure that stops it before anything is sent
// (`invalidAddress` for the on-device provider, `missingKey`, `keychain` for a stored key that
// cannot go into a header).
std::variant<HttpRequest, ShelfAskAIFailure> answerRequest(const ShelfAskAIService::Prompt& prompt,
                                                           const ShelfAskAIServer& server,
                                                           const std::optional<QString>& key, const Timeouts& timeouts = {});
HttpRequest modelsRequest(const QUrl& endpoint, const Timeouts& timeouts = {});

// The problem of a status outside 200-299.
ShelfAskAIProblem problemForStatus(int status);
// What an exchange's result is, before decoding: a failure, or nothing for a 2xx body.
std::optional<ShelfAskAIFailure> failureOf(const HttpResult& result);

ShelfAskAITask answer(const ShelfAskAIService::Prompt& prompt, const ShelfAskAIServer& server,
                      const std::optional<QString>& key, QObject* receiver, std::function<void(AnswerResult)> done,
                      HttpClient& http = HttpClient::shared(), const Timeouts& timeouts = {});
ShelfAskAITask installedModels(const QUrl& endpoint, QObject* receiver, std::function<void(ModelsResult)> done,
                               HttpClient& http = HttpClient::shared(), const Timeouts& timeouts = {});

// Runs `answer` on an existing task (the service continues its own task with it).
void answerInto(ShelfAskAITask task, const ShelfAskAIService::Prompt& prompt, const ShelfAskAIServer& server,
                const std::optional<QString>& key, QObject* receiver, std::function<void(AnswerResult)> done,
                HttpClient& http, const Timeouts& timeouts);

} // namespace brevold::ShelfAskAIHTTPClient
