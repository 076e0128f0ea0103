#include "platform/codesign/SealedCopy.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace brevold::codesign {
namespace {

constexpr int kAllSeals = F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL;
#ifdef MFD_EXEC
constexpr unsigned kExecutable = MFD_EXEC;
#else
constexpr unsigned kExecutable = 0x0010U;  // the kernel's MFD_EXEC, newer than these headers
#endif

// Copies from offset 0 to the end of the source as it is read, whatever size it had when it was
// looked at: a file that changes meanwhile gives a copy that fails its verification.
bool copyAll(int from, int to) {
    off_t offset = 0;
    for (;;) {
        const ssize_t n = ::sendfile(to, from, &offset, 1 << 20);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        if (static_cast<std::uint64_t>(offset) > kSealedCopyLimit) {
            errno = EFBIG;
            return false;
        }
    }
}

} // namespace

int sealedCopy(int fd, const char* name) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0)
        return -1;
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return -1;
    }
    if (static_cast<std::uint64_t>(st.st_size) > kSealedCopyLimit) {
        errno = EFBIG;
        return -1;
    }
    // Asked for as executable: where the system makes memory files non-executable by default, the
    // copy could otherwise be neither run nor mapped as code. A kernel that knows no such flag
    // makes every memory file executable.
    int copy = ::memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING | kExecutable);
    if (copy < 0 && errno == EINVAL)
        copy = ::memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (copy < 0)
        return -1;
    if (!copyAll(fd, copy) || ::fcntl(copy, F_ADD_SEALS, kAllSeals) != 0) {
        const int error = errno;
        ::close(copy);
        errno = error;
        return -1;
    }
    return copy;
}

bool isSealed(int fd) {
    const int seals = ::fcntl(fd, F_GET_SEALS);
    return seals >= 0 && (seals & kAllSeals) == kAllSeals;
}

} // namespace brevold::codesign
