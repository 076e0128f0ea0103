// A Claude provider tool for the whole-app tests, signed as the real one would be: it reads the
// agent's marker line, then prints the record the test left in "claude-tally.record" beside it
// (beside the path it was started under: the agent runs a sealed copy of the file),
// with every "NOW2001" replaced by the present time in seconds since 2001-01-01 (a record the app
// takes as fresh). Without the file it fails. Never installed.
#include "FdRead.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

constexpr long long kUnixAt2001 = 978307200;

} // namespace

int main(int argc, char** argv) {
    char marker[27];
    brevold::test::readUpTo(0, marker, sizeof marker);
    if (argc < 1 || !argv[0] || argv[0][0] != '/')
        return 1;
    std::string path = argv[0];
    path = path.substr(0, path.rfind('/') + 1) + "claude-tally.record";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 1;
    std::string record;
    const bool read = brevold::test::readToEnd(fd, record, 4096);
    ::close(fd);
    if (!read)
        return 1;
    const std::string now = std::to_string(static_cast<long long>(std::time(nullptr)) - kUnixAt2001);
    for (std::size_t at = record.find("NOW2001"); at != std::string::npos; at = record.find("NOW2001", at + now.size()))
        record.replace(at, 7, now);
    std::size_t written = 0;
    while (written < record.size()) {
        const ssize_t n = ::write(1, record.data() + written, record.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return 1;
        written += static_cast<std::size_t>(n);
    }
    return 0;
}
