// agy-tally for tests: the product's tool, except that the home folder (standing in for a test
// user's password-database entry), the fixed agy places, the deadline and the clock come
// from the environment. Never installed.
#include "usage/agy-tally/AntigravityProviderTool.h"

#include <cstdlib>
#include <sstream>

using namespace brevold::AgyTally;

int main(int argc, char**) {
    ToolEnvironment environment = ToolEnvironment::standard();
    if (const char* home = std::getenv("BREVOLD_TEST_AGY_HOME"))
        environment.homeFolder = [value = std::string(home)]() -> std::optional<std::string> {
            if (value.empty())
                return std::nullopt;
            return value;
        };
    if (const char* fixed = std::getenv("BREVOLD_TEST_AGY_FIXED")) {
        environment.fixedCandidates.clear();
        std::stringstream list(fixed);
        std::string place;
        while (std::getline(list, place, ':'))
            if (!place.empty())
                environment.fixedCandidates.push_back(place);
    }
    if (const char* deadline = std::getenv("BREVOLD_TEST_AGY_DEADLINE"))
        environment.deadlineSeconds = std::atof(deadline);
    if (const char* now = std::getenv("BREVOLD_TEST_AGY_NOW"))
        environment.now = [value = std::atof(now)] { return value; };
    return runTool(argc, environment);
}
