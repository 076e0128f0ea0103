// The provider tools' records: the Claude and Antigravity responses and the Codex app-server reply.
#include "tests/fuzz/FuzzTarget.h"

#include "app/usage/model/ClaudeUsageResponse.h"
#include "app/usage/model/CodexUsageAppServer.h"
#include "usage/agy-tally/AntigravityUsageResponse.h"

// The same bytes are tried in all three formats. A Claude or Antigravity record that decodes is
// encoded and decoded again, which also feeds the encoder's own output to the decoder. A refused
// input just skips that step.
BREVOLD_FUZZ_TARGET(ToolRecord) {
    const std::string_view json = brevold::fuzz::text(data, size);
    if (const auto claude = brevold::ClaudeUsageResponse::decode(json)) {
        (void)claude->validate(800000000.0);
        (void)brevold::ClaudeUsageResponse::decode(claude->encode());
    }
    if (const auto antigravity = brevold::AntigravityUsageResponse::decode(json))
        (void)brevold::AntigravityUsageResponse::decode(antigravity->encode());
    (void)brevold::CodexUsageAppServer::measurement(json, 800000000.0);
    return 0;
}
