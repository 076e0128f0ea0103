#pragma once

// What the Ask AI content draws, decided from the panel's state: its area, its buttons and its
// preferred height. Pure functions.

#include "app/ai/model/ShelfAskAIPanel.h"

#include <QUuid>

#include <optional>

namespace brevold::ShelfAskAIContentRules {

enum class Area { none, answer, answering, problem, cancellation };

struct Buttons {
    bool settingsIcon = false;
    enum class Right { settings, cancel, revise, normal } right = Right::normal;
    bool copy = false;
    bool send = false;
    bool newQuestion = false;
    bool sendIsRetry = false;
    bool sendEnabled = false;
};

struct MeasuredAnswer {
    QUuid id;
    double height;
};

// The tallest the answer area grows; a longer answer scrolls.
inline constexpr double answerHeightLimit = 160;

struct State {
    std::optional<QString> readinessProblem;
    std::optional<QString> inputLimitProblem;
    std::optional<ShelfAskAIVisibleProblem> visibleProblem;
    bool hasTextAnswer = false;
    bool isAnswering = false;
    bool showsCancellation = false;
    bool questionChanged = false;
    bool hasCompletion = false;
    bool canSubmit = false;
    QUuid completionID;

    static State of(const ShelfAskAIPanel& panel);
};

Area area(const State& state);
Buttons buttons(const State& state);
// The editor's height for a measured text height: + 18, between 41 and 85.
double editorHeight(double measuredDraftHeight);
double preferredHeight(const State& state, double measuredDraftHeight, const std::optional<MeasuredAnswer>& answer);
// Whether the inputs-limit banner shows.
bool showsLimitBanner(const State& state);
// Width below which the buttons drop their texts.
inline constexpr double compactWidth = 248;
// Width below which the new-question button shows a symbol.
inline constexpr double newQuestionTextWidth = 185;

} // namespace brevold::ShelfAskAIContentRules
