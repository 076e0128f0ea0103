#pragma once

#include "platform/http/HttpClient.h"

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

private:
    std::shared_ptr<State> m_state;
};

} // namespace brevold
