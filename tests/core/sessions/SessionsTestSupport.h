/*
 * Gives file tests a scratch folder on the real disk and small helpers to fill and inspect it. A
 * test makes a TempDir, builds paths with its / operator and passes them to the helpers, or
 * through url() where a QUrl is wanted.
 */
#pragma once

#include "core/sessions/FileUrl.h"
#include "core/sessions/PosixFs.h"

#include <QUrl>

#include <dirent.h>
#include <fcntl.h>
#include <climits>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace brevold::testing {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/brevold-sessions-XXXXXX";
        // mkdtemp writes the chosen name over the X's, so it needs a writable, null-terminated
        // copy.
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (::mkdtemp(buffer.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        // Symbolic links in the base folder are resolved, so that paths compare equal to resolved
        // ones; if that fails, the created name is kept.
        char resolved[PATH_MAX];
        m_path = ::realpath(buffer.data(), resolved) ? resolved : buffer.data();
    }
    ~TempDir() { removeTree(m_path); }
    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// The inner block closes the stream, flushing the content before chmod. The explicit chmod also
// makes the mode exact, whatever the umask.
inline void writeFile(const std::string& path, const std::string& content, mode_t mode = 0644) {
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << content;
    }
    ::chmod(path.c_str(), mode);
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// lstat does not follow links, so a dangling symbolic link counts as existing.
inline bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

inline mode_t modeOf(const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    // Drops the file type bits: 0100644 becomes 0644.
    return st.st_mode & 07777;
}

inline QUrl url(const std::string& path) { return fileUrlFromPath(path); }

} // namespace brevold::testing
