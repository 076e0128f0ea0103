#include "usage/control/MountTable.h"

#include "usage/control/AgentChannel.h"
#include "usage/control/LineTable.h"
#include "usage/control/MappedCode.h"
#include "usage/control/UniqueFd.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <fcntl.h>
#include <filesystem>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace brevold::UsageAgent {
namespace {

// A mountinfo of some thousand mounts runs to a few hundred KiB.
constexpr std::size_t kMountInfoLimit = 16u << 20;
// The block devices of the loop driver.
constexpr unsigned kLoopMajor = 7;

// The kernel writes a space, tab, line break or backslash in a name as "\" and three octal digits.
std::optional<std::string> unescaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out.push_back(text[i]);
            continue;
        }
        unsigned value = 0;
        for (std::size_t j = i + 1; j <= i + 3; ++j) {
            if (j >= text.size() || text[j] < '0' || text[j] > '7')
                return std::nullopt;
            value = value * 8 + static_cast<unsigned>(text[j] - '0');
        }
        if (value > 0xFF)
            return std::nullopt;
        out.push_back(static_cast<char>(value));
        i += 3;
    }
    return out;
}

std::optional<MountEntry> parseMountLine(std::string_view line) {
    MountEntry entry;
    const std::string_view id = nextField(line), parent = nextField(line), device = nextField(line), root = nextField(line),
                           mountPoint = nextField(line), options = nextField(line);
    const auto colon = device.find(':');
    if (colon == std::string_view::npos || root.empty() || mountPoint.empty() || options.empty() || !wholeNumber(id, entry.id, 10) ||
        !wholeNumber(parent, entry.parentId, 10) || !wholeNumber(device.substr(0, colon), entry.deviceMajor, 10) ||
        !wholeNumber(device.substr(colon + 1), entry.deviceMinor, 10))
        return std::nullopt;
    // Optional fields ("shared:1", "master:2", ...) up to a lone "-".
    for (;;) {
        const std::string_view optional = nextField(line);
        if (optional.empty())
            return std::nullopt;
        if (optional == "-")
            break;
    }
    const std::string_view type = nextField(line), source = nextField(line), superOptions = nextField(line);
    auto point = unescaped(mountPoint);
    auto typeName = unescaped(type);
    auto sourceName = unescaped(source);
    if (type.empty() || source.empty() || superOptions.empty() || !nextField(line).empty() || !point || !typeName || !sourceName)
        return std::nullopt;
    entry.mountPoint = std::move(*point);
    entry.type = std::move(*typeName);
    entry.source = std::move(*sourceName);
    entry.superOptions = std::string(superOptions);
    return entry;
}

bool isFuse(std::string_view type) { return type == "fuse" || type == "fuseblk" || type.starts_with("fuse."); }

bool namesAUser(std::string_view options) {
    while (!options.empty()) {
        const auto end = std::min(options.find(','), options.size());
        if (options.substr(0, end).starts_with("user_id="))
            return true;
        options.remove_prefix(std::min(end + 1, options.size()));
    }
    return false;
}

// "/dev/loop12" -> "loop12"; "" for any other name.
std::string loopName(std::string_view source) {
    constexpr std::string_view prefix = "/dev/loop";
    if (!source.starts_with(prefix) || source.size() == prefix.size())
        return {};
    for (char c : source.substr(prefix.size()))
        if (c < '0' || c > '9')
            return {};
    return std::string(source.substr(5));
}

bool isLoop(const MountEntry& entry) { return entry.deviceMajor == kLoopMajor || !loopName(entry.source).empty(); }

// The product's check of a loop device's image: its backing file, as sysfs names it, is root's
// alone (owned by root, writable by nobody else, in folders root alone holds, on a mount whose
// owners the kernel keeps).
bool loopImageIsRoots(const MountEntry& entry, const MountTable& table) {
    const std::string name = loopName(entry.source);
    const std::string sysfs = !name.empty() ? "/sys/block/" + name + "/loop/backing_file"
                                            : "/sys/dev/block/" + std::to_string(entry.deviceMajor) + ":" +
                                                  std::to_string(entry.deviceMinor) + "/loop/backing_file";
    UniqueFd folder(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::string file;
    if (folder.get() < 0 || !readProcFile(folder.get(), sysfs.c_str() + 1, file, 4 * PATH_MAX))
        return false;
    while (!file.empty() && file.back() == '\n')
        file.pop_back();
    if (file.empty() || file.front() != '/' || file.ends_with(" (deleted)"))
        return false;
    struct stat st {};
    return ::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0 && (st.st_mode & 022) == 0 &&
           table.kernelKeepsOwners(file) &&
           isTrustedLibraryFolder(std::filesystem::path(file).parent_path().string(), table);
}

} // namespace

std::optional<std::vector<MountEntry>> parseMountInfo(std::string_view text) {
    return parseEachLine(text, parseMountLine);
}

MountTable::MountTable(std::vector<MountEntry> entries, LoopImageCheck loopImage)
    : m_entries(std::move(entries)), m_loopImage(std::move(loopImage)) {}

std::optional<MountTable> MountTable::current() {
    UniqueFd folder(::open("/proc/self", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::string text;
    if (folder.get() < 0 || !readProcFile(folder.get(), "mountinfo", text, kMountInfoLimit))
        return std::nullopt;
    auto entries = parseMountInfo(text);
    if (!entries || entries->empty())
        return std::nullopt;
    return MountTable(std::move(*entries));
}

bool MountTable::kernelKeepsOwners(const MountEntry& entry) const {
    const auto [it, added] = m_judged.try_emplace(entry.id, false);
    if (!added)
        return it->second;  // judged, or being judged (an image that lies on its own mount)
    bool keeps = !isFuse(entry.type) && !namesAUser(entry.superOptions);
    if (keeps && isLoop(entry))
        keeps = m_loopImage ? m_loopImage(entry.source, *this) : loopImageIsRoots(entry, *this);
    m_judged[entry.id] = keeps;
    return keeps;
}

bool MountTable::kernelKeepsOwners(const std::string& path) const {
    // One open object for both questions, the final link itself where the path ends in one.
    UniqueFd file(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct statx st {};
    return file.get() >= 0 &&
           ::statx(file.get(), "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_MNT_ID, &st) == 0 &&
           kernelKeepsOwners(file.get(), st);
}

bool MountTable::kernelKeepsOwners(int file, const struct statx& status) const {
    struct statfs fs {};
    if (file < 0 || ::fstatfs(file, &fs) != 0 || fs.f_type == FUSE_SUPER_MAGIC)
        return false;
    if (status.stx_mask & STATX_MNT_ID) {
        const MountEntry* entry = mountOf(status);
        return entry && kernelKeepsOwners(*entry);
    }
    // Kernels before 5.8 name no mount: every mount of the device must keep owners.
    bool found = false;
    for (const MountEntry& entry : m_entries) {
        if (entry.deviceMajor != status.stx_dev_major || entry.deviceMinor != status.stx_dev_minor)
            continue;
        if (!kernelKeepsOwners(entry))
            return false;
        found = true;
    }
    return found;
}

const MountEntry* MountTable::mountOf(const struct statx& status) const {
    if (!(status.stx_mask & STATX_MNT_ID))
        return nullptr;
    for (const MountEntry& entry : m_entries)
        if (entry.id == status.stx_mnt_id)
            return &entry;
    return nullptr;
}

bool MountTable::holdsMountedFiles(unsigned major, unsigned minor) const {
    // Block devices hold files whether or not this namespace mounts them (the layers of an
    // overlay, say); numbers of major 0 are the kernel's own, and hold files only where mounted.
    if (major != 0)
        return true;
    return std::any_of(m_entries.begin(), m_entries.end(),
                       [&](const MountEntry& entry) { return entry.deviceMajor == major && entry.deviceMinor == minor; });
}

} // namespace brevold::UsageAgent
