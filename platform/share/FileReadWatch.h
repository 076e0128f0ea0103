#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace brevold {

// Tells, from the kernel's file events (inotify), when a group of files has been read by whoever
// reads them: every file opened, read from (an empty file needs no read) and closed again by every
// opener. The sharing daemon reads a sent copy in its own time after its client returned; this is
// how the tray knows that the copy is no longer wanted. A group whose files go away, or whose
// events were lost (the kernel's queue overflowed), is never reported. The kernel merges an event
// with the one queued just before it when both are the same, so two opens in a row count as one:
// a reader that opens a file twice before reading it may be taken for done at its first close.
//
// `watch` may be called on any thread (it touches the files' folder: call it on a worker);
// `drain` reads the queued events without blocking and is meant for the thread that polls
// `descriptor()` for reading.
class FileReadWatch {
public:
    // None when the kernel gives no inotify instance (too many open, for instance).
    static std::shared_ptr<FileReadWatch> create();
    ~FileReadWatch();
    FileReadWatch(const FileReadWatch&) = delete;
    FileReadWatch& operator=(const FileReadWatch&) = delete;

    // Starts watching `paths` as the group `key`, replacing an earlier group of that key. Only
    // opens made after this call count. False (and nothing watched) when a file cannot be watched.
    bool watch(const std::string& key, const std::vector<std::string>& paths);
    // Stops watching the group.
    void forget(const std::string& key);
    // The groups whose every file has been read and closed since the last call, in that order.
    std::vector<std::string> drain();
    // Readable when events are waiting.
    int descriptor() const { return m_fd; }
    // Groups still watched.
    std::size_t watchedGroups() const;

private:
    explicit FileReadWatch(int fd) : m_fd(fd) {}

    struct FileState {
        std::string key;
        long opens = 0;
        long closes = 0;
        bool accessed = false;
        bool empty = false;
        bool read() const { return opens > 0 && closes >= opens && (accessed || empty); }
    };
    struct Group {
        std::vector<int> watches;
        std::size_t unread = 0;
    };
    void dropGroupLocked(const std::string& key);
    void fileEventLocked(int wd, std::uint32_t mask, std::vector<std::string>& done);

    int m_fd;
    mutable std::mutex m_mutex;
    std::map<int, FileState> m_files;
    std::map<std::string, Group> m_groups;
};

} // namespace brevold
