/*
 * Turns each Ask AI problem into one sentence for the user. problemText picks the fixed Korean
 * sentence, and problemMessage looks that sentence up through `localized`. Because the sentence
 * itself is the lookup key, rewording one here means changing its translation entry as well.
 */
#include "app/ai/model/ShelfAskAIProblem.h"

#include "core/text/Localization.h"

namespace brevold {

QString problemText(ShelfAskAIProblem problem) {
    // There is no default case, so compilers that check enum switches can warn when a new problem
    // has no sentence.
    switch (problem) {
    case ShelfAskAIProblem::invalidAddress:
        return QStringLiteral("올바른 HTTPS 서버 주소를 입력하세요. 이 컴퓨터의 로컬 서버에는 HTTP도 사용할 수 있습니다.");
    case ShelfAskAIProblem::invalidModel: return QStringLiteral("유효한 모델 이름을 입력하세요.");
    case ShelfAskAIProblem::invalidPrompt: return QStringLiteral("질문, 문맥 또는 기본 지침을 줄여서 다시 시도해 주세요.");
    case ShelfAskAIProblem::invalidKey: return QStringLiteral("올바른 API 키를 입력하세요.");
    case ShelfAskAIProblem::missingKey: return QStringLiteral("AI 설정에서 선택한 제공자의 API 키를 저장하세요.");
    case ShelfAskAIProblem::keychain: return QStringLiteral("키링의 API 키에 접근하지 못했습니다.");
    case ShelfAskAIProblem::unreachable: return QStringLiteral("AI 서버에 연결할 수 없습니다. 서버 상태와 주소를 확인하세요.");
    case ShelfAskAIProblem::rejected: return QStringLiteral("AI 서버가 요청을 거절했습니다. 모델과 서버 설정을 확인하세요.");
    case ShelfAskAIProblem::modelNotFound: return QStringLiteral("AI 서버에서 모델이나 요청 경로를 찾을 수 없습니다.");
    case ShelfAskAIProblem::unauthorized: return QStringLiteral("AI 서버 인증에 실패했습니다. AI 설정에서 API 키를 확인하세요.");
    case ShelfAskAIProblem::rateLimited: return QStringLiteral("AI 서버의 사용 한도에 도달했습니다. 잠시 후 다시 시도하세요.");
    case ShelfAskAIProblem::serverUnavailable:
        return QStringLiteral("AI 서버가 일시적으로 응답하지 않습니다. 잠시 후 다시 시도하세요.");
    case ShelfAskAIProblem::invalidResponse: return QStringLiteral("AI 서버가 읽을 수 없는 응답을 반환했습니다.");
    case ShelfAskAIProblem::emptyAnswer: return QStringLiteral("모델이 빈 답변을 반환했습니다.");
    }
    // Reached only with a value outside the listed cases; the caller then gets a null string.
    return {};
}

QString problemMessage(ShelfAskAIProblem problem) {
    return localized(problemText(problem));
}

} // namespace brevold
