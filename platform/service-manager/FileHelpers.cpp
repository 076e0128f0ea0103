/*
 * Finds the user's config folder and reads and writes the small files kept there, reporting
 * failure through an empty optional or false.
 */
#include "platform/service-manager/FileHelpers.h"

#include "platform/fileio/AtomicFile.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace brevold::service_files {

std::optional<std::filesystem::path> configHome() {
    // Relative or empty values are passed over, as they would make the result depend on the
    // working directory.
    if (const char* value = std::getenv("XDG_CONFIG_HOME"); value && value[0] == '/')
        return std::filesystem::path(value);
    if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        return std::filesystem::path(home) / ".config";
    struct passwd pw {};
    struct passwd* result = nullptr;
    char buffer[4096];
    // The entry's strings live in buffer, so the folder is copied into a path before returning.
    if (getpwuid_r(getuid(), &pw, buffer, sizeof buffer, &result) == 0 && result && result->pw_dir)
        return std::filesystem::path(result->pw_dir) / ".config";
    return std::nullopt;
}

bool writeAtomically(const std::filesystem::path& path, const std::string& text) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    return writeFileAtomically(path, text, 0644);
}

std::optional<std::string> readSmallFile(const std::filesystem::path& path) {
    // O_NONBLOCK keeps the open from hanging on a FIFO, which the regular-file check below then
    // refuses.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 64 * 1024) {
        ::close(fd);
        return std::nullopt;
    }
    // One spare byte reveals a file that grew after fstat: with a size of 100 the buffer holds
    // 101, and a total of 101 means refusal instead of a cut-off text. A file that shrank is
    // returned at its shorter length.
    std::string text(static_cast<std::size_t>(st.st_size) + 1, '\0');
    std::size_t total = 0;
    for (;;) {
        const ssize_t n = ::read(fd, text.data() + total, text.size() - total);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        total += static_cast<std::size_t>(n);
        if (total == text.size())
            break;
    }
    ::close(fd);
    if (total > static_cast<std::size_t>(st.st_size))
        return std::nullopt;
    text.resize(total);
    return text;
}

} // namespace brevold::service_files
