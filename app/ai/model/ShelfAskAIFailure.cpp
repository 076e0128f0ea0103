/*
 * Translates Ask AI failures and on-device availability into text for the user and into the kind
 * of recovery to offer, and supplies the on-device model that always fails. message() and
 * recovery() classify the same failure independently, so a new failure value has to be considered
 * in both.
 */
#include "app/ai/model/ShelfAskAIFailure.h"

#include "core/text/Localization.h"

#include <QTimer>

namespace brevold {

namespace ShelfAskAIService {

// A problem has its own text elsewhere; on-device errors are worded here. The other on-device
// error and any remaining kind leave the branches and reach the general text at the end.
QString message(const ShelfAskAIFailure& failure) {
    if (failure.kind == ShelfAskAIFailure::Kind::problem) return problemMessage(failure.problem);
    if (failure.kind == ShelfAskAIFailure::Kind::onDevice) {
        switch (failure.onDevice) {
        case OnDeviceModelError::assetsUnavailable:
            return localized(QStringLiteral("이 컴퓨터의 언어 모델이 아직 준비되지 않았습니다."));
        case OnDeviceModelError::contextSizeExceeded:
            return localized(QStringLiteral("질문이나 문맥을 줄여서 다시 시도해 주세요."));
        case OnDeviceModelError::guardrailViolation:
        case OnDeviceModelError::refusal:
            return localized(QStringLiteral("온디바이스 모델이 이 질문에 답변할 수 없습니다."));
        case OnDeviceModelError::unsupportedLanguageOrLocale:
            return localized(QStringLiteral("온디바이스 모델이 지원하는 언어로 질문해 주세요."));
        case OnDeviceModelError::other: break;
        }
    }
    return localized(QStringLiteral("답변을 생성하지 못했습니다. 다시 시도해 주세요."));
}

ShelfLanguageRecovery recovery(const ShelfAskAIFailure& failure) {
    if (failure.kind == ShelfAskAIFailure::Kind::problem) {
        switch (failure.problem) {
        case ShelfAskAIProblem::invalidAddress:
        case ShelfAskAIProblem::invalidModel:
        case ShelfAskAIProblem::invalidKey:
        case ShelfAskAIProblem::missingKey:
        case ShelfAskAIProblem::keychain:
        case ShelfAskAIProblem::rejected:
        case ShelfAskAIProblem::modelNotFound:
        case ShelfAskAIProblem::unauthorized: return ShelfLanguageRecovery::settings;
        case ShelfAskAIProblem::invalidPrompt: return ShelfLanguageRecovery::reviseQuestion;
        // Problems not listed above count as passing and offer a retry. Because of this default,
        // the compiler does not point out a newly added problem that belongs in another group.
        default: return ShelfLanguageRecovery::retry;
        }
    }
    if (failure.kind == ShelfAskAIFailure::Kind::onDevice) {
        switch (failure.onDevice) {
        case OnDeviceModelError::assetsUnavailable: return ShelfLanguageRecovery::settings;
        // These depend on the question itself, so the user is sent to change it and not to repeat
        // it.
        case OnDeviceModelError::contextSizeExceeded:
        case OnDeviceModelError::guardrailViolation:
        case OnDeviceModelError::refusal:
        case OnDeviceModelError::unsupportedLanguageOrLocale: return ShelfLanguageRecovery::reviseQuestion;
        case OnDeviceModelError::other: break;
        }
    }
    return ShelfLanguageRecovery::retry;
}

// The reason has meaning only while the model is unavailable: ready() also carries Reason::other,
// so availability must be tested first.
QString availabilityText(const OnDeviceAvailability& availability) {
    if (availability.available) return localized(QStringLiteral("준비됨"));
    switch (availability.reason) {
    case OnDeviceAvailability::Reason::deviceNotEligible:
        return localized(QStringLiteral("이 컴퓨터에서 온디바이스 모델을 사용할 수 없습니다."));
    case OnDeviceAvailability::Reason::appleIntelligenceNotEnabled:
        return localized(QStringLiteral("온디바이스 모델이 꺼져 있습니다."));
    case OnDeviceAvailability::Reason::modelNotReady:
        return localized(QStringLiteral("이 컴퓨터의 언어 모델이 아직 준비되지 않았습니다."));
    case OnDeviceAvailability::Reason::other: break;
    }
    return localized(QStringLiteral("온디바이스 모델 상태를 확인할 수 없습니다."));
}

// False for a ready model, an ineligible device and an unknown reason, since none of these offers
// the user a setting to change.
bool settingsCanFix(const OnDeviceAvailability& availability) {
    return !availability.available && (availability.reason == OnDeviceAvailability::Reason::appleIntelligenceNotEnabled ||
                                       availability.reason == OnDeviceAvailability::Reason::modelNotReady);
}

} // namespace ShelfAskAIService

std::function<void()> UnavailableOnDeviceModel::respond(const QString&, const QString&, int,
                                                        std::function<void(std::variant<QString, OnDeviceModelError>)> done) {
    // The timer callback and the returned cancel function share this flag, so it lives as long as
    // either of them.
    auto cancelled = std::make_shared<bool>(false);
    // The zero timer delays the failure until the calling thread's event loop runs, so the caller
    // already holds the cancel function when done is called. Cancelling before then suppresses the
    // call; cancelling later has no effect.
    QTimer::singleShot(0, [done = std::move(done), cancelled] {
        if (!*cancelled) done(OnDeviceModelError::assetsUnavailable);
    });
    return [cancelled] { *cancelled = true; };
}

OnDeviceModel& OnDeviceModel::standard() {
    // Built on the first call and shared by all callers until the program ends; they get a
    // reference and must not delete it.
    static UnavailableOnDeviceModel model;
    return model;
}

} // namespace brevold
