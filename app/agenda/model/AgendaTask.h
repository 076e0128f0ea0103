#pragma once

#include <functional>
#include <memory>
#include <vector>

namespace brevold {

// The cancellation handle of one asynchronous piece of agenda work (a panel's refresh task, a
// dashboard refresh). Copies share one state. Main thread only.
class AgendaTask {
public:
    AgendaTask() : m_state(std::make_shared<State>()) {}

    bool isCancelled() const { return m_state->cancelled; }
    // Marks the task cancelled and runs the cancellation handlers once.
    void cancel() {
        if (m_state->cancelled)
            return;
        m_state->cancelled = true;
        auto handlers = std::move(m_state->handlers);
        m_state->handlers.clear();
        for (auto& handler : handlers)
            handler();
    }
    // Runs `handler` when the task is cancelled (at once when it already is).
    void onCancel(std::function<void()> handler) {
        if (m_state->cancelled)
            handler();
        else
            m_state->handlers.push_back(std::move(handler));
    }

private:
    struct State {
        bool cancelled = false;
        std::vector<std::function<void()>> handlers;
    };
    std::shared_ptr<State> m_state;
};

} // namespace brevold
