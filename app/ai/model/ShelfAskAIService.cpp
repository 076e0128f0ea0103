/*
 * Carries a prompt from validation to a single AnswerResult. `answer` reports an unusable prompt,
 * asks the on-device model, or hands the request to ShelfAskAIHTTPClient, first reading the API
 * key on a worker thread if the server has a credential. The routes share the task's State, whose
 * cancelled and finished flags decide whether an outcome may still be delivered.
 */
#include "app/ai/model/ShelfAskAIService.h"

#include "app/ai/model/ShelfAskAIKeychain.h"
#include "app/ai/model/OnDeviceModel.h"

#include <QFutureWatcher>
#include <QObject>
#include <QtConcurrent/QtConcurrentRun>

namespace brevold::ShelfAskAIService {

// Environment holds plain pointers, and copies of it are kept by pending work, so the objects
// behind them must outlive every request.
Environment Environment::standard() {
    return {&OnDeviceModel::standard(), &ShelfAskAIKeychain::standard(), &HttpClient::shared(), {}};
}

namespace {

void finish(const std::shared_ptr<ShelfAskAITask::State>& state, const std::function<void(AnswerResult)>& done,
            AnswerResult result) {
    // The first outcome wins; later ones and those after a cancellation are dropped. `finished` is
    // set and the callbacks are released before `done` runs, so `done` can re-enter without
    // causing a second delivery.
    if (state->cancelled || state->finished) return;
    state->finished = true;
    state->reportCancel = {};
    state->cancelWork = {};
    done(std::move(result));
}

using KeyRead = std::variant<std::optional<QString>, ShelfAskAIProblem>;

} // namespace

ShelfAskAITask answer(const Prompt& prompt, const ShelfAskAIConnection& connection, const Environment& environment,
                      QObject* receiver, std::function<void(AnswerResult)> done) {
    ShelfAskAITask task;
    const auto state = task.state();
    task.reportCancellationTo<AnswerResult>(receiver, done);
    // Every outcome arrives after `answer` has returned, as the caller expects of a task.
    auto later = [state, receiver, done](AnswerResult result) {
        // Queued on the receiver, so Qt discards the call if the receiver is destroyed first.
        QMetaObject::invokeMethod(
            receiver, [state, done, result = std::move(result)] { finish(state, done, result); }, Qt::QueuedConnection);
    };

    if (auto problem = prompt.validate()) {
        later(ShelfAskAIFailure::of(*problem));
        return task;
    }
    if (connection.isApple()) {
        // This callback goes to `finish` without the queued step of `later`, so its timing and
        // thread are those `respond` provides.
        state->cancelWork = environment.model->respond(
            prompt.systemText(), prompt.userText(), maximumResponseTokens,
            [state, done](std::variant<QString, OnDeviceModelError> reply) {
                if (auto* error = std::get_if<OnDeviceModelError>(&reply)) {
                    finish(state, done, ShelfAskAIFailure::of(*error));
                    return;
                }
                auto cleaned = answerText(std::get<QString>(reply));
                if (cleaned.problem) finish(state, done, ShelfAskAIFailure::of(*cleaned.problem));
                else finish(state, done, cleaned.text);
            });
        return task;
    }

    // Safe to dereference because isApple has ruled out an empty record.
    const ShelfAskAIServer server = *connection.serverRecord();
    const auto credential = ShelfAskAICredential::make(server);
    if (!credential) {
        ShelfAskAIHTTPClient::answerInto(task, prompt, server, std::nullopt, receiver, done, *environment.http,
                                         environment.timeouts);
        return task;
    }
    // The receiver owns the watcher, which covers its destruction during the read; otherwise the
    // handler deletes it.
    auto* watcher = new QFutureWatcher<KeyRead>(receiver);
    // Connected before the future is set, so a quick read cannot finish unnoticed. Values are
    // captured by copy because the handler runs after `answer` has returned.
    QObject::connect(watcher, &QFutureWatcherBase::finished, receiver,
                     [watcher, task, state, prompt, server, receiver, done, environment] {
                         const KeyRead read = watcher->result();
                         watcher->deleteLater();
                         // A cancellation does not stop the key read, so it is noticed here,
                         // before any request is sent.
                         if (state->cancelled || state->finished) return;
                         if (auto* problem = std::get_if<ShelfAskAIProblem>(&read)) {
                             finish(state, done, ShelfAskAIFailure::of(*problem));
                             return;
                         }
                         // The read may succeed without finding a key; that empty value is passed
                         // on for the HTTP client to handle.
                         ShelfAskAIHTTPClient::answerInto(task, prompt, server, std::get<std::optional<QString>>(read),
                                                          receiver, done, *environment.http, environment.timeouts);
                     });
    // The worker keeps a copy of the keychain (a service name and the process's secret store).
    watcher->setFuture(QtConcurrent::run([keychain = *environment.keychain, credential = *credential] {
        return keychain.read(credential);
    }));
    return task;
}

} // namespace brevold::ShelfAskAIService
