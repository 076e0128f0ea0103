/*
 * Wraps descriptor ownership and the file operations built on it: removing trees, making a
 * temporary folder, moving without overwriting, and reading with a size limit. Removal reports
 * failure through its result and carries on past items it cannot delete, whereas the last three
 * throw PosixError. The tree walk names each item relative to an open parent descriptor, so a
 * folder renamed during the walk does not redirect it.
 */
#include "core/sessions/PosixFs.h"

#include "core/sessions/SessionErrors.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace brevold {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other)
        reset(other.release());
    return *this;
}

UniqueFd::~UniqueFd() { reset(); }

// Closes the held descriptor before taking the new one, so the argument must not be the descriptor
// already held.
void UniqueFd::reset(int fd) {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
}

bool isOwnerOnly(const struct stat& st, mode_t type) {
    // The mask covers all group and other bits: mode 0700 passes, while 0750 leaves 050 and fails.
    return (st.st_mode & S_IFMT) == type && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

bool removeTreeAt(int parentFd, const char* name, const std::atomic<bool>* stop) {
    int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // The item is not a folder, or is a symbolic link that O_NOFOLLOW refused to open, so it
        // is unlinked itself. An item that is already gone counts as removed.
        if (errno == ENOTDIR || errno == ELOOP)
            return ::unlinkat(parentFd, name, 0) == 0;
        return errno == ENOENT;
    }
    // On success the stream owns fd and closedir closes it; only the failure branch closes fd
    // directly.
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return false;
    }
    bool ok = true;
    std::vector<std::string> folders;
    while (dirent* entry = ::readdir(dir)) {
        if (stop && stop->load()) {
            ::closedir(dir);
            return false;
        }
        std::string child = entry->d_name;
        if (child == "." || child == "..")
            continue;
        struct stat st {};
        // Without following links, a link to a folder is not taken for a folder and is unlinked
        // below.
        if (::fstatat(::dirfd(dir), child.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            ok = false;
            continue;
        }
        if (S_ISDIR(st.st_mode))
            folders.push_back(child);
        else if (::unlinkat(::dirfd(dir), child.c_str(), 0) != 0)
            ok = false;
    }
    // Subfolders are handled once the listing is finished, with this folder's stream still open as
    // their parent. The call stands before "&& ok" so that an earlier failure does not skip the
    // remaining folders.
    for (const auto& folder : folders)
        ok = removeTreeAt(::dirfd(dir), folder.c_str(), stop) && ok;
    // A stop during the nested calls must also keep this folder from being removed.
    if (stop && stop->load()) {
        ::closedir(dir);
        return false;
    }
    ::closedir(dir);
    if (::unlinkat(parentFd, name, AT_REMOVEDIR) != 0)
        ok = false;
    return ok;
}

// For the target "/a/report.txt" and the tag "new" the result looks like
// "/a/.report.txt.new-Ab12Cd", the last six characters being chosen by mkdtemp. A target without a
// slash or ending in one fails with EINVAL.
std::string makeReplacementFolder(const std::string& target, const char* tag) {
    const std::size_t slash = target.rfind('/');
    if (slash == std::string::npos || slash + 1 >= target.size())
        throw PosixError(EINVAL);
    // The folder's own name stays within the file system's 255 bytes however long the target's
    // name is: the name is cut (at a character boundary) to what is left beside the tag.
    std::string name = target.substr(slash + 1);
    // The min keeps the unsigned subtraction from wrapping with a very long tag. A tag of 3 bytes
    // leaves 255 - 12 = 243 for the name.
    const std::size_t room = 255 - std::min<std::size_t>(255, std::strlen(tag) + std::strlen("..-XXXXXX"));
    if (name.size() > room) {
        std::size_t cut = room;
        // name[cut] is the first byte to be dropped; while it is a UTF-8 continuation byte, the
        // cut lies inside a character. For a three-byte character starting at 242, a cut at 243
        // moves back to 242.
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
            --cut;
        name.resize(cut);
    }
    std::string pattern = target.substr(0, slash + 1) + "." + name + "." + tag + "-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr)
        throw PosixError(errno);
    return std::string(buffer.data());
}

void moveWithoutReplacing(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return;
    const int error = errno;
    // Only EINVAL, the answer of a file system that lacks the flag, leads to the hard link; link
    // also fails with EEXIST when the name is taken.
    if (error != EINVAL)
        throw PosixError(error);
    if (::link(from.c_str(), to.c_str()) != 0)
        throw PosixError(errno);
}

bool removeTree(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos || slash + 1 == path.size())
        return false;
    // An item directly under the root, such as "/x", would otherwise give an empty parent path.
    std::string parent = slash == 0 ? "/" : path.substr(0, slash);
    UniqueFd parentFd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parentFd.valid())
        return false;
    return removeTreeAt(parentFd.get(), path.c_str() + slash + 1);
}

std::string readSmallFile(const std::string& path, std::size_t limit) {
    // O_NONBLOCK keeps the open from waiting on a FIFO without a writer; the type check on the
    // opened descriptor then refuses it.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid())
        throw PosixError(errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        throw PosixError(errno);
    if (!S_ISREG(st.st_mode))
        throw PosixError(EINVAL);
    if (static_cast<std::uint64_t>(st.st_size) > limit)
        throw PosixError(EFBIG);
    std::string out;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw PosixError(errno);
        }
        if (n == 0)
            break;
        out.append(buffer, static_cast<std::size_t>(n));
        // Checked again because the file may grow after fstat; at most one buffer beyond the limit
        // is held in memory.
        if (out.size() > limit)
            throw PosixError(EFBIG);
    }
    return out;
}

} // namespace brevold
