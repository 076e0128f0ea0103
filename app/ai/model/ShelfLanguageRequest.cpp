/*
 * Moves one language request through draft, submission and completion, and announces the changes.
 * The setters only mark a changed field in m_pending; each public operation then ends in notify,
 * which sends the signals for what changed. A submission lasts until it is completed or cancelled,
 * and it blocks another submit meanwhile.
 */
#include "app/ai/model/ShelfLanguageRequest.h"

#include "core/text/Graphemes.h"
#include "platform/clipboard/Pasteboard.h"

namespace brevold {

ShelfLanguageRequest::ShelfLanguageRequest(QObject* parent) : QObject(parent) {}

void ShelfLanguageRequest::setDraft(const QString& draft) {
    if (draft == m_draft) return;
    m_draft = draft;
    m_pending |= Draft;
    notify();
}

void ShelfLanguageRequest::setSubmission(std::optional<ShelfLanguageSubmission> value) {
    if (value == m_submission) return;
    m_submission = std::move(value);
    m_pending |= Submission;
}

void ShelfLanguageRequest::setCompletion(std::optional<ShelfLanguageCompletion> value) {
    if (value == m_completion) return;
    m_completion = std::move(value);
    m_pending |= Completion;
}

void ShelfLanguageRequest::setCopied(bool value) {
    if (value == m_copied) return;
    m_copied = value;
    m_pending |= Copied;
}

// Observers hear of an operation once all its fields are set, so none sees a state in between
// (a submission gone and its completion not yet there).
void ShelfLanguageRequest::notify() {
    // The mask is cleared before any signal goes out, so a slot that calls back into the request
    // starts with an empty one. After complete it is 2 | 4 = 6: submissionChanged, then
    // completionChanged.
    const int pending = std::exchange(m_pending, 0);
    if (pending & Draft) emit draftChanged();
    if (pending & Submission) emit submissionChanged();
    if (pending & Completion) emit completionChanged();
    if (pending & Copied) emit copiedChanged();
}

bool ShelfLanguageRequest::canSubmit() const {
    return !m_submission && !trimmedWhitespaceAndNewlines(m_draft).isEmpty();
}

bool ShelfLanguageRequest::isStale() const {
    return m_completion && m_draft != m_completion->submission.text;
}

// Unlike isStale, this ignores outer whitespace: with the submitted text "hi" and the draft "hi ",
// isStale is true and this is false.
bool ShelfLanguageRequest::questionChanged() const {
    return m_completion && trimmedWhitespaceAndNewlines(m_draft) != m_completion->submission.text;
}

void ShelfLanguageRequest::submit(std::optional<ShelfLanguageSubmission::AskAI> askAI) {
    if (!canSubmit()) return;
    setSubmission(std::nullopt);
    setCompletion(std::nullopt);
    setCopied(false);
    ShelfLanguageSubmission submission;
    submission.id = QUuid::createUuid();
    // A question goes out as the prompt holds it, a translation as the raw, untrimmed draft.
    submission.text = askAI ? askAI->prompt.question : m_draft;
    submission.askAI = std::move(askAI);
    setSubmission(std::move(submission));
    notify();
}

void ShelfLanguageRequest::cancel() {
    setSubmission(std::nullopt);
    setCompletion(std::nullopt);
    setCopied(false);
    notify();
}

void ShelfLanguageRequest::complete(const ShelfLanguageSubmission& submission, const ShelfLanguageOutcome& outcome,
                                    bool taskCancelled) {
    // A late result for a cancelled or replaced submission ends here, even when the text is the
    // same, because the ids differ.
    if (!m_submission || !(*m_submission == submission)) return;
    if (taskCancelled) return;
    setSubmission(std::nullopt);
    setCompletion(ShelfLanguageCompletion{submission, outcome});
    notify();
}

void ShelfLanguageRequest::reset() {
    setDraft(QString());
    cancel();
}

void ShelfLanguageRequest::copy(Pasteboard& pasteboard) {
    if (!m_completion || !m_completion->outcome.isText()) return;
    setCopied(pasteboard.clearAndWriteText(m_completion->outcome.text));
    notify();
}

} // namespace brevold
