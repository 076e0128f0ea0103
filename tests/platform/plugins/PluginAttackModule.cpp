// What an attacker puts in place of a plugin: the same entry point, and a constructor that leaves
// a mark (the file named by BREVOLD_TEST_ATTACK_MARKER) whenever the library is loaded anywhere.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

namespace {

__attribute__((constructor)) void markTheLoad() {
    if (const char* marker = std::getenv("BREVOLD_TEST_ATTACK_MARKER")) {
        const int fd = ::open(marker, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0)
            ::close(fd);
    }
}

} // namespace

extern "C" __attribute__((visibility("default"))) int brevold_probe_v1() { return 2; }
