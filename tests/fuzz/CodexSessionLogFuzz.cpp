// A Codex session log (JSON lines), read from its open file as the usage reader reads the tail of
// every candidate log.
#include "tests/fuzz/FuzzTarget.h"

#include "app/usage/model/CodexUsageReader.h"

#include <sys/mman.h>
#include <unistd.h>

BREVOLD_FUZZ_TARGET(CodexSessionLog) {
    static brevold::CodexUsageReader reader;
    const int fd = ::memfd_create("codex-session", MFD_CLOEXEC);
    if (fd < 0)
        return 0;
    std::size_t written = 0;
    while (written < size) {
        const ssize_t n = ::write(fd, data + written, size - written);
        if (n <= 0)
            break;
        written += static_cast<std::size_t>(n);
    }
    bool ok = false;
    if (written == size) {
        ::lseek(fd, 0, SEEK_SET);
        (void)reader.readFile(fd, 800000000.0, ok);
    }
    ::close(fd);
    return 0;
}
