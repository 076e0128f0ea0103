#pragma once

#include "usage/agent/UsageAgentService.h"

// The tally-agent program: started by the user's service manager, either with its listening
// socket passed in (systemd socket activation) or binding the socket itself, then serving until
// it is stopped. The exit status: 1 when it cannot listen, 2 for any argument.
namespace brevold::UsageAgent {

int runAgentProgram(int argc, ServiceOptions options = {});

} // namespace brevold::UsageAgent
