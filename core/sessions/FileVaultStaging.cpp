/*
 * Makes private copies of session files in stage folders below a root folder, and keeps the disk
 * space they take within a byte limit and a folder count. A staging run holds the copy lock from
 * start to end, and takes the root lock inside it only for short steps: making the stage folder,
 * releasing older copies, and removing a stage that failed. Each file passes from its opened
 * source through the budget check and the copy to a second look at the source. When room runs out,
 * copies kept only in case are given up, oldest first; if that is not enough, the refusal is
 * remembered so that a listener can be told once space returns. A snapshot owns one stage folder
 * and removes it on destruction. Other stages can be renamed first and deleted later, and they
 * count against the limits until they are gone.
 */
#include "core/sessions/FileUrl.h"
#include "core/sessions/FileVault.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <set>
#include <vector>

namespace brevold {

namespace {

// Size of one copy step and of the fallback buffer. Cancellation is looked at between steps, so
// this also bounds how much is copied before a stop is noticed.
constexpr std::size_t kCopyBlock = 1048576;
constexpr const char* kCopyLockName = ".copy.lock";
// A name with this prefix never equals the plain text of a UUID, so listStages passes over it
// while listRetiredStages and the collector find it.
constexpr const char* kRetiredPrefix = ".retired-";

void checkCancelled(const std::stop_token& token) {
    if (token.stop_requested())
        throw CancellationError();
}

// flock belongs to the open file description, so a second open of the same lock file in this
// process would wait for itself. Each thread remembers which locks it holds and refuses to wait
// for one of them.
thread_local std::set<std::string> heldLocks;

// What a file takes on disk: its allocated blocks, so a sparse file counts by the data it holds
// (copies keep its holes) and a preallocated one by its allocation. A non-empty file that reports
// no blocks at all (data kept inside the inode) counts by its size.
std::int64_t chargedBytes(const struct stat& st) {
    std::int64_t blocks = static_cast<std::int64_t>(st.st_blocks);
    // st_blocks counts 512-byte units, so 8 blocks are charged as 4096 bytes. The comparison comes
    // before the multiplication because a signed overflow would be undefined; a huge count becomes
    // INT64_MAX instead.
    std::int64_t allocated = blocks > INT64_MAX / 512 ? INT64_MAX : blocks * 512;
    if (allocated == 0)
        return static_cast<std::int64_t>(st.st_size);
    return allocated;
}

// lstat judges the entry itself, so a symbolic link is not judged by its target. A path that
// cannot be examined gives the system error, while one with the wrong type, owner or permissions
// gives stagingUnavailable.
void requireOwnerOnlyFolder(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        throw PosixError(errno);
    if (!isOwnerOnly(st, S_IFDIR))
        throw FileVaultException(FileVaultError::stagingUnavailable);
}

// Adds up the regular files under the open folder; a folder that cannot be walked sets
// `walkFailed` and the walk goes on, as an enumerator would report it at the end. With
// `vanishing`, entries may disappear while they are walked (a retired folder being deleted):
// whatever is gone counts as nothing.
void addUpFolder(int dirFd, std::int64_t& remaining, bool& walkFailed, bool vanishing) {
    // closedir closes the descriptor it was given, so the walk works on a duplicate and the
    // caller's descriptor stays open.
    int copy = ::dup(dirFd);
    if (copy < 0) {
        walkFailed = true;
        return;
    }
    DIR* dir = ::fdopendir(copy);
    if (dir == nullptr) {
        ::close(copy);
        walkFailed = true;
        return;
    }
    std::vector<std::string> folders;
    // readdir returns null both at the end and on failure, and only errno tells them apart. It has
    // to be zero before a call for the check after the loop to mean anything.
    errno = 0;
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // Saved at once, because closedir may change errno before the exception is built.
            int error = errno;
            if (vanishing && error == ENOENT)
                continue;
            ::closedir(dir);
            throw PosixError(error);
        }
        if (S_ISREG(st.st_mode)) {
            std::int64_t charge = chargedBytes(st);
            // `remaining` never goes below zero: with 10000 left, a file of 8192 leaves 1808, and
            // a following one of 4096 throws stagingFull. What was subtracted before the throw
            // stays subtracted, and releaseOldestKept makes use of that.
            if (charge < 0 || charge > remaining) {
                ::closedir(dir);
                throw FileVaultException(FileVaultError::stagingFull);
            }
            remaining -= charge;
        } else if (S_ISDIR(st.st_mode)) {
            folders.push_back(name);
        }
        errno = 0;
    }
    // In a vanishing folder, errno may still hold the ENOENT of an entry that was skipped, so it
    // says nothing about the walk there.
    if (errno != 0 && !vanishing)
        walkFailed = true;
    // Subfolders are opened relative to this directory and without following links, so the walk
    // stays inside the tree it started in. One that is gone is ignored only when `vanishing` is
    // set.
    for (const auto& name : folders) {
        UniqueFd child(::openat(::dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!child.valid()) {
            walkFailed = walkFailed || !(vanishing && errno == ENOENT);
            continue;
        }
        try {
            addUpFolder(child.get(), remaining, walkFailed, vanishing);
        } catch (...) {
            ::closedir(dir);
            throw;
        }
    }
    ::closedir(dir);
}

// Carries over attributes in the "user." namespace only. Attributes that cannot be listed or read
// are left out without an error, but a failed write, such as one for lack of space, ends the copy
// unless the error is among those tolerated below.
void copyUserAttributes(int sourceFd, int destinationFd) {
    ssize_t size = ::flistxattr(sourceFd, nullptr, 0);
    if (size <= 0)
        return;
    std::vector<char> names(static_cast<std::size_t>(size));
    size = ::flistxattr(sourceFd, names.data(), names.size());
    if (size <= 0)
        return;
    // The list is a run of names that each end in a zero byte. For "user.a" followed by
    // "security.b", `at` goes from 0 to 7 and then to 18, the end of the list.
    for (std::size_t at = 0; at < static_cast<std::size_t>(size);) {
        std::string name(names.data() + at);
        at += name.size() + 1;
        if (name.rfind("user.", 0) != 0)
            continue;
        ssize_t length = ::fgetxattr(sourceFd, name.c_str(), nullptr, 0);
        if (length < 0)
            continue;
        std::vector<char> value(static_cast<std::size_t>(length));
        length = ::fgetxattr(sourceFd, name.c_str(), value.data(), value.size());
        if (length < 0)
            continue;
        if (::fsetxattr(destinationFd, name.c_str(), value.data(), static_cast<std::size_t>(length), 0) != 0) {
            // These errors mean that the target file system cannot hold this attribute; the copy
            // goes on without it.
            if (errno == ENOTSUP || errno == EOPNOTSUPP || errno == ENODATA || errno == E2BIG || errno == ERANGE)
                continue;
            throw errnoVaultError(errno);
        }
    }
}

// pwrite may write less than it was asked to. If 4 of 10 bytes go out, the next round writes the
// remaining 6 at offset + 4.
void writeAllAt(int fd, const char* data, std::size_t size, loff_t offset) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::pwrite(fd, data + done, size - done, offset + static_cast<loff_t>(done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw errnoVaultError(errno);
        }
        done += static_cast<std::size_t>(n);
    }
}

// Copies [offset, end) of the source to the same place in the copy in 1 MiB steps, in the kernel
// where it can. Gives false when the source ended early.
bool copyRange(int sourceFd, int destinationFd, loff_t& offset, loff_t end, bool& kernelCopy,
               const std::stop_token& token) {
    while (offset < end) {
        checkCancelled(token);
        std::size_t want = static_cast<std::size_t>(std::min<loff_t>(kCopyBlock, end - offset));
        if (kernelCopy) {
            // copy_file_range moves the offsets it is handed, so it gets copies of them. `offset`
            // advances only by what was really copied, and the fallback below can resume at
            // exactly that place.
            loff_t inOffset = offset;
            loff_t outOffset = offset;
            ssize_t n = ::copy_file_range(sourceFd, &inOffset, destinationFd, &outOffset, want, 0);
            if (n > 0) {
                offset += n;
                continue;
            }
            if (n == 0)
                return false;
            if (errno == EINTR)
                continue;
            if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF) {
                // The kernel cannot copy between these two files. The flag belongs to the caller,
                // so later extents go straight to the buffer, while this round is repeated from
                // the same offset.
                kernelCopy = false;
                continue;
            }
            throw errnoVaultError(errno);
        }
        // Allocated when a thread first needs the fallback and then reused by that thread, so
        // copies on different threads do not share it.
        static thread_local std::vector<char> buffer(kCopyBlock);
        ssize_t n = ::pread(sourceFd, buffer.data(), want, offset);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw errnoVaultError(errno);
        }
        if (n == 0)
            return false;
        writeAllAt(destinationFd, buffer.data(), static_cast<std::size_t>(n), offset);
        offset += n;
    }
    return true;
}

// Copies the data extents only, so holes stay holes (a sparse file stays sparse), and stops one
// byte past the size the source had when it was opened: a source that grew is caught by the size
// check anyway. A file system that cannot tell holes gives one extent, the whole file.
void byteCopy(int sourceFd, int destinationFd, std::int64_t expectedSize, const std::stop_token& token) {
    // The extra byte reveals growth. If a source of 100 bytes has become 150, the copy ends at 101
    // bytes and copyFile sees that 101 is not 100.
    const loff_t limit = expectedSize + 1;
    loff_t offset = 0;
    bool kernelCopy = true;
    bool findsHoles = true;
    while (offset < limit) {
        checkCancelled(token);
        loff_t end = limit;
        if (findsHoles) {
            // Take 1 MiB of data, a 1 MiB hole and 4 KiB of data. The first round copies 0 to
            // 1048576; the second jumps to 2097152 and copies up to 2101248, where the end of the
            // file counts as a hole. The third lseek gives ENXIO and ends the loop.
            off_t data = ::lseek(sourceFd, offset, SEEK_DATA);
            if (data < 0 && errno == ENXIO)
                break; // only a hole (or the end) from here on
            off_t hole = data < 0 ? -1 : ::lseek(sourceFd, data, SEEK_HOLE);
            if (data < 0 || hole < 0) {
                // `end` is still the limit here, so the single copyRange call below covers
                // everything that is left, holes included.
                findsHoles = false;
            } else {
                // Both ends are clamped: if the next data starts past the limit, the range is
                // empty and the loop finishes.
                offset = std::min<loff_t>(data, limit);
                end = std::min<loff_t>(hole, limit);
            }
        }
        if (!copyRange(sourceFd, destinationFd, offset, end, kernelCopy, token))
            break;
        if (!findsHoles)
            break;
    }
    // A source that ends in a hole: the copy ends in one of the same length.
    struct stat source {};
    struct stat copy {};
    if (::fstat(sourceFd, &source) != 0 || ::fstat(destinationFd, &copy) != 0)
        throw errnoVaultError(errno);
    // The source is measured again, so one that shrank does not get padded to its old length. That
    // leaves the size difference for copyFile to find.
    const loff_t length = std::min<loff_t>(source.st_size, limit);
    if (copy.st_size < length && ::ftruncate(destinationFd, length) != 0)
        throw errnoVaultError(errno);
}

// The access ACL goes first. A new file can inherit one from its folder's default ACL, and while
// it exists the group bits given to fchmod set the ACL mask instead of the owning group's rights.
// Having no ACL, or a file system without them, is fine. fchmod also ignores the umask, which the
// mode passed to open does not.
void setFinalMode(int fd, mode_t mode) {
    if (::fremovexattr(fd, "system.posix_acl_access") != 0) {
        int error = errno;
        if (error == ENOSPC || error == EDQUOT)
            throw FileVaultException(FileVaultError::stagingFull);
        if (error != ENODATA && error != ENOTSUP && error != EOPNOTSUPP)
            throw FileVaultException(FileVaultError::stagingUnavailable);
    }
    if (::fchmod(fd, mode) != 0)
        throw errnoVaultError(errno);
}

} // namespace

// ---- Folders and locks ----

void FileVault::prepareDirectory(const std::string& path, bool createParents) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT)
            throw PosixError(errno);
        if (createParents) {
            // Missing parents are made one by one, each 0700.
            std::string prefix;
            // Starting at 1 skips the leading slash, which would give an empty prefix. For
            // "/a/b/c" the loop makes "/a" and "/a/b", and the mkdir after it makes the last
            // folder.
            std::size_t at = 1;
            while ((at = path.find('/', at)) != std::string::npos) {
                prefix = path.substr(0, at);
                if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST)
                    throw PosixError(errno);
                ++at;
            }
        }
        // EEXIST is accepted because someone else may have made the folder since the lstat. The
        // check at the end judges whatever now stands there.
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
            throw PosixError(errno);
    }
    requireOwnerOnlyFolder(path);
}

// Best effort, without reporting failure. It narrows a folder of this user such as 0755 to 0700;
// one that is already private, or that group or others may write to, such as 0775, is left as it
// is.
void FileVault::restrictOwnDirectory(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid())
        return;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return;
    if ((st.st_mode & 077) == 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return;
    ::fchmod(fd.get(), 0700);
}

// The key is recorded in the set of the calling thread, so a holder has to be destroyed on the
// thread that took the lock. Otherwise the key would stay behind and that thread would be refused
// the lock from then on.
FileVault::LockHolder::LockHolder(UniqueFd fd, std::string key) : m_fd(std::move(fd)), m_key(std::move(key)) {
    heldLocks.insert(m_key);
}

// Only the bookkeeping is undone here. The flock itself ends when the descriptor is closed, which
// happens after this body as the members are destroyed.
FileVault::LockHolder::~LockHolder() {
    if (!m_key.empty() && m_fd.valid())
        heldLocks.erase(m_key);
}

// Lets one staging run at a time, across processes too. A caller that cannot be cancelled blocks
// in flock; one that can be polls every 20 ms, since a blocking flock would not notice the stop
// request.
FileVault::LockHolder FileVault::takeCopyLock(std::stop_token token) const {
    const bool insideTask = token.stop_possible();
    std::string key = m_root + "/" + kCopyLockName;
    if (heldLocks.contains(key))
        throw FileVaultException(FileVaultError::stagingUnavailable);
    // Only the root itself is made anew, not its parents, and only for a vault set up to do so. In
    // any other case a missing root makes the next check throw.
    if (struct stat st {}; m_recreatesRoot && ::lstat(m_root.c_str(), &st) != 0 && errno == ENOENT)
        prepareDirectory(m_root, false);
    requireOwnerOnlyFolder(m_root);
    UniqueFd fd(::open(key.c_str(), O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CREAT | O_CLOEXEC, 0600));
    if (!fd.valid())
        throw errnoVaultError(errno);
    // O_CREAT also opens a file that already exists, whose mode 0600 does not affect, so what was
    // opened is checked before it is used as a lock.
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !isOwnerOnly(st, S_IFREG))
        throw FileVaultException(FileVaultError::stagingUnavailable);
    for (;;) {
        if (::flock(fd.get(), LOCK_EX | (insideTask ? LOCK_NB : 0)) == 0)
            break;
        int error = errno;
        if (error == EINTR)
            continue;
        if (!insideTask)
            throw errnoVaultError(error);
        if (error == EWOULDBLOCK) {
            checkCancelled(token);
            ::usleep(20000);
            continue;
        }
        throw errnoVaultError(error);
    }
    return LockHolder(std::move(fd), key);
}

// Locks the root directory itself, without a lock file. Its key ends in "/" and so differs from
// the copy lock's, which lets one thread hold both. The wait cannot be cancelled, so the work done
// under this lock should stay short.
FileVault::LockHolder FileVault::takeRootLock() const {
    std::string key = m_root + "/";
    if (heldLocks.contains(key))
        throw FileVaultException(FileVaultError::stagingUnavailable);
    UniqueFd fd(::open(m_root.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid())
        throw errnoVaultError(errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !isOwnerOnly(st, S_IFDIR))
        throw FileVaultException(FileVaultError::stagingUnavailable);
    while (::flock(fd.get(), LOCK_EX) != 0) {
        if (errno != EINTR)
            throw errnoVaultError(errno);
    }
    return LockHolder(std::move(fd), key);
}

// ---- Stage folders ----

std::vector<std::pair<Uuid, std::string>> FileVault::listStages() const {
    requireOwnerOnlyFolder(m_root);
    DIR* dir = ::opendir(m_root.c_str());
    if (dir == nullptr)
        throw PosixError(errno);
    std::vector<std::pair<Uuid, std::string>> stages;
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        auto uuid = Uuid::fromString(name);
        // Only the exact spelling that toString gives counts as a stage. removeStage and
        // retireStage rebuild the folder name from the id, so with any other spelling they would
        // look for a different folder.
        if (!uuid || uuid->toString() != name)
            continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (!isOwnerOnly(st, S_IFDIR))
            continue;
        stages.emplace_back(*uuid, m_root + "/" + name);
    }
    ::closedir(dir);
    return stages;
}

// A root that cannot be opened gives an empty list here, whereas listStages throws.
std::vector<std::string> FileVault::listRetiredStages() const {
    std::vector<std::string> retired;
    DIR* dir = ::opendir(m_root.c_str());
    if (dir == nullptr)
        return retired;
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        struct stat st {};
        if (name.rfind(kRetiredPrefix, 0) == 0 &&
            ::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && isOwnerOnly(st, S_IFDIR))
            retired.push_back(m_root + "/" + name);
    }
    ::closedir(dir);
    return retired;
}

// Gives what is left of the byte limit, or throws stagingFull once the sum passes it. With a limit
// of 100 MiB and stages of 60 and 30 MiB, 10 MiB are left; a retired folder of 20 MiB then makes
// it throw. A live stage that cannot be walked is an error, because its size would be unknown.
std::int64_t FileVault::remainingBudget() const {
    std::int64_t remaining = m_byteLimit;
    for (const auto& [id, path] : listStages()) {
        UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        bool walkFailed = !fd.valid();
        if (fd.valid())
            addUpFolder(fd.get(), remaining, walkFailed, false);
        if (walkFailed)
            throw FileVaultException(FileVaultError::stagingUnavailable);
    }
    // Retired folders still hold their bytes until the collector has deleted them.
    for (const auto& path : listRetiredStages()) {
        UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        bool walkFailed = false;
        if (fd.valid())
            addUpFolder(fd.get(), remaining, walkFailed, true);
    }
    return remaining;
}

namespace {
// Opens root and checks both root and root/STAGE are owner-only folders; -1 when not.
UniqueFd openCheckedRoot(const std::string& root, const std::string& stage) {
    struct stat st {};
    if (::lstat(root.c_str(), &st) != 0 || !isOwnerOnly(st, S_IFDIR))
        return UniqueFd();
    UniqueFd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid())
        return fd;
    // The path could have been pointed elsewhere between lstat and open. Matching inode and device
    // numbers prove that the folder opened is the one checked. Callers then reach the stage
    // through this descriptor and not through the path.
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0 || opened.st_ino != st.st_ino || opened.st_dev != st.st_dev)
        return UniqueFd();
    if (::fstatat(fd.get(), stage.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !isOwnerOnly(st, S_IFDIR))
        return UniqueFd();
    return fd;
}
} // namespace

void FileVault::keepReleasable(const std::shared_ptr<ShelfFileSnapshot>& snapshot) const {
    if (!snapshot)
        return;
    std::lock_guard lock(m_releasable->mutex);
    auto& copies = m_releasable->copies;
    // Copies released meanwhile have taken their folders with them.
    std::erase_if(copies, [](const ReleasableCopy& copy) { return copy.gone(); });
    copies.push_back(ReleasableCopy{snapshot->id(), snapshot, false});
}

// Drops an earlier entry for the same id first, so keeping a stage again moves it to the back of
// the queue, where it is released last.
void FileVault::keepReleasableStage(const Uuid& id) const {
    std::lock_guard lock(m_releasable->mutex);
    auto& copies = m_releasable->copies;
    std::erase_if(copies, [&](const ReleasableCopy& copy) { return copy.gone() || copy.id == id; });
    copies.push_back(ReleasableCopy{id, {}, true});
}

void FileVault::setRoomListener(std::function<void()> listener) const {
    std::lock_guard lock(m_releasable->mutex);
    m_releasable->roomListener = std::move(listener);
}

// Only the latest refusal is remembered; its need replaces the one before.
void FileVault::noteRefusedForRoom(std::int64_t need) const {
    std::lock_guard lock(m_releasable->mutex);
    m_releasable->refusedForRoom = true;
    m_releasable->refusedNeed = need;
}

void FileVault::noteStagingSucceeded(std::int64_t largest) const {
    // A copy as large as the refused one was made: whoever was refused has had their room.
    std::lock_guard lock(m_releasable->mutex);
    if (m_releasable->refusedForRoom && largest >= m_releasable->refusedNeed)
        m_releasable->refusedForRoom = false;
}

// The mutex is not held while the folders are walked, which can take long. If the folder count or
// the space still falls short, the refusal stays noted and a later call tries again.
void FileVault::noteRoomFreed() const noexcept {
    std::int64_t need = 0;
    {
        std::lock_guard lock(m_releasable->mutex);
        if (!m_releasable->refusedForRoom)
            return;
        need = m_releasable->refusedNeed;
    }
    try {
        if (listStages().size() + listRetiredStages().size() >= static_cast<std::size_t>(kMaxStageFolders))
            return;
        if (remainingBudget() < need)
            return;
    } catch (...) {
        return; // still over the budget, or the folder cannot be walked
    }
    std::function<void()> listener;
    {
        std::lock_guard lock(m_releasable->mutex);
        // Another thread may have dealt with the refusal during the walk. Clearing the flag under
        // the same lock means that one refusal leads to at most one call.
        if (!m_releasable->refusedForRoom)
            return;
        m_releasable->refusedForRoom = false;
        listener = m_releasable->roomListener;
    }
    // Called after the mutex is released, so the listener may itself call methods that lock it.
    // This function is noexcept, so an exception from the listener would end the program.
    if (listener)
        listener();
}

// Takes entries from the front, the oldest, until one can be released, and gives the bytes it
// held, or nothing once the queue is empty. The caller must hold the root lock.
std::optional<std::int64_t> FileVault::releaseOldestKept() const {
    for (;;) {
        ReleasableCopy oldest;
        {
            std::lock_guard lock(m_releasable->mutex);
            if (m_releasable->copies.empty())
                return std::nullopt;
            oldest = std::move(m_releasable->copies.front());
            m_releasable->copies.pop_front();
        }
        if (oldest.gone())
            continue;
        const std::string name = oldest.id.toString();
        UniqueFd rootFd = openCheckedRoot(m_root, name);
        if (!rootFd.valid())
            continue;
        // Starting from the largest value turns addUpFolder's countdown into a sum: a folder of
        // 8192 bytes leaves INT64_MAX - 8192, so 8192 is returned. If the walk throws midway, only
        // the part counted so far is credited.
        std::int64_t held = INT64_MAX;
        UniqueFd stageFd(::openat(rootFd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        // A stage folder kept on its own that went meanwhile (its hour was over) frees nothing.
        if (oldest.folderOnly && !stageFd.valid())
            continue;
        if (stageFd.valid()) {
            bool walkFailed = false;
            try {
                addUpFolder(stageFd.get(), held, walkFailed, false);
            } catch (...) {
            }
        }
        removeStage(oldest.id);
        return INT64_MAX - held;
    }
}

// With a budget of 10, a need of 25 and kept copies of 8 and 12, the budget grows to 18 and then
// to 30, and the call succeeds. It takes the root lock for each release, whereas createStageFolder
// already runs under it.
bool FileVault::releaseKeptFor(std::int64_t needed, std::int64_t& budget) const {
    while (needed > budget) {
        const std::optional<std::int64_t> freed = withRootLock([&] { return releaseOldestKept(); });
        if (!freed)
            return false;
        budget += *freed;
    }
    return true;
}

std::int64_t FileVault::createStageFolder(const Uuid& id) const {
    // Retired folders waiting for deletion count as stage folders until they are gone. Copies
    // kept only in case make room for a new one, the oldest first.
    while (listStages().size() + listRetiredStages().size() >= static_cast<std::size_t>(kMaxStageFolders)) {
        if (!releaseOldestKept())
            throw stagingFoldersInUse();
    }
    std::int64_t budget = 0;
    // remainingBudget throws when the stages already exceed the limit. Each such refusal gives up
    // one kept copy and counts again; with none left, the stagingFull error goes on to the caller.
    for (;;) {
        try {
            budget = remainingBudget();
            break;
        } catch (const FileVaultException& error) {
            if (error.code() != FileVaultError::stagingFull || !releaseOldestKept())
                throw;
        }
    }
    std::string path = m_root + "/" + id.toString();
    if (::mkdir(path.c_str(), 0700) != 0) {
        if (errno == EEXIST)
            throw FileVaultException(FileVaultError::stagingUnavailable);
        throw errnoVaultError(errno);
    }
    return budget;
}


void FileVault::removeStage(const Uuid& id) const noexcept {
    try {
        std::string name = id.toString();
        UniqueFd rootFd = openCheckedRoot(m_root, name);
        if (rootFd.valid())
            removeTreeAt(rootFd.get(), name.c_str());
    } catch (...) {
    }
}

void FileVault::removeStages(const UuidSet& keeping) const {
    for (const auto& [id, path] : listStages())
        if (!keeping.contains(id))
            removeStage(id);
}

// A rename is quick however large the folder is, so the id disappears from listStages at once and
// collectRetiredStages does the slow deletion. If the rename fails, the stage is deleted on the
// spot.
void FileVault::retireStage(const Uuid& id) const noexcept {
    try {
        std::string name = id.toString();
        UniqueFd rootFd = openCheckedRoot(m_root, name);
        if (!rootFd.valid())
            return;
        std::string retired = std::string(kRetiredPrefix) + Uuid::random().toString();
        if (::renameat2(rootFd.get(), name.c_str(), rootFd.get(), retired.c_str(), RENAME_NOREPLACE) != 0)
            removeTreeAt(rootFd.get(), name.c_str());
    } catch (...) {
    }
}

void FileVault::retireStages(const UuidSet& keeping) const {
    for (const auto& [id, path] : listStages())
        if (!keeping.contains(id))
            retireStage(id);
}

void FileVault::collectRetiredStages(const std::atomic<bool>* stop) const noexcept {
    try {
        struct stat st {};
        if (::lstat(m_root.c_str(), &st) != 0 || !isOwnerOnly(st, S_IFDIR))
            return;
        UniqueFd rootFd(::open(m_root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!rootFd.valid())
            return;
        // The names are gathered before anything is deleted, so the directory does not change
        // while it is being read.
        std::vector<std::string> retired;
        if (DIR* dir = ::fdopendir(::dup(rootFd.get()))) {
            while (dirent* entry = ::readdir(dir)) {
                std::string name = entry->d_name;
                if (name.rfind(kRetiredPrefix, 0) == 0)
                    retired.push_back(name);
            }
            ::closedir(dir);
        }
        for (const auto& name : retired) {
            // A stop seen here returns without announcing room; the folders that remain keep their
            // prefix and are found by the next collection.
            if (stop && stop->load())
                return;
            removeTreeAt(rootFd.get(), name.c_str(), stop);
        }
        if (!retired.empty())
            noteRoomFreed();
    } catch (...) {
    }
}

// ---- Copies ----

struct stat FileVault::copyFile(int sourceFd, const struct stat& sourceStatus, const std::string& destination,
                                mode_t mode, const std::stop_token& token) const {
    checkCancelled(token);
    std::string folder = parentPath(destination);
    std::string name = lastPathComponent(destination);
    UniqueFd dirFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dirFd.valid())
        throw errnoVaultError(errno);
    // O_EXCL makes an existing name an error, so nothing is overwritten. The copy stays 0600 while
    // it is filled, and the requested mode comes last.
    UniqueFd copy(::openat(dirFd.get(), name.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CREAT | O_EXCL | O_CLOEXEC,
                           0600));
    if (!copy.valid())
        throw errnoVaultError(errno);
    bool cloned = false;
    // A clone is tried only for a source without file flags. If it is not tried or fails, the
    // bytes are copied.
    if (m_system->fileFlags(sourceFd) == 0)
        cloned = m_system->cloneFile(sourceFd, copy.get()) == 0;
    if (!cloned)
        byteCopy(sourceFd, copy.get(), static_cast<std::int64_t>(sourceStatus.st_size), token);
    // Setting user attributes needs write permission on the file, so they go in before the final
    // mode can take that away.
    copyUserAttributes(sourceFd, copy.get());
    checkCancelled(token);
    setFinalMode(copy.get(), mode);
    struct stat copied {};
    if (::fstat(copy.get(), &copied) != 0)
        throw FileVaultException(FileVaultError::stagingUnavailable);
    if (copied.st_size != sourceStatus.st_size)
        throw FileVaultException(FileVaultError::changedDuringCopy);
    return copied;
}

std::uint16_t FileVault::copyWithBudget(int sourceFd, const struct stat& sourceStatus, const std::string& destination,
                                        std::int64_t& budget, bool exporting, const std::stop_token& token) const {
    // Room is made from the source's size before copying and checked again with the copy's real
    // size, as the two may occupy different numbers of blocks. Only the second figure is
    // subtracted from the budget.
    std::int64_t needed = chargedBytes(sourceStatus);
    if (needed < 0 || !releaseKeptFor(needed, budget))
        throw FileVaultException(FileVaultError::stagingFull);
    std::uint16_t mode = exportModeOf(sourceStatus.st_mode);
    struct stat copied = copyFile(sourceFd, sourceStatus, destination, exporting ? mode : 0600, token);
    struct stat after {};
    if (::fstat(sourceFd, &after) != 0)
        throw FileVaultException(FileVaultError::unavailable);
    // A write that leaves the size alone still moves the times. ctime is compared as well because
    // mtime can be set back by hand, which itself updates ctime.
    if (after.st_size != sourceStatus.st_size || after.st_mtim.tv_sec != sourceStatus.st_mtim.tv_sec ||
        after.st_mtim.tv_nsec != sourceStatus.st_mtim.tv_nsec || after.st_ctim.tv_sec != sourceStatus.st_ctim.tv_sec ||
        after.st_ctim.tv_nsec != sourceStatus.st_ctim.tv_nsec)
        throw FileVaultException(FileVaultError::changedDuringCopy);
    std::int64_t used = chargedBytes(copied);
    if (used < 0 || !releaseKeptFor(used, budget))
        throw FileVaultException(FileVaultError::stagingFull);
    budget -= used;
    return mode;
}

StagedBatch FileVault::runStaging(const ShareAttempt& attempt, const std::vector<QUrl>* sources, bool exporting,
                                  const std::stop_token& token) const {
    // What the file being staged takes (none before the first): a refusal for room is waited out
    // until that much fits again.
    std::int64_t need = 0;
    std::int64_t largest = 0;
    try {
        StagedBatch batch = stageFiles(attempt, sources, exporting, token, need, largest);
        noteStagingSucceeded(largest);
        return batch;
    } catch (const FileVaultException& error) {
        // `need` is passed by reference, so it still holds the size of the file that did not fit
        // after the exception has left stageFiles.
        if (error.code() == FileVaultError::stagingFull)
            noteRefusedForRoom(need);
        throw;
    }
}

StagedBatch FileVault::stageFiles(const ShareAttempt& attempt, const std::vector<QUrl>* sources, bool exporting,
                                  const std::stop_token& token, std::int64_t& need, std::int64_t& largest) const {
    const std::string stageName = attempt.id.toString();
    // Stays outside the try block: if a folder with this id already exists, the call throws and
    // the cleanup below must not remove that other stage.
    std::int64_t budget = withRootLock([&] { return createStageFolder(attempt.id); });
    StagedBatch batch;
    batch.attemptID = attempt.id;
    try {
        for (std::size_t i = 0; i < attempt.files.size(); ++i) {
            const SessionFile& file = attempt.files[i];
            checkCancelled(token);
            ResolvedSource source;
            if (sources != nullptr) {
                // Given sources match the attempt's files by position. With two files and one URL,
                // the second file throws and the whole stage is removed, the first copy included.
                if (i >= sources->size())
                    throw FileVaultException(FileVaultError::unavailable);
                source = {(*sources)[i], false};
            } else {
                source = resolveSource(file);
            }
            AccessBracket access(*m_system, source.url);
            // Each file gets its own folder named by its id, so two files with the same name do
            // not collide. A repeated id makes mkdir fail.
            std::string fileFolder = m_root + "/" + stageName + "/" + file.id.toString();
            if (::mkdir(fileFolder.c_str(), 0700) != 0)
                throw errnoVaultError(errno);
            std::string sourcePath = pathOfUrl(source.url);
            std::string name = lastPathComponent(sourcePath);
            if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
                throw FileVaultException(FileVaultError::unsupportedFile);
            std::string destination = fileFolder + "/" + name;
            std::uint16_t mode = withOpenedSource(source.url, file, [&](int fd, const struct stat& st) {
                need = std::max<std::int64_t>(chargedBytes(st), 0);
                std::uint16_t copied = copyWithBudget(fd, st, destination, budget, exporting, token);
                largest = std::max(largest, need);
                return copied;
            });
            // URLs and modes are appended together, once per file, so both lists keep the order of
            // the attempt's files.
            batch.urls.push_back(fileUrlFromPath(destination));
            batch.exportModes.push_back(mode);
            if (source.stale) {
                std::optional<FileBookmark> renewed = m_system->makeBookmark(sourcePath, true);
                if (!renewed) {
                    renewed = m_system->makeBookmark(sourcePath, false);
                    // An unscoped bookmark is accepted as a replacement only if the old one was
                    // not scoped; otherwise staging fails, so that the file does not quietly lose
                    // its scoped access.
                    if (!renewed || (file.bookmark && file.bookmark->scoped))
                        throw FileVaultException(FileVaultError::unavailable);
                }
                batch.refreshedBookmarks[file.id] = *renewed;
            }
        }
        checkCancelled(token);
    } catch (...) {
        // An error during cleanup is swallowed so that the rethrow below passes on the one that
        // stopped the staging.
        try {
            withRootLock([&] { removeStage(attempt.id); });
        } catch (...) {
        }
        throw;
    }
    return batch;
}

StagedBatch FileVault::stage(const ShareAttempt& attempt, std::stop_token token) const {
    checkCancelled(token);
    return withCopyLock(token, [&] { return runStaging(attempt, nullptr, false, token); });
}

StagedBatch FileVault::stage(const DroppedSharePreparation& preparation, std::stop_token token) const {
    checkCancelled(token);
    static const std::vector<QUrl> none;
    // Without a selection this is an empty list, not a null pointer, so the first file fails as
    // unavailable and does not fall back to resolveSource.
    const std::vector<QUrl>& sources = preparation.selection ? preparation.selection->urls() : none;
    return withCopyLock(token, [&] { return runStaging(preparation.attempt, &sources, false, token); });
}

// Stages a one-file attempt under a fresh random id, so front() is that file's copy. With
// `exporting` the copy itself gets the export mode; otherwise it stays 0600 and the mode is only
// remembered for exportTo.
std::shared_ptr<ShelfFileSnapshot> FileVault::makeSnapshot(const SessionFile& file, bool exporting,
                                                           std::stop_token token) const {
    ShareAttempt attempt;
    attempt.id = Uuid::random();
    attempt.files = {file};
    checkCancelled(token);
    StagedBatch batch = withCopyLock(token, [&] { return runStaging(attempt, nullptr, exporting, token); });
    return std::make_shared<ShelfFileSnapshot>(batch.urls.front(), attempt.id, *this, batch.exportModes.front());
}

std::shared_ptr<ShelfFileSnapshot> FileVault::snapshot(const SessionFile& file, std::stop_token token) const {
    return makeSnapshot(file, false, std::move(token));
}

std::shared_ptr<ShelfFileSnapshot> FileVault::exportSnapshot(const SessionFile& file, std::stop_token token) const {
    return makeSnapshot(file, true, std::move(token));
}

// ---- Snapshots ----

ShelfFileSnapshot::ShelfFileSnapshot(QUrl url, Uuid id, FileVault vault, std::uint16_t exportMode)
    : m_url(std::move(url)), m_id(id), m_vault(std::move(vault)), m_exportMode(exportMode) {}

// The stage is removed under the root lock, but noteRoomFreed runs after it is released, so
// neither its walk nor the listener holds up other users of the root.
ShelfFileSnapshot::~ShelfFileSnapshot() {
    try {
        m_vault.withRootLock([&] { m_vault.removeStage(m_id); });
    } catch (...) {
    }
    m_vault.noteRoomFreed();
}

// Builds the complete copy in a temporary folder and then moves it into place, so a cancelled or
// failed copy leaves no partial file under the target name. The temporary folder is removed on
// both paths.
void ShelfFileSnapshot::exportTo(const QUrl& destination, std::stop_token token) const {
    checkCancelled(token);
    std::string target = pathOfUrl(destination);
    std::string folder = parentPath(target);
    std::string name = lastPathComponent(target);
    if (folder.empty() || name.empty())
        throw PosixError(EINVAL);
    const std::string tempFolder = makeReplacementFolder(target, "brevold-export");
    const std::string temp = tempFolder + "/export";
    try {
        UniqueFd source(::open(pathOfUrl(m_url).c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (!source.valid() || ::fstat(source.get(), &st) != 0 || !S_ISREG(st.st_mode))
            throw FileVaultException(FileVaultError::unavailable);
        m_vault.copyFile(source.get(), st, temp, m_exportMode, token);
        source.reset();
        checkCancelled(token);
        moveWithoutReplacing(temp, target);
    } catch (...) {
        removeTree(tempFolder);
        throw;
    }
    removeTree(tempFolder);
}

} // namespace brevold
