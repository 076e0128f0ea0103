#pragma once

// Reading a file descriptor whole, for the small fixture programs that link nothing but the C++
// library (a provider tool stand-in, a child's output): plain POSIX, no Qt.

#include <cerrno>
#include <cstddef>
#include <string>
#include <unistd.h>

namespace brevold::test {

// Reads `fd` until `size` bytes are in `buffer`, or until its input ends or fails: how many came.
inline std::size_t readUpTo(int fd, char* buffer, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, buffer + got, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

// Appends what `fd` holds, up to its end, to `out`: false when reading fails or more than `limit`
// bytes came (what did come stays in `out`).
inline bool readToEnd(int fd, std::string& out, std::size_t limit) {
    char buffer[4096];
    const std::size_t before = out.size();
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        out.append(buffer, static_cast<std::size_t>(n));
        if (out.size() - before > limit)
            return false;
    }
}

} // namespace brevold::test
