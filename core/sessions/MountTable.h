#pragma once

#include "core/sessions/PosixFs.h"

#include <sys/types.h>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace brevold {

// The text of the process's "/proc/self/mountinfo"; empty when unreadable.
std::string readMountInfo();

// Tells whether the process's mount table changed. The kernel marks an open
// "/proc/self/mountinfo" with POLLPRI|POLLERR after each mount or unmount in the process's mount
// namespace, and a poll clears the mark; so one watch serves one reader.
class MountTableWatch {
public:
    MountTableWatch();
    // True when a mount or unmount happened since the watch was opened or last asked; always
    // true when the watch could not be opened, so the table is then read for every question.
    bool changed();

private:
    UniqueFd m_fd;
};

// The mount table parsed once and read again only when it may be stale: when its change signal
// fires, or when a device it does not list is asked for the first time since the last reading (a
// mount made just now). Safe from any thread.
class MountTable {
public:
    struct Entry {
        std::string type;
        std::string source;
    };
    // The table's text ("/proc/self/mountinfo" format).
    using Source = std::function<std::string()>;
    // True when the table may have changed since the last call.
    using ChangeSignal = std::function<bool()>;

    // Without a source the process's own table is read; without a change signal the kernel's
    // signal on "/proc/self/mountinfo" is watched.
    explicit MountTable(Source source = {}, ChangeSignal changed = {});

    // The entry of the file system on `device`, or none when the table does not list it.
    std::optional<Entry> entryOf(dev_t device);

private:
    void readLocked();

    Source m_source;
    ChangeSignal m_changed;
    std::mutex m_mutex;
    bool m_read = false;
    std::map<dev_t, Entry> m_entries;
    // Devices asked for and not found since the last reading.
    std::set<dev_t> m_unlisted;
};

} // namespace brevold
