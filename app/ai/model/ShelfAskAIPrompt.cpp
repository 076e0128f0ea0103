/*
 * Checks a question against its limits, builds the system and user texts, and tidies the model's
 * reply. validate counts the texts as typed while the builders trim them, so surrounding blanks
 * use up the limit although they are not sent.
 */
#include "app/ai/model/ShelfAskAIPrompt.h"

#include "core/text/Graphemes.h"

namespace brevold::ShelfAskAIService {

std::optional<ShelfAskAIProblem> Prompt::validate() const {
    // Limits are inclusive: a question of 3000 graphemes passes and one of 3001 fails.
    if (trimmedWhitespaceAndNewlines(question).isEmpty() || graphemeCount(question) > questionLimit ||
        graphemeCount(context) > contextLimit || graphemeCount(customInstructions) > instructionsLimit)
        return ShelfAskAIProblem::invalidPrompt;
    return std::nullopt;
}

QString Prompt::systemText() const { return ShelfAskAIService::systemText(customInstructions); }

QString Prompt::userText() const { return ShelfAskAIService::userText(question, context); }

QString systemText(const QString& customInstructions) {
    const QString trimmed = trimmedWhitespaceAndNewlines(customInstructions);
    if (trimmed.isEmpty()) return defaultInstructions;
    // The user's instructions follow the built-in ones and do not replace them.
    return defaultInstructions + QStringLiteral("\n\nUser's default instructions:\n") + trimmed;
}

QString userText(const QString& question, const QString& context) {
    const QString q = trimmedWhitespaceAndNewlines(question);
    const QString c = trimmedWhitespaceAndNewlines(context);
    // Without context the question goes alone, with no headings.
    if (c.isEmpty()) return q;
    return QStringLiteral("Reference context:\n") + c + QStringLiteral("\n\nQuestion:\n") + q;
}

CleanedAnswer answerText(const QString& raw) {
    const QString trimmed = trimmedWhitespaceAndNewlines(raw);
    if (trimmed.isEmpty()) return {QString(), ShelfAskAIProblem::emptyAnswer};
    return {trimmed, std::nullopt};
}

} // namespace brevold::ShelfAskAIService
