#pragma once

// One Ask AI question as sent, its limits, and the two texts every model receives.

#include "app/ai/model/ShelfAskAIProblem.h"

#include <QString>

#include <optional>

namespace brevold::ShelfAskAIService {

inline constexpr int questionLimit = 3000;
inline constexpr int contextLimit = 1200;
inline constexpr int instructionsLimit = 1000;
inline constexpr int maximumResponseTokens = 256;
inline const QString defaultInstructions = QStringLiteral(
    "Answer directly, usually in two to four short sentences and in the language of the question. Use plain "
    "text and say when you are unsure. Use any supplied context as reference material.");

struct Prompt {
    QString question;
    QString context;
    QString customInstructions;

    bool operator==(const Prompt&) const = default;

    // Nothing, or `invalidPrompt` when the trimmed question is empty or a text exceeds its limit.
    std::optional<ShelfAskAIProblem> validate() const;
    QString systemText() const;
    QString userText() const;
};

QString systemText(const QString& customInstructions);
QString userText(const QString& question, const QString& context);

// The trimmed answer, or `emptyAnswer` when nothing is left.
struct CleanedAnswer {
    QString text;
    std::optional<ShelfAskAIProblem> problem;
};
CleanedAnswer answerText(const QString& raw);

} // namespace brevold::ShelfAskAIService
