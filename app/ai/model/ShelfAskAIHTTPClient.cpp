/*
 * Builds one HTTP exchange from a prompt and a server setting, or from an endpoint when models are
 * listed, and turns what comes back into a value or a failure. A request that cannot be built is
 * reported through the event queue; a built one goes to the HttpClient with a decoding step and a
 * delivery step. Cancellation and delivery share the task's State, whose `cancelled` and
 * `finished` flags let only the first of them count. The cancellation report is therefore
 * registered before anything is sent.
 */
#include "app/ai/model/ShelfAskAIHTTPClient.h"

#include "app/ai/model/ShelfAskAIKeychain.h"
#include "app/ai/model/ShelfAskAIWireFormats.h"
#include "platform/http/StrictJson.h"

#include <QObject>

namespace brevold {

void ShelfAskAITask::cancel() {
    // A finished task ignores the call, so cancelling after delivery reports nothing.
    if (m_state->cancelled || m_state->finished) return;
    // Set before the hooks run: a hook that calls cancel() again returns at the check above, and a
    // delivery still queued finds the flag and drops its result. Each hook is moved out of the
    // state before it is called, so it runs once at most.
    m_state->cancelled = true;
    m_state->call.cancel();
    if (auto stop = std::exchange(m_state->cancelWork, {})) stop();
    if (auto report = std::exchange(m_state->reportCancel, {})) report();
}

namespace ShelfAskAIHTTPClient {

namespace {

// Hands `result` to `done` on the receiver's thread, after the current event, unless cancelled.
template <typename Result>
void post(const std::shared_ptr<ShelfAskAITask::State>& state, QObject* receiver,
          std::function<void(Result)> done, Result result) {
    // Queued even when the caller is already on the receiver's thread. A failure found at once
    // thus still arrives after the caller has been handed its task, never from inside the call
    // that started it.
    QMetaObject::invokeMethod(
        receiver,
        [state, done = std::move(done), result = std::move(result)]() mutable {
            if (state->cancelled || state->finished) return;
            state->finished = true;
            // Releases whatever the cancellation report captured, since the state may live on in
            // copies of the task.
            state->reportCancel = {};
            done(std::move(result));
        },
        Qt::QueuedConnection);
}

} // namespace

// Sorts by cause rather than by status class: 408 joins 500-599 as a server that may recover, so
// 503 and 408 give `serverUnavailable`, while 400 or 422 falls through to `rejected`.
ShelfAskAIProblem problemForStatus(int status) {
    if (status == 401 || status == 403) return ShelfAskAIProblem::unauthorized;
    if (status == 404) return ShelfAskAIProblem::modelNotFound;
    if (status == 408 || (status >= 500 && status <= 599)) return ShelfAskAIProblem::serverUnavailable;
    if (status == 429) return ShelfAskAIProblem::rateLimited;
    return ShelfAskAIProblem::rejected;
}

std::optional<ShelfAskAIFailure> failureOf(const HttpResult& result) {
    // The transport error is judged before the status, because a reply can carry a 200 and still
    // break off while its body is read; that must come out as a stream error, not as a success.
    switch (result.error) {
    case HttpError::none: break;
    case HttpError::invalidRequest: return ShelfAskAIFailure::of(ShelfAskAIProblem::invalidAddress);
    case HttpError::unreachable:
    case HttpError::timedOut: return ShelfAskAIFailure::of(ShelfAskAIProblem::unreachable);
    case HttpError::tooLarge:
    case HttpError::undecodable:
    case HttpError::headTooLarge: return ShelfAskAIFailure::of(ShelfAskAIProblem::invalidResponse);
    case HttpError::interrupted: return ShelfAskAIFailure::streamError();
    }
    if (!result.response.isSuccess()) return ShelfAskAIFailure::of(problemForStatus(result.response.status));
    return std::nullopt;
}

std::variant<HttpRequest, ShelfAskAIFailure> answerRequest(const ShelfAskAIService::Prompt& prompt,
                                                           const ShelfAskAIServer& server,
                                                           const std::optional<QString>& key, const Timeouts& timeouts) {
    const ShelfAskAIProvider provider = server.provider;
    if (provider == ShelfAskAIProvider::apple) return ShelfAskAIFailure::of(ShelfAskAIProblem::invalidAddress);
    // Only the hosted providers stop without a key. A compatible server may run open, so there a
    // missing key just leaves out the Authorization header.
    const bool keyRequired = provider == ShelfAskAIProvider::openai || provider == ShelfAskAIProvider::claude ||
                             provider == ShelfAskAIProvider::gemini;
    if (keyRequired && !key) return ShelfAskAIFailure::of(ShelfAskAIProblem::missingKey);
    // A key stored by another program may hold bytes a header cannot carry (CR, LF, spaces):
    // it is refused, never sent.
    const bool sendsKey = key && provider != ShelfAskAIProvider::ollama;
    // The empty key needs its own test, as hasInvalidKeyByte finds nothing wrong in a string
    // without bytes.
    if (sendsKey && (key->isEmpty() || ShelfAskAIKeychain::hasInvalidKeyByte(*key)))
        return ShelfAskAIFailure::of(ShelfAskAIProblem::keychain);

    HttpRequest request;
    request.method = "POST";
    request.url = server.requestURL(ShelfAskAIWireFormats::requestPath(server));
    request.timeouts = {timeouts.answer, timeouts.total};
    request.headers.emplace_back("Content-Type", "application/json");
    // toLatin1 loses nothing here: the check above left only bytes 0x21-0x7E.
    if (sendsKey) {
        if (provider == ShelfAskAIProvider::gemini)
            request.headers.emplace_back("x-goog-api-key", key->toLatin1());
        else
            request.headers.emplace_back("Authorization", "Bearer " + key->toLatin1());
    }
    if (provider == ShelfAskAIProvider::claude) request.headers.emplace_back("anthropic-version", anthropicVersion);
    // The body builder is given request.url, so the address must be set before this step.
    const auto body = ShelfAskAIWireFormats::requestBody(server, request.url, prompt.systemText(), prompt.userText());
    request.body = QByteArray::fromStdString(body.dump());
    return request;
}

HttpRequest modelsRequest(const QUrl& endpoint, const Timeouts& timeouts) {
    HttpRequest request;
    // Accepts the endpoint with or without its "api" part: a path ending in /api and a bare one
    // both lead to /api/tags, never to /api/api/tags.
    QUrl base = lastPathComponent(endpoint) == QLatin1String("api") ? endpoint
                                                                     : appendingPathComponents(endpoint, QStringLiteral("api"));
    request.url = appendingPathComponents(base, QStringLiteral("tags"));
    request.timeouts = {timeouts.modelList, timeouts.total};
    return request;
}

void answerInto(ShelfAskAITask task, const ShelfAskAIService::Prompt& prompt, const ShelfAskAIServer& server,
                const std::optional<QString>& key, QObject* receiver, std::function<void(AnswerResult)> done,
                HttpClient& http, const Timeouts& timeouts) {
    // The lambdas below copy this shared pointer, so the State outlives the local task.
    const auto& state = task.state();
    // `done` is copied here, not moved, because the failure path or the delivery step needs it as
    // well.
    task.reportCancellationTo<AnswerResult>(receiver, done);
    auto request = answerRequest(prompt, server, key, timeouts);
    if (auto* failure = std::get_if<ShelfAskAIFailure>(&request)) {
        post<AnswerResult>(state, receiver, done, *failure);
        return;
    }
    state->call = http.send(
        std::move(std::get<HttpRequest>(request)), receiver,
        [provider = server.provider](HttpResult result) -> AnswerResult {
            if (auto failure = failureOf(result)) return *failure;
            const auto reply = parseStrictJson(result.response.body);
            if (!reply) return ShelfAskAIFailure::of(ShelfAskAIProblem::invalidResponse);
            const auto raw = ShelfAskAIWireFormats::extractAnswer(provider, *reply);
            if (!raw) return ShelfAskAIFailure::of(ShelfAskAIProblem::invalidResponse);
            // An extracted string is not yet an answer: answerText may turn it down, and its
            // problem then takes the place of the text.
            auto cleaned = ShelfAskAIService::answerText(*raw);
            if (cleaned.problem) return ShelfAskAIFailure::of(*cleaned.problem);
            return cleaned.text;
        },
        [state, done](AnswerResult result) {
            // Checked again at delivery, since cancel() may have run after the exchange ended;
            // otherwise the caller could hear of both the cancellation and the answer.
            if (state->cancelled || state->finished) return;
            state->finished = true;
            state->reportCancel = {};
            done(std::move(result));
        });
}

ShelfAskAITask answer(const ShelfAskAIService::Prompt& prompt, const ShelfAskAIServer& server,
                      const std::optional<QString>& key, QObject* receiver, std::function<void(AnswerResult)> done,
                      HttpClient& http, const Timeouts& timeouts) {
    ShelfAskAITask task;
    answerInto(task, prompt, server, key, receiver, std::move(done), http, timeouts);
    return task;
}

// Follows the same steps as answerInto but has no early failure, because modelsRequest always
// yields a request. A 2xx reply that is not strict JSON, or holds no readable model list, ends as
// `invalidResponse`.
ShelfAskAITask installedModels(const QUrl& endpoint, QObject* receiver, std::function<void(ModelsResult)> done,
                               HttpClient& http, const Timeouts& timeouts) {
    ShelfAskAITask task;
    const auto& state = task.state();
    task.reportCancellationTo<ModelsResult>(receiver, done);
    state->call = http.send(
        modelsRequest(endpoint, timeouts), receiver,
        [](HttpResult result) -> ModelsResult {
            if (auto failure = failureOf(result)) return *failure;
            const auto reply = parseStrictJson(result.response.body);
            if (!reply) return ShelfAskAIFailure::of(ShelfAskAIProblem::invalidResponse);
            auto names = ShelfAskAIWireFormats::extractModelNames(*reply);
            if (!names) return ShelfAskAIFailure::of(ShelfAskAIProblem::invalidResponse);
            return *names;
        },
        [state, done](ModelsResult result) {
            if (state->cancelled || state->finished) return;
            state->finished = true;
            state->reportCancel = {};
            done(std::move(result));
        });
    return task;
}

} // namespace ShelfAskAIHTTPClient

} // namespace brevold
