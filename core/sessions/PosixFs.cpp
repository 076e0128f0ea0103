#include "core/sessions/PosixFs.h"

#include "core/sessions/SessionErrors.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace brevold {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other)
        reset(other.release());
    return *this;
}

UniqueFd::~UniqueFd() { reset(); }

void UniqueFd::reset(int fd) {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
}

bool isOwnerOnly(const struct stat& st, mode_t type) {
    return (st.st_mode & S_IFMT) == type && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

bool removeTreeAt(int parentFd, const char* name, const std::atomic<bool>* stop) {
    int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOTDIR || errno == ELOOP)
            return ::unlinkat(parentFd, name, 0) == 0;
        return errno == ENOENT;
    }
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
        if (::fstatat(::dirfd(dir), child.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            ok = false;
            continue;
        }
        if (S_ISDIR(st.st_mode))
            folders.push_back(child);
        else if (::unlinkat(::dirfd(dir), child.c_str(), 0) != 0)
            ok = false;
    }
    for (const auto& folder : folders)
        ok = removeTreeAt(::dirfd(dir), folder.c_str(), stop) && ok;
    if (stop && stop->load()) {
        ::closedir(dir);
        return false;
    }
    ::closedir(dir);
    if (::unlinkat(parentFd, name, AT_REMOVEDIR) != 0)
        ok = false;
    return ok;
}

bool removeTree(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos || slash + 1 == path.size())
        return false;
    std::string parent = slash == 0 ? "/" : path.substr(0, slash);
    UniqueFd parentFd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parentFd.valid())
        return false;
    return removeTreeAt(parentFd.get(), path.c_str() + slash + 1);
}

namespace {
void writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw PosixError(errno);
        }
        done += static_cast<std::size_t>(n);
    }
}
} // namespace

void writeFileDurably(const std::string& path, const std::string& bytes) {
    auto slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    UniqueFd dirFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dirFd.valid())
        throw PosixError(errno);
    std::string temp = folder + "/." + name + ".XXXXXX";
    std::vector<char> pattern(temp.begin(), temp.end());
    pattern.push_back('\0');
    UniqueFd fd(::mkostemp(pattern.data(), O_CLOEXEC));
    if (!fd.valid())
        throw PosixError(errno);
    std::string tempPath(pattern.data());
    try {
        if (::fchmod(fd.get(), 0600) != 0)
            throw PosixError(errno);
        writeAll(fd.get(), bytes);
        if (::fsync(fd.get()) != 0)
            throw PosixError(errno);
        if (::close(fd.release()) != 0)
            throw PosixError(errno);
        if (::rename(tempPath.c_str(), path.c_str()) != 0)
            throw PosixError(errno);
    } catch (...) {
        ::unlink(tempPath.c_str());
        throw;
    }
    // The rename is durable only once the folder itself reaches the disk. The new content is in
    // place by now, so a failure here is not reported as a failed write.
    ::fsync(dirFd.get());
}

std::string readSmallFile(const std::string& path, std::size_t limit) {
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
        if (out.size() > limit)
            throw PosixError(EFBIG);
    }
    return out;
}

} // namespace brevold
