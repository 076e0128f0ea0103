// The usage agent's socket messages: its nonce, version and quota replies, and the quota record one carries.
#include "tests/fuzz/FuzzTarget.h"

#include "app/usage/model/ClaudeUsageResponse.h"
#include "usage/agy-tally/AntigravityUsageResponse.h"
#include "usage/control/AgentChannel.h"

BREVOLD_FUZZ_TARGET(AgentMessage) {
    using namespace brevold::UsageAgent;
    const std::string_view message = brevold::fuzz::text(data, size);
    (void)wire::parseHello(message);
    (void)wire::parseVersionReply(message);
    const wire::QuotaReply reply = wire::parseQuotaReply(message);
    if (reply.valid && reply.record) {
        (void)brevold::ClaudeUsageResponse::decode(*reply.record);
        (void)brevold::AntigravityUsageResponse::decode(*reply.record);
    }
    return 0;
}
