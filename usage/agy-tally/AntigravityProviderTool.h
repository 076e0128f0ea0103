#pragma once

#include "usage/agy-tally/AntigravityUsageResponse.h"

#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <variant>
#include <vector>

// agy-tally: runs the user's agy tool once in a private working folder under a 9 s deadline and
// prints one Antigravity usage record. When started by the agent with the marker on a standard-
// input pipe, it stops agy and ends silently as soon as the agent closes that pipe.
namespace brevold::AgyTally {

enum class QueryError { invalidResponse, timeout, cancelled };

// What the tool takes from its surroundings. standard() is the product: the home folder of the
// real user from the password database, agy looked up in the home's .local/bin, then the two
// fixed places, the temporary directory from TMPDIR (else /tmp), 9 s.
struct ToolEnvironment {
    std::function<std::optional<std::string>()> homeFolder;
    std::vector<std::string> fixedCandidates;
    std::string temporaryDirectory;
    double deadlineSeconds = 9.0;
    // The wall clock in seconds since 2001-01-01 UTC; none: the system's.
    std::function<double()> now;

    static ToolEnvironment standard();
    // The places searched for agy, in order.
    std::vector<std::string> candidates(const std::string& home) const;
};

// A query ends with a response, a QueryError, or a system error of the file operations (errno).
struct QueryOutcome {
    std::optional<AntigravityUsageResponse> response;
    std::optional<QueryError> error;
    int systemError = 0;
};

QueryOutcome queryAntigravityCLI(bool marked, const ToolEnvironment& environment);

// True unless the settings file sets "disableSlashCommands" to true; an int holds the errno of a
// failed read, a string a decoding problem.
std::variant<bool, int, std::string> slashCommandsEnabled(const std::string& home);

// Starts agy in a new process group with /dev/null as input, the two pipes as output and error,
// nothing else open, the fixed environment, no PATH search. The pid, or invalidResponse.
std::variant<pid_t, QueryError> spawnCLI(const std::string& executable, const std::vector<std::string>& arguments,
                                         const std::string& home, int stdoutFd, int stderrFd);

struct CollectedOutput {
    std::string standardOutput, standardError;
};
// Reads both pipes (4096-byte reads, at most 65,536 bytes each) until both end, watching
// standard input when marked; `deadline` is in seconds of CLOCK_MONOTONIC.
std::variant<CollectedOutput, QueryError> collectOutput(int stdoutFd, int stderrFd, bool marked, double deadline);

// SIGTERM to the group (and the child when its group differs), 100 ms, SIGKILL, then reaped.
void terminateProcessGroup(pid_t pid);

void removeWorkingDirectory(const std::string& folder);

// Whether descriptor 0 is a pipe that holds exactly the marker line (reads 27 bytes once).
bool readMarker();

// The whole program: the exit status.
int runTool(int argc, const ToolEnvironment& environment);

// Seconds of CLOCK_MONOTONIC.
double uptime();

} // namespace brevold::AgyTally
