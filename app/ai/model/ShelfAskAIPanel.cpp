/*
 * Runs the Ask AI panel by reacting to the signals of its request and preferences. Submitting only
 * hands a submission to m_request; the change signal then starts the answer task, whose callback
 * completes the request, and the completion is announced. Two keys keep side effects from
 * repeating: m_answerKey ties the task to a submission id, m_retainKey ties the shelf's hold and
 * its grace timer to the work behind them. Settings are compared with m_snapshot, and a real
 * difference discards the request. The signal-driven hold works only between appear() and
 * disappear().
 */
#include "app/ai/model/ShelfAskAIPanel.h"

#include "core/text/Graphemes.h"
#include "core/text/Localization.h"
#include "platform/clipboard/Pasteboard.h"
#include "platform/clock/TimeoutScheduler.h"

namespace brevold {

ShelfAskAIPanel::ShelfAskAIPanel(Host host, Services services, double resultVisibilityGrace, QObject* parent)
    : QObject(parent), m_host(std::move(host)), m_services(std::move(services)), m_grace(resultVisibilityGrace),
      m_preferences(*m_services.defaults), m_appleAvailability(m_services.onDeviceModel->availability()) {
    // Taken once preferences and availability exist, so the first settings change has a baseline
    // to be compared with.
    m_snapshot = snapshot();
    connect(&m_preferences, &ShelfAskAIPreferences::changed, this, &ShelfAskAIPanel::settingsChanged);
    // Editing the question can hide an earlier problem, which may end the shelf's hold, so the
    // retained work is worked out again.
    connect(&m_request, &ShelfLanguageRequest::draftChanged, this, [this] {
        setShowsCancellation(false);
        updateRetainedWork();
        emit changed();
    });
    connect(&m_request, &ShelfLanguageRequest::submissionChanged, this, &ShelfAskAIPanel::submissionChanged);
    connect(&m_request, &ShelfLanguageRequest::completionChanged, this, [this] {
        // The signal can also mean that the completion was cleared; then there is nothing to
        // announce.
        if (const auto& completion = m_request.completion()) {
            emit announcement(completion->outcome.isText() ? localized(QStringLiteral("답변이 준비되었습니다."))
                                                           : completion->outcome.message);
        }
        updateRetainedWork();
        emit changed();
    });
    connect(&m_request, &ShelfLanguageRequest::copiedChanged, this, [this] {
        updateRetainedWork();
        emit changed();
    });
}

ShelfAskAIPanel::~ShelfAskAIPanel() {
    // The answer callback holds a bare `this`, so the running answer is stopped before the panel
    // goes.
    m_answerTask.cancel();
}

ShelfAskAIPanel::AnswerFunction ShelfAskAIPanel::defaultAnswerQuestion() {
    return [](const ShelfAskAIService::Prompt& prompt, const ShelfAskAIConnection& connection, QObject* receiver,
              std::function<void(ShelfAskAIService::AnswerResult)> done) {
        return ShelfAskAIService::answer(prompt, connection, ShelfAskAIService::Environment::standard(), receiver,
                                         std::move(done));
    };
}

std::optional<QString> ShelfAskAIPanel::readinessProblem() const {
    // Uses the availability cached at construction and on activation; the model is not asked again
    // here.
    if (m_preferences.provider() == ShelfAskAIProvider::apple && !m_appleAvailability.available) {
        // A fresh install whose on-device model cannot answer here begins by choosing a provider.
        if (m_preferences.isProviderUnchosen())
            return localized(QStringLiteral("먼저 답변할 AI 모델 제공자를 선택하세요."));
        return ShelfAskAIService::availabilityText(m_appleAvailability);
    }
    return m_preferences.connectionProblem();
}

std::optional<QString> ShelfAskAIPanel::inputLimitProblem() const {
    // Counts graphemes, so an emoji built from several code points is one character. A text of
    // exactly the limit passes, and only the first limit exceeded is reported.
    if (graphemeCount(m_request.draft()) > ShelfAskAIService::questionLimit)
        return localizedFormat(QStringLiteral("질문은 최대 %d자입니다."), {ShelfAskAIService::questionLimit});
    if (graphemeCount(m_preferences.context()) > ShelfAskAIService::contextLimit)
        return localizedFormat(QStringLiteral("기본 문맥은 최대 %d자입니다."), {ShelfAskAIService::contextLimit});
    if (graphemeCount(m_preferences.instructions()) > ShelfAskAIService::instructionsLimit)
        return localizedFormat(QStringLiteral("기본 지침은 최대 %d자입니다."), {ShelfAskAIService::instructionsLimit});
    return std::nullopt;
}

std::optional<ShelfAskAIVisibleProblem> ShelfAskAIPanel::visibleProblem() const {
    const auto& completion = m_request.completion();
    if (!completion || completion->outcome.isText()) return std::nullopt;
    // Rewording the question hides a problem, except one that is solved in settings: new wording
    // would not cure that.
    if (completion->outcome.recovery != ShelfLanguageRecovery::settings && m_request.questionChanged()) return std::nullopt;
    return ShelfAskAIVisibleProblem{completion->outcome.message, completion->outcome.recovery};
}

std::optional<ShelfAskAIRetainedWork> ShelfAskAIPanel::retainedWork() const {
    // A pending question outranks any earlier completion.
    if (const auto& submission = m_request.submission())
        return ShelfAskAIRetainedWork{ShelfAskAIRetainedWork::Kind::pending, submission->id};
    const auto& completion = m_request.completion();
    if (!completion) return std::nullopt;
    const ShelfAskAIRetainedWork presented{ShelfAskAIRetainedWork::Kind::presentedResult, completion->submission.id};
    // A copied answer no longer needs the shelf held open.
    if (completion->outcome.isText()) return m_request.copied() ? std::nullopt : std::optional(presented);
    return visibleProblem() ? std::optional(presented) : std::nullopt;
}

void ShelfAskAIPanel::submit() {
    if (readinessProblem() || inputLimitProblem()) return;
    const auto connection = m_preferences.connection();
    if (!connection || !m_request.canSubmit()) return;
    ShelfAskAIService::Prompt prompt{trimmedWhitespaceAndNewlines(m_request.draft()), m_preferences.context(),
                                     m_preferences.instructions()};
    setShowsCancellation(false);
    m_request.submit(ShelfLanguageSubmission::AskAI{std::move(prompt), *connection});
}

void ShelfAskAIPanel::cancel() {
    if (!m_request.submission()) return;
    // Leads through submissionChanged() to m_answerTask.cancel(), so the task needs no direct call
    // here.
    m_request.cancel();
    setShowsCancellation(true);
    emit focusQuestion();
    emit announcement(localized(QStringLiteral("요청을 취소했습니다.")));
    emit changed();
}

void ShelfAskAIPanel::copyAnswer() {
    m_request.copy(*m_services.pasteboard);
    if (m_request.copied()) emit announcement(localized(QStringLiteral("복사됨")));
}

void ShelfAskAIPanel::newQuestion() {
    m_request.reset();
    emit focusQuestion();
}

void ShelfAskAIPanel::openConnections() {
    // Leaves m_retainKey as it is, so a later update for the same work does not take the hold
    // back.
    m_host.keepVisible(false);
    m_host.openConnections();
}

void ShelfAskAIPanel::appear() {
    if (m_appeared) return;
    // Must come before updateRetainedWork(), which does nothing while the panel has not appeared.
    m_appeared = true;
    emit focusQuestion();
    updateRetainedWork();
}

void ShelfAskAIPanel::disappear() {
    if (!m_appeared) return;
    // Cleared first, so that signals raised by the reset below cannot hold the shelf again or
    // start a new timer.
    m_appeared = false;
    m_request.reset();
    setShowsCancellation(false);
    m_answerTask.cancel();
    if (auto timer = std::exchange(m_graceTimer, nullptr)) timer->cancel();
    // Forgets the last key, so the next appear() evaluates the hold afresh even if the work is the
    // same.
    m_retainKey.reset();
    m_host.keepVisible(false);
}

void ShelfAskAIPanel::applicationBecameActive() {
    // Refreshed before the comparison, because the snapshot's readiness problem depends on it.
    m_appleAvailability = m_services.onDeviceModel->availability();
    settingsChanged();
}

ShelfAskAIPanel::Snapshot ShelfAskAIPanel::snapshot() const {
    return {m_preferences.connection(), m_preferences.context(), m_preferences.instructions(), readinessProblem()};
}

void ShelfAskAIPanel::settingsChanged() {
    const Snapshot now = snapshot();
    const bool differs = now.connection != m_snapshot.connection || now.context != m_snapshot.context ||
                         now.instructions != m_snapshot.instructions || now.readinessProblem != m_snapshot.readinessProblem;
    m_snapshot = now;
    // A change signal that leaves all four values equal lets a running answer go on.
    if (differs) discardRequest();
    emit changed();
}

// Unlike cancel(), drops the request without a notice, an announcement or a focus change.
void ShelfAskAIPanel::discardRequest() {
    m_request.cancel();
    setShowsCancellation(false);
}

void ShelfAskAIPanel::setShowsCancellation(bool value) {
    if (m_showsCancellation == value) return;
    m_showsCancellation = value;
    emit changed();
}

// The answer task, keyed by the submission id: a new key cancels the running answer.
void ShelfAskAIPanel::submissionChanged() {
    const auto& submission = m_request.submission();
    const std::optional<QUuid> key = submission ? std::optional(submission->id) : std::nullopt;
    // A cancelled submission gives an empty key, which also differs from the old one and so stops
    // the task.
    if (key != m_answerKey) {
        m_answerTask.cancel();
        m_answerKey = key;
        if (submission && submission->askAI) {
            emit announcement(localized(QStringLiteral("답변 생성 중")));
            // Copied, because m_request may hold another submission, or none, when the answer
            // arrives; the copy tells complete() which one is meant.
            const ShelfLanguageSubmission current = *submission;
            m_answerTask = m_services.answerQuestion(
                current.askAI->prompt, current.askAI->connection, this,
                [this, current](ShelfAskAIService::AnswerResult result) {
                    // Reads the member assigned by the call around this callback, so the callback
                    // must not run before that call returns.
                    const bool cancelled = m_answerTask.isCancelled();
                    if (auto* text = std::get_if<QString>(&result)) {
                        m_request.complete(current, ShelfLanguageOutcome::makeText(*text), cancelled);
                    } else {
                        const auto& failure = std::get<ShelfAskAIFailure>(result);
                        m_request.complete(current,
                                           ShelfLanguageOutcome::makeProblem(ShelfAskAIService::message(failure),
                                                                             ShelfAskAIService::recovery(failure)),
                                           cancelled || failure.kind == ShelfAskAIFailure::Kind::cancelled);
                    }
                });
        }
    }
    updateRetainedWork();
    emit changed();
}

// The retain task, keyed by the retained work: hold while pending, hold for the grace time
// after a result is shown, release otherwise.
void ShelfAskAIPanel::updateRetainedWork() {
    if (!m_appeared) return;
    const auto work = retainedWork();
    // "No work" is a key of its own, distinct from "never run": the first run without work still
    // releases the shelf once. Equal work returns here, so repeated signals do not restart the
    // grace timer.
    if (m_retainKey && *m_retainKey == work) return;
    m_retainKey = work;
    if (auto timer = std::exchange(m_graceTimer, nullptr)) timer->cancel();
    m_host.keepVisible(work.has_value());
    // Example for one question: pending takes the hold without a timer; its result has the same id
    // but another kind, so the hold is renewed and the timer starts, 24 by default. Copying the
    // answer leaves no work, which cancels the timer and releases the shelf at once.
    if (work && work->kind == ShelfAskAIRetainedWork::Kind::presentedResult) {
        m_graceTimer = m_services.scheduler->schedule(m_grace, [this] { m_host.keepVisible(false); });
    }
}

} // namespace brevold
