// An AI provider's reply body, read the way every provider's answer and model list is.
#include "tests/fuzz/FuzzTarget.h"

#include "app/ai/model/ShelfAskAIPrompt.h"
#include "app/ai/model/ShelfAskAIWireFormats.h"
#include "platform/http/StrictJson.h"

// Input that is not strict JSON stops at the parser. A reply that parses is tried in each listed
// provider's format, whichever it resembles, so every extractor also meets shapes meant for
// another.
BREVOLD_FUZZ_TARGET(AIReply) {
    using namespace brevold;
    const auto reply = parseStrictJson(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    if (!reply)
        return 0;
    for (const auto provider : {ShelfAskAIProvider::apple, ShelfAskAIProvider::openai, ShelfAskAIProvider::claude,
                                ShelfAskAIProvider::gemini, ShelfAskAIProvider::ollama, ShelfAskAIProvider::compatible})
        if (const auto raw = ShelfAskAIWireFormats::extractAnswer(provider, *reply))
            (void)ShelfAskAIService::answerText(*raw);
    (void)ShelfAskAIWireFormats::extractModelNames(*reply);
    // Zero tells libFuzzer that the input ran normally, whether or not it decoded.
    return 0;
}
