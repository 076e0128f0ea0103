#pragma once

// Small descriptor-based helpers shared by the vault and the session store.

#include <sys/stat.h>

#include <atomic>
#include <optional>
#include <string>
#include <utility>

namespace brevold {

// An owned file descriptor, closed on destruction.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    int release() { return std::exchange(m_fd, -1); }
    void reset(int fd = -1);

private:
    int m_fd = -1;
};

// Owned by the effective user, of the expected type, and without any group or other permission.
bool isOwnerOnly(const struct stat& st, mode_t type);

// Removes `name` inside the folder `parentFd` with everything it holds, never following a
// symbolic link (a link is removed itself). Returns false when anything could not be removed, or
// when `stop` was set before the walk was done (what is left stays in place).
bool removeTreeAt(int parentFd, const char* name, const std::atomic<bool>* stop = nullptr);
// The same for an absolute path.
bool removeTree(const std::string& path);

// A new owner-only folder beside `target` (same folder, so a later move onto `target` stays on one
// file system), named after the target's last component and `tag`. Throws PosixError.
std::string makeReplacementFolder(const std::string& target, const char* tag);
// Moves `from` onto `to` in one step and never replaces an item there (renameat2 with
// RENAME_NOREPLACE; a hard link where the file system cannot rename exclusively). Throws
// PosixError (EEXIST when something is at `to`).
void moveWithoutReplacing(const std::string& from, const std::string& to);

// Reads a whole regular file without following a final symbolic link; at most `limit` bytes
// (a longer file fails with EFBIG). Throws PosixError.
std::string readSmallFile(const std::string& path, std::size_t limit);

} // namespace brevold
