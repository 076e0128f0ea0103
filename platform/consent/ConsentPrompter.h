#pragma once

#include "platform/consent/ConsentStore.h"

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace brevold {

// Asks the user whether the app may use a kind. `answer` runs once on the main thread: true for
// Allow, false for Don't allow, none when the question was closed without an answer.
class ConsentPrompter {
public:
    virtual ~ConsentPrompter() = default;
    virtual void ask(ConsentKind kind, std::function<void(std::optional<bool>)> answer) = 0;
};

// A prompter that keeps each question until the test answers it.
class FakeConsentPrompter final : public ConsentPrompter {
public:
    void ask(ConsentKind kind, std::function<void(std::optional<bool>)> answer) override {
        asked.push_back(kind);
        m_open.emplace_back(kind, std::move(answer));
    }
    // Answers the oldest open question; false when none is open.
    bool answer(std::optional<bool> value) {
        if (m_open.empty())
            return false;
        auto [kind, reply] = std::move(m_open.front());
        m_open.erase(m_open.begin());
        reply(value);
        return true;
    }
    std::size_t openCount() const { return m_open.size(); }

    std::vector<ConsentKind> asked;

private:
    std::vector<std::pair<ConsentKind, std::function<void(std::optional<bool>)>>> m_open;
};

} // namespace brevold
