// tally-agent: the background usage agent.
#include "usage/agent/AgentProgram.h"

int main(int argc, char**) { return brevold::UsageAgent::runAgentProgram(argc); }
