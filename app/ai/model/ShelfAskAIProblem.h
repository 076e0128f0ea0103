#pragma once

#include <QString>

namespace brevold {

// Every failure Ask AI reports in its own terms. Equality by case.
enum class ShelfAskAIProblem {
    invalidAddress,
    invalidModel,
    invalidPrompt,
    invalidKey,
    missingKey,
    keychain,
    unreachable,
    rejected,
    modelNotFound,
    unauthorized,
    rateLimited,
    serverUnavailable,
    invalidResponse,
    emptyAnswer,
};

// The problem's Korean text (the key of its English entry).
QString problemText(ShelfAskAIProblem problem);
// The problem's text through `localized`, read anew each time.
QString problemMessage(ShelfAskAIProblem problem);

} // namespace brevold
