// The agent's judgement of one running process, as it is made at the nonce and with every message:
// the process of the same user and world, no tracer, no refused loader variable, nothing mapped
// as code but its program, root's files and the app's sealed plugins, and a program signed as the
// app. Never installed.
//
//   usage-peer-judge PID
//     Prints "served" when the agent would serve the process, else "refused" and what its mapped
//     code was refused for (or "refused identity" when the refusal lies elsewhere).
#include "usage/control/AgentChannel.h"
#include "usage/control/MappedCode.h"
#include "usage/control/Pidfd.h"
#include "usage/control/UniqueFd.h"
#include "usage/control/UsageControl.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

using namespace brevold;

int main(int argc, char** argv) {
    const pid_t pid = argc == 2 ? static_cast<pid_t>(std::atoi(argv[1])) : 0;
    if (pid <= 0) {
        std::fprintf(stderr, "usage: usage-peer-judge PID\n");
        return 2;
    }
    UniqueFd pidfd(pidfd::open(pid));
    const auto requirement = codesign::Requirement::compile(UsageControl::clientRequirement());
    const auto identity = UsageAgent::verifiedProcessIdentity(pidfd.get(), pid);
    if (requirement && identity && requirement->isSatisfiedBy(*identity)) {
        std::puts("served");
        return 0;
    }
    UniqueFd folder(::open(("/proc/" + std::to_string(pid)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const auto code = folder.get() >= 0 ? UsageAgent::refusedMappedCode(folder.get()) : std::nullopt;
    if (code)
        std::printf("refused %s %s\n",
                    code->reason == UsageAgent::CodeRefusal::Reason::replaced  ? "replaced"
                    : code->reason == UsageAgent::CodeRefusal::Reason::foreign ? "foreign"
                                                                               : "unreadable",
                    code->path.c_str());
    else
        std::puts("refused identity");
    return 1;
}
