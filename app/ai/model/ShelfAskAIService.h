#pragma once

// Answers one Ask AI question: checks the prompt, then asks the on-device model, or reads the
// key (on a worker: a locked keyring may prompt) and asks the server.

#include "app/ai/model/ShelfAskAIFailure.h"
#include "app/ai/model/ShelfAskAIHTTPClient.h"
#include "app/ai/model/ShelfAskAIPrompt.h"
#include "app/ai/model/ShelfAskAIProvider.h"
#include "app/ai/model/ShelfAskAITask.h"

class QObject;

namespace brevold {

class HttpClient;
class OnDeviceModel;
class ShelfAskAIKeychain;

namespace ShelfAskAIService {

struct Environment {
    OnDeviceModel* model;
    ShelfAskAIKeychain* keychain;
    HttpClient* http;
    ShelfAskAIHTTPClient::Timeouts timeouts;

    static Environment standard();
};

using AnswerResult = ShelfAskAIHTTPClient::AnswerResult;

// `done` runs once on the receiver's thread with the cleaned answer or the failure; a cancel
// reports the cancellation.
ShelfAskAITask answer(const Prompt& prompt, const ShelfAskAIConnection& connection, const Environment& environment,
                      QObject* receiver, std::function<void(AnswerResult)> done);

} // namespace ShelfAskAIService

} // namespace brevold
