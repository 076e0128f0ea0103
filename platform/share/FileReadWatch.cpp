/*
 * Follows groups of files through one inotify instance and reports a group's key once all its
 * files have been read. Adding a group stores each kernel watch in m_files and the group's list in
 * m_groups; draining feeds queued events to the per-file counters and retires files until the
 * group's unread count reaches zero. Both maps are guarded by m_mutex, and the methods ending in
 * Locked expect the caller to hold it.
 */
#include "platform/share/FileReadWatch.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace brevold {

namespace {
constexpr std::uint32_t kFileEvents =
    IN_OPEN | IN_ACCESS | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE | IN_DELETE_SELF | IN_MOVE_SELF;
} // namespace

std::shared_ptr<FileReadWatch> FileReadWatch::create() {
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0)
        return nullptr;
    return std::shared_ptr<FileReadWatch>(new FileReadWatch(fd));
}

FileReadWatch::~FileReadWatch() { ::close(m_fd); }

bool FileReadWatch::watch(const std::string& key, const std::vector<std::string>& paths) {
    std::lock_guard lock(m_mutex);
    // The earlier group goes first, so it is gone even when the new paths are empty or cannot be
    // watched.
    dropGroupLocked(key);
    if (paths.empty())
        return false;
    Group group;
    std::vector<std::pair<int, FileState>> added;
    for (const auto& path : paths) {
        struct stat st {};
        // The watch is on the file itself, never through a link.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            break;
        const int wd = ::inotify_add_watch(m_fd, path.c_str(), kFileEvents | IN_DONT_FOLLOW);
        // inotify returns the same descriptor for the same inode, so one already in m_files
        // belongs to another group and the new group is refused.
        if (wd < 0 || m_files.contains(wd))
            break;
        FileState state;
        state.key = key;
        state.empty = st.st_size == 0;
        added.emplace_back(wd, state);
        group.watches.push_back(wd);
    }
    if (added.size() != paths.size()) {
        for (const auto& [wd, state] : added)
            ::inotify_rm_watch(m_fd, wd);
        return false;
    }
    // Held across the adds: the events of a new watch are read only once it is known here.
    for (auto& [wd, state] : added)
        m_files.emplace(wd, std::move(state));
    group.unread = added.size();
    m_groups.emplace(key, std::move(group));
    return true;
}

void FileReadWatch::forget(const std::string& key) {
    std::lock_guard lock(m_mutex);
    dropGroupLocked(key);
}

std::size_t FileReadWatch::watchedGroups() const {
    std::lock_guard lock(m_mutex);
    return m_groups.size();
}

void FileReadWatch::dropGroupLocked(const std::string& key) {
    auto group = m_groups.find(key);
    if (group == m_groups.end())
        return;
    // Files already read have left m_files and lost their watch, so their descriptors are skipped.
    for (int wd : group->second.watches) {
        if (m_files.erase(wd) > 0)
            ::inotify_rm_watch(m_fd, wd);
    }
    m_groups.erase(group);
}

void FileReadWatch::fileEventLocked(int wd, std::uint32_t mask, std::vector<std::string>& done) {
    auto file = m_files.find(wd);
    if (file == m_files.end())
        return; // a watch already finished or dropped
    FileState& state = file->second;
    if (mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
        // The copy went (or moved where it is no longer the one handed over) before it was read.
        dropGroupLocked(std::string(state.key));
        return;
    }
    if (mask & IN_OPEN)
        ++state.opens;
    if (mask & IN_ACCESS)
        state.accessed = true;
    if (mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE))
        ++state.closes;
    // With two overlapping readers, opens is 2 and closes 1 after the first finishes, so the file
    // still waits for the second.
    if (!state.read())
        return;
    // Copied because erasing the entry destroys the state that holds the key.
    const std::string key = state.key;
    m_files.erase(file);
    ::inotify_rm_watch(m_fd, wd);
    auto group = m_groups.find(key);
    if (group == m_groups.end())
        return;
    if (--group->second.unread == 0) {
        m_groups.erase(group);
        done.push_back(key);
    }
}

std::vector<std::string> FileReadWatch::drain() {
    std::vector<std::string> done;
    alignas(struct inotify_event) char buffer[16384];
    for (;;) {
        // The descriptor is non-blocking, so an empty queue makes read fail and ends the loop. The
        // lock is taken only after the read; events that arrive while a group is being added wait
        // for it there.
        const ssize_t length = ::read(m_fd, buffer, sizeof buffer);
        if (length < 0 && errno == EINTR)
            continue;
        if (length <= 0)
            break;
        std::lock_guard lock(m_mutex);
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(struct inotify_event)) <= length;) {
            struct inotify_event event;
            std::memcpy(&event, buffer + at, sizeof event);
            // event.len counts the name bytes that may follow the fixed part, so both are skipped
            // to reach the next event.
            at += static_cast<ssize_t>(sizeof(struct inotify_event) + event.len);
            if (event.mask & IN_Q_OVERFLOW) {
                // Opens and closes were lost: no group can be judged any more.
                while (!m_groups.empty())
                    dropGroupLocked(std::string(m_groups.begin()->first));
                continue;
            }
            fileEventLocked(event.wd, event.mask, done);
        }
    }
    return done;
}

} // namespace brevold
