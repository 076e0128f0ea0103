/*
 * Checks the texts sent to and received from a model, and the messages shown when something goes
 * wrong. Prompts are trimmed and joined into a system text and a user text, while validation
 * measures the fields before trimming. Failures map to a message plus a suggested recovery, looked
 * up in the current app language. The Korean texts double as keys of the English table, which the
 * last test reads from the source tree.
 */
#include "app/ai/model/ShelfAskAIFailure.h"
#include "app/ai/model/ShelfAskAIPrompt.h"
#include "app/ai/model/ShelfLanguageLabs.h"
#include "core/text/BVLanguage.h"
#include "platform/defaults/Defaults.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

using namespace brevold;
using namespace brevold::ShelfAskAIService;

namespace {

// Takes a whole string rather than a single character, because one visible character may need
// several code units, as with the emoji and jamo cases below.
QString repeat(const QString& piece, int times) {
    QString out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

} // namespace

TEST(PromptTest, DefaultInstructionsAreTheFixedText) {
    // Pins the length in UTF-16 units, so an edit to the fixed text has to be made here too.
    EXPECT_EQ(defaultInstructions.size(), 184);
    EXPECT_FALSE(defaultInstructions.contains(QLatin1Char('\n')));
}

TEST(PromptTest, SystemAndUserTexts) {
    // Custom instructions are trimmed and appended under their own heading. They add to the fixed
    // instructions and never replace them.
    EXPECT_EQ(systemText(QStringLiteral("\n  Be terse.  \n")),
              defaultInstructions + QStringLiteral("\n\nUser's default instructions:\nBe terse."));
    // Blank instructions leave out the heading as well, so the model does not see an empty
    // section.
    EXPECT_EQ(systemText(QStringLiteral(" \n\t ")), defaultInstructions);
    EXPECT_EQ(userText(QStringLiteral(" Why? "), QStringLiteral("  Doc A \n")),
              QStringLiteral("Reference context:\nDoc A\n\nQuestion:\nWhy?"));
    // Without context the question stands alone, with neither of the two labels.
    EXPECT_EQ(userText(QStringLiteral(" Why? "), QStringLiteral(" \n ")), QStringLiteral("Why?"));
    const Prompt p1{QStringLiteral("  What is HTTP?\n"), QString(), QString()};
    EXPECT_EQ(p1.systemText(), defaultInstructions);
    EXPECT_EQ(p1.userText(), QStringLiteral("What is HTTP?"));
}

TEST(PromptTest, ValidationCountsGraphemesOfTheUntrimmedTexts) {
    struct Case {
        const char* name;
        Prompt prompt;
        bool valid;
    };
    // A short valid question, so that in the cases using it only the context or the instructions
    // decide the result.
    const QString ok = QStringLiteral("Why?");
    // The limits are 3000 for the question, 1200 for the context and 1000 for the instructions,
    // all inclusive. Spaces count: 2990 letters plus 11 spaces make 3001 and fail, although
    // trimming would leave 2990. Units are visible characters, so 3000 thumbs with a skin tone
    // pass despite taking 12000 UTF-16 units, and 3000 syllables of three jamo pass with 9000. A
    // no-break space is blank, but a zero-width space is not.
    const Case cases[] = {
        {"blank question", {QStringLiteral(" \n\t\u00A0"), {}, {}}, false},
        {"3000 letters", {repeat(QStringLiteral("a"), 3000), {}, {}}, true},
        {"3001 letters", {repeat(QStringLiteral("a"), 3001), {}, {}}, false},
        {"2990 letters and 11 spaces", {repeat(QStringLiteral("a"), 2990) + repeat(QStringLiteral(" "), 11), {}, {}}, false},
        {"3000 emoji with modifiers", {repeat(QStringLiteral("👍🏽"), 3000), {}, {}}, true},
        {"3000 Hangul syllables from jamo", {repeat(QStringLiteral("\u1112\u1161\u11AB"), 3000), {}, {}}, true},
        {"context of 1200", {ok, repeat(QStringLiteral("c"), 1200), {}}, true},
        {"context of 1201", {ok, repeat(QStringLiteral("c"), 1201), {}}, false},
        {"instructions of 1000", {ok, {}, repeat(QStringLiteral("i"), 1000)}, true},
        {"instructions of 1001", {ok, {}, repeat(QStringLiteral("i"), 1001)}, false},
        {"zero-width space is a question", {QStringLiteral("\u200B"), {}, {}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto problem = c.prompt.validate();
        EXPECT_EQ(!problem.has_value(), c.valid);
        if (problem) {
            EXPECT_EQ(*problem, ShelfAskAIProblem::invalidPrompt);
        }
    }
}

TEST(PromptTest, AnswerCleaning) {
    // Only the ends are trimmed, and the double space inside the answer stays.
    EXPECT_EQ(answerText(QStringLiteral("  A  b \n")).text, QStringLiteral("A  b"));
    EXPECT_FALSE(answerText(QStringLiteral("  A  b \n")).problem);
    // The line separator U+2028 counts as whitespace, so nothing is left and the answer is
    // reported as empty.
    EXPECT_EQ(answerText(QStringLiteral(" \n\u2028 ")).problem, ShelfAskAIProblem::emptyAnswer);
}

TEST(ProblemTest, MessagesAndRecoveries) {
    struct Case {
        ShelfAskAIProblem problem;
        const char* text;
        ShelfLanguageRecovery recovery;
    };
    // The recovery follows from who can act: problems with an address, model or key lead to
    // settings, an oversized or blank prompt leads back to the question, and passing server
    // trouble offers a retry. A rejected request and an unknown model point to settings too, since
    // sending the same request again would not help.
    const Case cases[] = {
        {ShelfAskAIProblem::invalidAddress, "올바른 HTTPS 서버 주소를 입력하세요. 이 컴퓨터의 로컬 서버에는 HTTP도 사용할 수 있습니다.", ShelfLanguageRecovery::settings},
        {ShelfAskAIProblem::invalidModel, "유효한 모델 이름을 입력하세요.", ShelfLanguageRecovery::settings},
        {ShelfAskAIProblem::invalidPrompt, "질문, 문맥 또는 기본 지침을 줄여서 다시 시도해 주세요.", ShelfLanguageRecovery::reviseQuestion},
        {ShelfAskAIProblem::invalidKey, "올바른 API 키를 입력하세요.", ShelfLanguageRecovery::settings},
        {ShelfAskAIProblem::missingKey, "AI 설정에서 선택한 제공자의 API 키를 저장하세요.", ShelfLanguageRecovery::settings},
        {ShelfAskAIProblem::keychain, "키링의 API 키에 접근하지 못했습니다.", ShelfLanguageRecovery::settings},
        {ShelfAskAIProblem::unreachable, "AI 서버에 연결할 수 없습니다. 서버 상태와 주소를 확인하세요.", ShelfLanguageRecovery::retry},
        {ShelfAskAIProblem::rejected, "AI 서버가 요청을 거절했습니다. 모델과 서버 설정을 확인하세요.", ShelfLanguageRecovery::settings},
        {ShelfAskAIProblem::modelNotFound, "AI 서버에서 모델이나 요청 경로를 찾을 수 없습니다.", ShelfLanguageRecovery::settings},
        {ShelfAskAIProblem::unauthorized, "AI 서버 인증에 실패했습니다. AI 설정에서 API 키를 확인하세요.", ShelfLanguageRecovery::settings},
        {ShelfAskAIProblem::rateLimited, "AI 서버의 사용 한도에 도달했습니다. 잠시 후 다시 시도하세요.", ShelfLanguageRecovery::retry},
        {ShelfAskAIProblem::serverUnavailable, "AI 서버가 일시적으로 응답하지 않습니다. 잠시 후 다시 시도하세요.", ShelfLanguageRecovery::retry},
        {ShelfAskAIProblem::invalidResponse, "AI 서버가 읽을 수 없는 응답을 반환했습니다.", ShelfLanguageRecovery::retry},
        {ShelfAskAIProblem::emptyAnswer, "모델이 빈 답변을 반환했습니다.", ShelfLanguageRecovery::retry},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ShelfAskAIService::message(ShelfAskAIFailure::of(c.problem)), QString::fromUtf8(c.text));
        EXPECT_EQ(ShelfAskAIService::recovery(ShelfAskAIFailure::of(c.problem)), c.recovery);
    }
    // Failures without a more specific text share this one message and offer a retry.
    const QString generic = QStringLiteral("답변을 생성하지 못했습니다. 다시 시도해 주세요.");
    for (const auto& failure : {ShelfAskAIFailure::cancellation(), ShelfAskAIFailure::streamError(),
                                ShelfAskAIFailure::of(OnDeviceModelError::other)}) {
        EXPECT_EQ(ShelfAskAIService::message(failure), generic);
        EXPECT_EQ(ShelfAskAIService::recovery(failure), ShelfLanguageRecovery::retry);
    }
    // On-device failures choose their recovery individually: missing assets lead to settings,
    // while a refusal asks for a different question.
    EXPECT_EQ(ShelfAskAIService::recovery(ShelfAskAIFailure::of(OnDeviceModelError::assetsUnavailable)),
              ShelfLanguageRecovery::settings);
    EXPECT_EQ(ShelfAskAIService::recovery(ShelfAskAIFailure::of(OnDeviceModelError::refusal)),
              ShelfLanguageRecovery::reviseQuestion);
    EXPECT_EQ(ShelfAskAIService::message(ShelfAskAIFailure::of(OnDeviceModelError::guardrailViolation)),
              QStringLiteral("온디바이스 모델이 이 질문에 답변할 수 없습니다."));
}

TEST(ProblemTest, MessagesFollowTheAppLanguageAtEachRead) {
    // These are the shared process-wide defaults, so the language set here outlives the test.
    // Korean is written last, which leaves that language in place for later tests in the same run.
    Defaults& defaults = Defaults::standard();
    const auto text = QStringLiteral("모델이 빈 답변을 반환했습니다.");
    defaults.setValue(BVLanguage::defaultsKey, BVLanguage(BVLanguage::english).rawValue());
    // The same problem value yields English now and Korean after the next write, so the message
    // cannot be cached from an earlier read.
    EXPECT_EQ(problemMessage(ShelfAskAIProblem::emptyAnswer), QStringLiteral("The model returned an empty answer."));
    defaults.setValue(BVLanguage::defaultsKey, BVLanguage(BVLanguage::korean).rawValue());
    EXPECT_EQ(problemMessage(ShelfAskAIProblem::emptyAnswer), text);
}

TEST(ProblemTest, AvailabilityTexts) {
    using R = OnDeviceAvailability::Reason;
    EXPECT_EQ(ShelfAskAIService::availabilityText(OnDeviceAvailability::unavailable(R::deviceNotEligible)),
              QStringLiteral("이 컴퓨터에서 온디바이스 모델을 사용할 수 없습니다."));
    // An ineligible computer stays that way whatever the user changes, so settings are not
    // offered. The model that is not ready and the feature that is turned off do offer them.
    EXPECT_FALSE(ShelfAskAIService::settingsCanFix(OnDeviceAvailability::unavailable(R::deviceNotEligible)));
    EXPECT_EQ(ShelfAskAIService::availabilityText(OnDeviceAvailability::unavailable(R::modelNotReady)),
              QStringLiteral("이 컴퓨터의 언어 모델이 아직 준비되지 않았습니다."));
    EXPECT_TRUE(ShelfAskAIService::settingsCanFix(OnDeviceAvailability::unavailable(R::modelNotReady)));
    EXPECT_TRUE(ShelfAskAIService::settingsCanFix(OnDeviceAvailability::unavailable(R::appleIntelligenceNotEnabled)));
    // A ready model has nothing to fix.
    EXPECT_FALSE(ShelfAskAIService::settingsCanFix(OnDeviceAvailability::ready()));
    EXPECT_EQ(ShelfAskAIService::availabilityText(OnDeviceAvailability::ready()), QStringLiteral("준비됨"));
    EXPECT_EQ(ShelfAskAIService::availabilityText(OnDeviceAvailability::unavailable(R::other)),
              QStringLiteral("온디바이스 모델 상태를 확인할 수 없습니다."));
    // The standard model is expected to report an ineligible device wherever this test runs.
    EXPECT_EQ(OnDeviceModel::standard().availability(), OnDeviceAvailability::unavailable(R::deviceNotEligible));
}

// Every problem, on-device failure, availability and readiness text has an English entry.
TEST(ProblemTest, EnumeratedTextsHaveEnglish) {
    // The environment variable must point to the source root. If it is unset the path starts at
    // /resources, and the assert below stops the test unless a file happens to exist there.
    QFile file(qEnvironmentVariable("BREVOLD_SOURCE_DIR") + QStringLiteral("/resources/Localization/ai-en.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Malformed JSON gives an empty object instead of an error, so it would surface below as a
    // missing entry for each text.
    const QJsonObject table = QJsonDocument::fromJson(file.readAll()).object();
    QStringList texts;
    // Walks the enum by number up to its last member, which relies on values without gaps. A
    // member added after emptyAnswer is not covered until this bound is moved, and the same goes
    // for the two other numeric loops.
    for (int i = 0; i <= int(ShelfAskAIProblem::emptyAnswer); ++i) texts << problemText(ShelfAskAIProblem(i));
    for (int i = 0; i <= int(OnDeviceModelError::other); ++i)
        texts << ShelfAskAIService::message(ShelfAskAIFailure::of(OnDeviceModelError(i)));
    using R = OnDeviceAvailability::Reason;
    // The reasons are listed by hand, so a new one has to be added here to be checked.
    for (R reason : {R::deviceNotEligible, R::appleIntelligenceNotEnabled, R::modelNotReady, R::other})
        texts << ShelfAskAIService::availabilityText(OnDeviceAvailability::unavailable(reason));
    for (int i = 0; i <= int(ShelfTranslationReadiness::unavailable); ++i) texts << readinessText(ShelfTranslationReadiness(i));
    // Expectations rather than asserts, so one run names all the texts that lack an entry.
    for (const QString& text : texts) EXPECT_TRUE(table.contains(text)) << text.toStdString();
}
