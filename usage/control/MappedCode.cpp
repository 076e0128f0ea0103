#include "usage/control/MappedCode.h"

#include "platform/codesign/CodeSignature.h"
#include "platform/codesign/SealedCopy.h"

#include "usage/control/AgentChannel.h"
#include "usage/control/LineTable.h"
#include "usage/control/UniqueFd.h"
#include "usage/control/UsageControl.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace brevold::UsageAgent {
namespace {

constexpr std::string_view kDeletedSuffix = " (deleted)";
constexpr std::string_view kMemoryFilePrefix = "/memfd:";
constexpr std::string_view kPluginCopyPrefix = "brevold-";
// A maps file of a large program runs to some hundred KiB.
constexpr std::size_t kMapsLimit = 16u << 20;

std::optional<std::string> readLink(int folder, const char* name) {
    char buffer[PATH_MAX + 64];
    const ssize_t n = ::readlinkat(folder, name, buffer, sizeof buffer);
    if (n <= 0 || n >= static_cast<ssize_t>(sizeof buffer))
        return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(n));
}

std::optional<Mapping> parseLine(std::string_view line) {
    Mapping mapping;
    const std::string_view range = nextField(line), permissions = nextField(line), offset = nextField(line), device = nextField(line),
                           inode = nextField(line);
    const auto dash = range.find('-');
    const auto colon = device.find(':');
    std::uint64_t ignored = 0;
    if (dash == std::string_view::npos || colon == std::string_view::npos || permissions.size() != 4 ||
        !wholeNumber(range.substr(0, dash), mapping.start, 16) || !wholeNumber(range.substr(dash + 1), mapping.end, 16) ||
        !wholeNumber(offset, ignored, 16) || !wholeNumber(device.substr(0, colon), mapping.deviceMajor, 16) ||
        !wholeNumber(device.substr(colon + 1), mapping.deviceMinor, 16) || !wholeNumber(inode, mapping.inode, 10))
        return std::nullopt;
    mapping.executable = permissions[2] == 'x';
    while (!line.empty() && line.front() == ' ')
        line.remove_prefix(1);
    if (line.ends_with(kDeletedSuffix)) {
        line.remove_suffix(kDeletedSuffix.size());
        mapping.deleted = true;
    }
    mapping.path = std::string(line);
    return mapping;
}

// The process's start of code (the "startcode" field of /proc/<pid>/stat), which the program's
// loading set and the process cannot move.
std::optional<std::uintptr_t> startOfCode(std::string_view stat) {
    const auto close = stat.rfind(')');
    if (close == std::string_view::npos)
        return std::nullopt;
    std::string_view rest = stat.substr(close + 1);
    // Fields from the state (the third) on; the start of code is the 26th.
    std::string_view value;
    for (int index = 3; index <= 26; ++index)
        value = nextField(rest);
    std::uintptr_t start = 0;
    if (!wholeNumber(value, start, 10) || start <= 1)  // 1 (or 0) stands in where it is not shown
        return std::nullopt;
    return start;
}

bool isAnonymous(const Mapping& mapping) {
    if (mapping.inode == 0 && (mapping.path.empty() || mapping.path.front() == '['))
        return true;
    // Shared anonymous memory is a memory file the kernel names after /dev/zero, never a file of
    // that name (which is a device).
    return mapping.deviceMajor == 0 && mapping.deleted && mapping.path == "/dev/zero";
}

// A regular file owned by root and writable by nobody else.
bool isRootsFile(const std::string& file) {
    struct stat st {};
    return ::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0 && (st.st_mode & 022) == 0;
}

// The process's open memory files, by device and inode: the entry of /proc/<pid>/fd of each.
struct OpenMemoryFile {
    dev_t device;
    ino_t inode;
    std::string entry;
};

std::vector<OpenMemoryFile> openMemoryFiles(int descriptors) {
    std::vector<OpenMemoryFile> files;
    const int listing = ::fcntl(descriptors, F_DUPFD_CLOEXEC, 0);
    DIR* folder = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (!folder) {
        if (listing >= 0)
            ::close(listing);
        return files;
    }
    while (const dirent* entry = ::readdir(folder)) {
        if (entry->d_name[0] == '.')
            continue;
        const auto target = readLink(descriptors, entry->d_name);
        struct stat st {};
        if (target && target->starts_with(kMemoryFilePrefix) && ::fstatat(descriptors, entry->d_name, &st, 0) == 0)
            files.push_back({st.st_dev, st.st_ino, entry->d_name});
    }
    ::closedir(folder);
    return files;
}

// Whether the memory file of a mapping is one of the app's plugin copies: the process holds it
// open (the plugin loader keeps each copy's descriptor), it is sealed, and it carries the plugin
// team's signature for the plugin its name gives.
bool isSealedPluginCopy(int descriptors, const std::vector<OpenMemoryFile>& open, const Mapping& mapping,
                        const CodeRules& rules) {
    const std::string name = mapping.path.substr(kMemoryFilePrefix.size());
    if (!name.starts_with(kPluginCopyPrefix) || name.size() == kPluginCopyPrefix.size())
        return false;
    const std::string target = mapping.path + std::string(kDeletedSuffix);
    for (const OpenMemoryFile& file : open) {
        if (file.inode != mapping.inode || ::major(file.device) != mapping.deviceMajor ||
            ::minor(file.device) != mapping.deviceMinor || readLink(descriptors, file.entry.c_str()) != target)
            continue;
        UniqueFd copy(::openat(descriptors, file.entry.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        struct stat opened {};
        if (copy.get() < 0 || ::fstat(copy.get(), &opened) != 0 || opened.st_ino != file.inode ||
            opened.st_dev != file.device || !codesign::isSealed(copy.get()))
            continue;
        const auto identity = codesign::verifiedIdentityCached(copy.get());
        if (identity && identity->team == rules.pluginTeam &&
            identity->identifier == rules.pluginIdentifierPrefix + name.substr(kPluginCopyPrefix.size()))
            return true;
    }
    return false;
}

} // namespace

bool readProcFile(int folder, const char* name, std::string& out, std::size_t limit) {
    UniqueFd fd(::openat(folder, name, O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return false;
    out.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        out.append(buffer, static_cast<std::size_t>(n));
        if (out.size() > limit)
            return false;
    }
}

std::optional<std::vector<Mapping>> parseMappings(std::string_view maps) {
    return parseEachLine(maps, parseLine);
}

CodeRules CodeRules::standard() {
    return {{}, UsageControl::teamIdentifier(), UsageControl::appBundleIdentifier() + ".plugin.", std::nullopt};
}

std::optional<CodeRefusal> refusedMappedCode(int processFolder, const CodeRules& rules) {
    const CodeRefusal unreadable{CodeRefusal::Reason::unreadable, {}};
    std::string maps, stat;
    if (!readProcFile(processFolder, "maps", maps, kMapsLimit) || !readProcFile(processFolder, "stat", stat, kMapsLimit))
        return unreadable;
    const auto mappings = parseMappings(maps);
    const auto start = startOfCode(stat);
    const auto program = readLink(processFolder, "exe");
    if (!mappings || !start || !program)
        return unreadable;
    // The program's own file: the one mapped where its code starts, under the name the kernel
    // gives its executable.
    const Mapping* own = nullptr;
    for (const Mapping& mapping : *mappings)
        if (mapping.start <= *start && *start < mapping.end)
            own = &mapping;
    if (!own || own->inode == 0 || own->path + (own->deleted ? std::string(kDeletedSuffix) : std::string()) != *program)
        return unreadable;

    std::optional<MountTable> currentMounts;
    if (!rules.mounts && !(currentMounts = MountTable::current()))
        return unreadable;
    const MountTable& mounts = rules.mounts ? *rules.mounts : *currentMounts;

    // Whether a file lies, or lay until it was removed, where root alone writes.
    std::map<std::string, bool> folders;
    const auto rootsFile = [&](const std::string& file, bool removed) {
        if (!file.starts_with('/'))
            return false;
        const std::string folder = std::filesystem::path(file).parent_path().string();
        if (!mounts.kernelKeepsOwners(removed ? folder : file))
            return false;
        if (rules.trustedFile)
            return rules.trustedFile(file);
        const auto [it, added] = folders.try_emplace(folder, false);
        if (added)
            it->second = isTrustedLibraryFolder(folder, mounts);
        return it->second && (removed || isRootsFile(file));
    };
    std::map<std::string, bool> judged;  // a file is mapped in several pieces
    std::optional<UniqueFd> descriptors;  // /proc/<pid>/fd, opened at the first memory file
    std::vector<OpenMemoryFile> openFiles;
    for (const Mapping& mapping : *mappings) {
        if (!mapping.executable || isAnonymous(mapping))
            continue;
        if (mapping.inode == own->inode && mapping.deviceMajor == own->deviceMajor &&
            mapping.deviceMinor == own->deviceMinor && mapping.path == own->path && mapping.deleted == own->deleted)
            continue;
        if (mapping.path.starts_with(kMemoryFilePrefix) && mapping.deleted) {
            if (!descriptors) {
                descriptors.emplace(::openat(processFolder, "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
                if (descriptors->get() >= 0)
                    openFiles = openMemoryFiles(descriptors->get());
            }
            if (descriptors->get() >= 0 && isSealedPluginCopy(descriptors->get(), openFiles, mapping, rules))
                continue;
            return CodeRefusal{CodeRefusal::Reason::foreign, mapping.path};
        }
        if (mapping.deleted) {
            // Where root alone writes, only root (a system update) removed or replaced it. Memory
            // of a device no file system is mounted from (System V shared memory, "/SYSV..."; a
            // memory file of another name) was never a file of that name, whatever it is called.
            const bool replaced = mounts.holdsMountedFiles(mapping.deviceMajor, mapping.deviceMinor) &&
                                  rootsFile(mapping.path, true);
            return CodeRefusal{replaced ? CodeRefusal::Reason::replaced : CodeRefusal::Reason::foreign, mapping.path};
        }
        const auto [it, added] = judged.try_emplace(mapping.path, false);
        if (added)
            it->second = rootsFile(mapping.path, false);
        if (!it->second)
            return CodeRefusal{CodeRefusal::Reason::foreign, mapping.path};
    }
    return std::nullopt;
}

std::optional<CodeRefusal> ownMappedCodeRefusal() {
    UniqueFd folder(::open("/proc/self", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0)
        return std::nullopt;
    auto refusal = refusedMappedCode(folder.get());
    if (refusal && refusal->reason == CodeRefusal::Reason::unreadable)
        return std::nullopt;
    return refusal;
}

} // namespace brevold::UsageAgent
