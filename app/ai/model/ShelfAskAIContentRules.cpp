/*
 * Copies the panel's state into a plain State and derives the content's area, buttons and height
 * from that copy alone. Conditions can hold together, so the order of the tests decides which one
 * wins.
 */
#include "app/ai/model/ShelfAskAIContentRules.h"

#include <algorithm>

namespace brevold::ShelfAskAIContentRules {

State State::of(const ShelfAskAIPanel& panel) {
    State state;
    const ShelfLanguageRequest& request = panel.request();
    state.readinessProblem = panel.readinessProblem();
    state.inputLimitProblem = panel.inputLimitProblem();
    state.visibleProblem = panel.visibleProblem();
    state.hasCompletion = request.completion().has_value();
    state.hasTextAnswer = request.completion() && request.completion()->outcome.isText();
    state.isAnswering = panel.isAnswering();
    state.showsCancellation = panel.showsCancellation();
    state.questionChanged = request.questionChanged();
    state.canSubmit = request.canSubmit();
    // Stays a null id without a completion; preferredHeight() compares it with the measured
    // answer's id.
    if (request.completion()) state.completionID = request.completion()->submission.id;
    return state;
}

Area area(const State& s) {
    // A text answer keeps the area even while another request runs or a problem is visible.
    if (s.hasTextAnswer) return Area::answer;
    if (s.isAnswering) return Area::answering;
    if (s.readinessProblem || s.visibleProblem) return Area::problem;
    if (s.showsCancellation) return Area::cancellation;
    return Area::none;
}

bool showsLimitBanner(const State& s) { return !s.readinessProblem && s.inputLimitProblem; }

Buttons buttons(const State& s) {
    Buttons b;
    const bool settingsProblem = s.visibleProblem && s.visibleProblem->recovery == ShelfLanguageRecovery::settings;
    // The icon is dropped exactly when the right button itself opens the settings, so the two
    // never show together.
    b.settingsIcon = !s.readinessProblem && !settingsProblem;
    if (s.readinessProblem || settingsProblem) {
        b.right = Buttons::Right::settings;
    } else if (s.isAnswering) {
        b.right = Buttons::Right::cancel;
    } else if (s.visibleProblem && s.visibleProblem->recovery == ShelfLanguageRecovery::reviseQuestion) {
        b.right = Buttons::Right::revise;
    } else {
        b.right = Buttons::Right::normal;
        b.copy = s.hasTextAnswer;
        const bool problemOutcome = s.hasCompletion && !s.hasTextAnswer;
        // Sending is offered until a text answer matches the current question; then a new question
        // takes its place, beside copy.
        b.send = !s.hasCompletion || problemOutcome || s.questionChanged;
        b.newQuestion = !b.send;
        b.sendIsRetry = s.visibleProblem && s.visibleProblem->recovery == ShelfLanguageRecovery::retry;
        b.sendEnabled = !s.inputLimitProblem && s.canSubmit;
    }
    return b;
}

// A measured 20 gives 38 and is raised to 41; 100 gives 118 and is cut to 85.
double editorHeight(double measuredDraftHeight) { return std::clamp(measuredDraftHeight + 18, 41.0, 85.0); }

double preferredHeight(const State& s, double measuredDraftHeight, const std::optional<MeasuredAnswer>& answer) {
    const double base = editorHeight(measuredDraftHeight) + 52;
    const double limit = showsLimitBanner(s) ? 54 : 0;
    if (s.hasTextAnswer) {
        double answerHeight = 50;
        // A height measured for another completion is ignored and 50 stands in. With a draft of 30
        // the base is 48 + 52 = 100; an answer of 200 counts as 160, so the total without a banner
        // is 272, or 292 once the question has changed.
        if (answer && answer->id == s.completionID) answerHeight = std::clamp(answer->height, 40.0, answerHeightLimit);
        return base + limit + 12 + answerHeight + (s.questionChanged ? 20 : 0);
    }
    if (s.readinessProblem || s.visibleProblem) return base + limit + 61;
    if (s.isAnswering || s.showsCancellation) return base + limit + 34;
    return base + limit;
}

} // namespace brevold::ShelfAskAIContentRules
