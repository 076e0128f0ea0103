// tally-agent for tests whose provider tools are shell scripts: the product agent, except that it
// also runs tools that are not compiled programs. Never installed, and never configured with a
// release key.
#include "usage/agent/AgentProgram.h"

int main(int argc, char**) {
    brevold::UsageAgent::ServiceOptions options;
    options.allowScriptTools = true;
    return brevold::UsageAgent::runAgentProgram(argc, options);
}
