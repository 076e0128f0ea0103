// A provider tool for tests of the real agent, which runs compiled tools only: it reads the
// marker line and prints it back. With BREVOLD_TEST_TOOL_DIR set it first leaves a file
// "<name>-<pid>" there and, while a file "hold-<name>" lies there, keeps running whatever
// becomes of its input (a tool that ignores the agent's end of input); <name> is the file name
// it was started under. Never installed.
#include "FdRead.h"

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

int main(int, char** argv) {
    char marker[27];
    const std::size_t got = brevold::test::readUpTo(0, marker, sizeof marker);
    if (const char* dir = std::getenv("BREVOLD_TEST_TOOL_DIR")) {
        const std::string folder = dir;
        std::string name = argv[0];
        name = name.substr(name.rfind('/') + 1);
        const int fd = ::open((folder + "/" + name + "-" + std::to_string(::getpid())).c_str(), O_WRONLY | O_CREAT, 0644);
        if (fd >= 0)
            ::close(fd);
        struct stat st {};
        const struct timespec pause {0, 20'000'000};
        while (::stat((folder + "/hold-" + name).c_str(), &st) == 0)
            ::nanosleep(&pause, nullptr);
    }
    return ::write(1, marker, got) == static_cast<ssize_t>(got) ? 0 : 1;
}
