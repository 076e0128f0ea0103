#pragma once

#include "app/ai/model/ShelfAskAIFailure.h"
#include "platform/http/HttpClient.h"

#include <QObject>

#include <functional>
#include <memory>

namespace brevold {

// A running answer or model list, cancelled from the thread that started it. A cancelled task
// stops its exchange at once and reports only the cancellation.
class ShelfAskAITask {
public:
    struct State {
        bool cancelled = false;
        bool finished = false;
        HttpCall call;
        std::function<void()> cancelWork;   // stops the current step (model, exchange)
        std::function<void()> reportCancel; // hands the cancellation to the caller
    };

    ShelfAskAITask() : m_state(std::make_shared<State>()) {}
    void cancel();
    bool isCancelled() const { return m_state->cancelled; }
    bool isFinished() const { return m_state->finished; }
    const std::shared_ptr<State>& state() const { return m_state; }

    // A cancel hands `done` the cancellation failure on the receiver's thread, once, unless the
    // task has finished by then.
    template <typename Result>
    void reportCancellationTo(QObject* receiver, std::function<void(Result)> done) const {
        m_state->reportCancel = [state = m_state, receiver, done] {
            QMetaObject::invokeMethod(
                receiver,
                [state, done] {
                    if (state->finished) return;
                    state->finished = true;
                    done(Result(ShelfAskAIFailure::cancellation()));
                },
                Qt::QueuedConnection);
        };
    }

private:
    std::shared_ptr<State> m_state;
};

} // namespace brevold
