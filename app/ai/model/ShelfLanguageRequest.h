/*
 * Holds the value types that pass through a language request and the object that owns its state. A
 * submission goes out with its own id and comes back inside a completion, paired with the outcome
 * it produced. Equality of these types carries the logic: the setters use it to suppress needless
 * signals, and complete uses it to recognise the submission in flight.
 */
#pragma once

// The model behind one language tool: the draft, the one request in flight, the last result and
// whether it was copied. Main thread only; each field notifies only when its value changes.

#include "app/ai/model/ShelfAskAIPrompt.h"
#include "app/ai/model/ShelfAskAIProvider.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <optional>

namespace brevold {

class Pasteboard;

enum class ShelfLanguageRecovery { retry, settings, reviseQuestion };

struct ShelfLanguageOutcome {
    enum class Kind { text, problem };
    Kind kind = Kind::text;
    QString text;    // the answer or translation (text)
    QString message; // the user message (problem)
    ShelfLanguageRecovery recovery = ShelfLanguageRecovery::retry;

    // The empty recovery initialiser gives the enumerator with value zero, which is retry.
    static ShelfLanguageOutcome makeText(QString text) { return {Kind::text, std::move(text), {}, {}}; }
    static ShelfLanguageOutcome makeProblem(QString message, ShelfLanguageRecovery recovery) {
        return {Kind::problem, {}, std::move(message), recovery};
    }
    bool isText() const { return kind == Kind::text; }
    // Only the fields that belong to the kind count, so two texts are equal whatever their
    // recovery says.
    bool operator==(const ShelfLanguageOutcome& o) const {
        if (kind != o.kind) return false;
        return kind == Kind::text ? text == o.text : (message == o.message && recovery == o.recovery);
    }
};

struct ShelfLanguageSubmission {
    struct AskAI {
        ShelfAskAIService::Prompt prompt;
        ShelfAskAIConnection connection;
        bool operator==(const AskAI&) const = default;
    };
    // Created anew by each submit, so sending the same text twice gives two different submissions.
    QUuid id;
    QString text;
    // Set for a question to an AI service; a translation leaves it empty.
    std::optional<AskAI> askAI;
    bool operator==(const ShelfLanguageSubmission&) const = default;
};

struct ShelfLanguageCompletion {
    ShelfLanguageSubmission submission;
    ShelfLanguageOutcome outcome;
    bool operator==(const ShelfLanguageCompletion&) const = default;
};

class ShelfLanguageRequest : public QObject {
    Q_OBJECT
public:
    explicit ShelfLanguageRequest(QObject* parent = nullptr);

    const QString& draft() const { return m_draft; }
    void setDraft(const QString& draft);
    const std::optional<ShelfLanguageSubmission>& submission() const { return m_submission; }
    const std::optional<ShelfLanguageCompletion>& completion() const { return m_completion; }
    bool copied() const { return m_copied; }

    bool canSubmit() const;
    bool isStale() const;
    bool questionChanged() const;

    void submit(std::optional<ShelfLanguageSubmission::AskAI> askAI = std::nullopt);
    void cancel();
    // Records the outcome only for the present submission and a task that was not cancelled.
    void complete(const ShelfLanguageSubmission& submission, const ShelfLanguageOutcome& outcome,
                  bool taskCancelled = false);
    void reset();
    void copy(Pasteboard& pasteboard);

signals:
    void draftChanged();
    void submissionChanged();
    void completionChanged();
    void copiedChanged();

private:
    // These three only store the value and mark its bit. The caller must finish with notify, or
    // observers hear nothing until a later operation does.
    void setSubmission(std::optional<ShelfLanguageSubmission> value);
    void setCompletion(std::optional<ShelfLanguageCompletion> value);
    void setCopied(bool value);
    void notify();
    // Bits to be combined in m_pending, so each value must stay a distinct power of two.
    enum Field { Draft = 1, Submission = 2, Completion = 4, Copied = 8 };
    int m_pending = 0;

    QString m_draft;
    std::optional<ShelfLanguageSubmission> m_submission;
    std::optional<ShelfLanguageCompletion> m_completion;
    bool m_copied = false;
};

} // namespace brevold
