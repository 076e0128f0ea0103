/*
 * Turns the text of the mount table into a map from device number to file system type and source,
 * and answers lookups from that map. A lookup takes the lock, asks the change signal, reads the
 * table again if needed, and remembers devices that were not found. By default the text comes from
 * a newly opened descriptor at each reading, while the watch keeps a separate one open just to be
 * polled.
 */
#include "core/sessions/MountTable.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <memory>
#include <string_view>
#include <vector>

namespace brevold {

namespace {

// The fields are views into the given line and live no longer than its text. Runs of spaces give
// no empty fields: "a  b" yields "a" and "b".
std::vector<std::string_view> splitFields(std::string_view line) {
    std::vector<std::string_view> fields;
    while (!line.empty()) {
        auto space = line.find(' ');
        if (space != 0)
            fields.push_back(line.substr(0, space));
        if (space == std::string_view::npos)
            break;
        line.remove_prefix(space + 1);
    }
    return fields;
}

std::optional<dev_t> parseDevice(std::string_view text) {
    auto colon = text.find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    unsigned int majorNumber = 0;
    unsigned int minorNumber = 0;
    auto majorText = text.substr(0, colon);
    auto minorText = text.substr(colon + 1);
    auto [majorEnd, majorError] = std::from_chars(majorText.data(), majorText.data() + majorText.size(), majorNumber);
    auto [minorEnd, minorError] = std::from_chars(minorText.data(), minorText.data() + minorText.size(), minorNumber);
    // Both numbers must be used up to their last character, so "8:2" is accepted while "8:",
    // "8:2x" and "8:-2" are not.
    if (majorError != std::errc() || minorError != std::errc() || majorText.empty() || minorText.empty() ||
        majorEnd != majorText.data() + majorText.size() || minorEnd != minorText.data() + minorText.size())
        return std::nullopt;
    return makedev(majorNumber, minorNumber);
}

} // namespace

std::string readMountInfo() {
    std::string text;
    UniqueFd fd(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
    if (!fd.valid())
        return text;
    char buffer[16384];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

MountTableWatch::MountTableWatch() : m_fd(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC)) {}

bool MountTableWatch::changed() {
    if (!m_fd.valid())
        return true;
    // The zero timeout makes this a question that never waits. POLLERR and POLLNVAL are reported
    // without being requested, and either one counts as a change, which costs at most an extra
    // reading.
    pollfd watched{m_fd.get(), POLLPRI, 0};
    int ready = 0;
    do
        ready = ::poll(&watched, 1, 0);
    while (ready < 0 && errno == EINTR);
    if (ready < 0)
        return true;
    return (watched.revents & (POLLPRI | POLLERR | POLLNVAL)) != 0;
}

MountTable::MountTable(Source source, ChangeSignal changed)
    : m_source(source ? std::move(source) : Source(readMountInfo)) {
    if (changed) {
        m_changed = std::move(changed);
    } else {
        // std::function needs a copyable callable, and the watch holds a move-only descriptor, so
        // the lambda shares ownership of it.
        auto watch = std::make_shared<MountTableWatch>();
        m_changed = [watch] { return watch->changed(); };
    }
}

std::optional<MountTable::Entry> MountTable::entryOf(dev_t device) {
    // The lock is held while the signal and the source run, so neither may call back into this
    // table.
    std::lock_guard lock(m_mutex);
    // The signal is asked on every question, so a change it reports is never left pending.
    const bool fresh = m_changed() || !m_read;
    if (fresh)
        readLocked();
    auto found = m_entries.find(device);
    // A miss in a table that was not just read earns one more reading, and only for a device not
    // yet noted as unlisted. Asking twice for an unknown device with no change between therefore
    // reads again the first time and answers from m_unlisted the second time.
    if (found == m_entries.end() && !fresh && !m_unlisted.contains(device)) {
        readLocked();
        found = m_entries.find(device);
    }
    if (found == m_entries.end()) {
        // Noted after any reading above, since readLocked empties this set.
        m_unlisted.insert(device);
        return std::nullopt;
    }
    return found->second;
}

// Each line: "id parent major:minor root point options [optional fields...] - type source
// super-options". The first entry of a device is kept, as the first mount is its own.
void MountTable::readLocked() {
    // The lines and fields below are views into this string, so it must stay alive through the
    // loop.
    const std::string table = m_source();
    m_entries.clear();
    m_unlisted.clear();
    std::string_view rest(table);
    while (!rest.empty()) {
        auto newline = rest.find('\n');
        std::string_view line = rest.substr(0, newline);
        rest.remove_prefix(newline == std::string_view::npos ? rest.size() : newline + 1);
        auto fields = splitFields(line);
        // Three fields are needed both for fields[2] and for the search that starts behind it.
        if (fields.size() < 3)
            continue;
        auto device = parseDevice(fields[2]);
        // The number of optional fields varies, so type and source are found from the lone "-". In
        // "25 1 8:2 / / rw shared:1 - ext4 /dev/sda2 rw" they are ext4 and /dev/sda2. The distance
        // of at least 3 covers the dash and these two.
        auto dash = std::find(fields.begin() + 3, fields.end(), std::string_view("-"));
        if (!device || dash == fields.end() || std::distance(dash, fields.end()) < 3)
            continue;
        m_entries.try_emplace(*device, Entry{std::string(*(dash + 1)), std::string(*(dash + 2))});
    }
    m_read = true;
}

} // namespace brevold
