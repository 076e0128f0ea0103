// agy-tally: the Antigravity provider tool run by tally-agent.
#include "usage/agy-tally/AntigravityProviderTool.h"

int main(int argc, char**) { return brevold::AgyTally::runTool(argc, brevold::AgyTally::ToolEnvironment::standard()); }
