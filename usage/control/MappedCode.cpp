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
#include <string>
#include <tuple>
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
bool isRootsFile(int file) {
    struct stat st {};
    return ::fstat(file, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0 && (st.st_mode & 022) == 0;
}

bool statusOf(int file, struct statx& st) {
    return ::statx(file, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_MNT_ID, &st) == 0 &&
           (st.stx_mask & (STATX_TYPE | STATX_INO)) == (STATX_TYPE | STATX_INO);
}

// Whether a file examined here lies on the device a mapping names. /proc/<pid>/maps gives the
// device of the file system; statx gives the same, except where one file system shows a device
// per part (btrfs, per subvolume): the file's mount then names the file system's.
bool onMappedDevice(const Mapping& mapping, const struct statx& st, const MountTable& mounts) {
    if (st.stx_dev_major == mapping.deviceMajor && st.stx_dev_minor == mapping.deviceMinor)
        return true;
    const MountEntry* mount = mounts.mountOf(st);
    return mount && mount->deviceMajor == mapping.deviceMajor && mount->deviceMinor == mapping.deviceMinor;
}

// "map_files/<start>-<end>", as the kernel names a mapping's entry (hexadecimal, no leading zeros).
std::string mapFilesEntry(const Mapping& mapping) {
    char text[2 * sizeof(std::uintptr_t) * 2 + 2] = {};
    char* at = std::to_chars(text, text + sizeof text, mapping.start, 16).ptr;
    *at++ = '-';
    at = std::to_chars(at, text + sizeof text, mapping.end, 16).ptr;
    return "map_files/" + std::string(text, at);
}

// Judges an open file (`file`, examined as `st`) as the object of `mapping`: the same device and
// inode, the same object as the mapping itself where the kernel lets this process open it, and a
// mount of this process's whose owners the kernel keeps.
MappedObject examined(UniqueFd file, const struct statx& st, const Mapping& mapping, int processFolder,
                      const MountTable& mounts) {
    MappedObject object;
    if (!S_ISREG(st.stx_mode))
        return object;
    if (st.stx_ino != mapping.inode || !onMappedDevice(mapping, st, mounts)) {
        object.fault = MappedObjectFault::otherObject;
        return object;
    }
    if (processFolder >= 0) {
        // Opening a mapping's own file takes a capability an ordinary agent lacks (EPERM); then
        // the device and inode alone tie the name to the mapping. Anything else that keeps the
        // entry from opening (the mapping is gone) leaves nothing to compare.
        const std::string entry = mapFilesEntry(mapping);
        UniqueFd mapped(::openat(processFolder, entry.c_str(), O_PATH | O_CLOEXEC));
        const int error = errno;
        if (mapped.get() < 0 && error != EPERM && error != EACCES)
            return object;
        struct statx own {};
        if (mapped.get() >= 0) {
            if (!statusOf(mapped.get(), own))
                return object;
            if (own.stx_dev_major != st.stx_dev_major || own.stx_dev_minor != st.stx_dev_minor || own.stx_ino != st.stx_ino ||
                (own.stx_mask & STATX_MNT_ID) != (st.stx_mask & STATX_MNT_ID) ||
                ((own.stx_mask & STATX_MNT_ID) && own.stx_mnt_id != st.stx_mnt_id)) {
                object.fault = MappedObjectFault::otherObject;
                return object;
            }
        }
    }
    if (!mounts.kernelKeepsOwners(file.get(), st)) {
        object.fault = MappedObjectFault::untrustedMount;
        return object;
    }
    object.fault.reset();
    object.file = std::move(file);
    return object;
}

// A descriptor for reading of the object of an O_PATH descriptor: the same file, reached through
// the descriptor, never through a name.
UniqueFd reopenedForReading(int file) {
    UniqueFd reopened(::open(("/proc/self/fd/" + std::to_string(file)).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat held {}, opened {};
    if (reopened.get() < 0 || ::fstat(file, &held) != 0 || ::fstat(reopened.get(), &opened) != 0 ||
        held.st_dev != opened.st_dev || held.st_ino != opened.st_ino)
        return UniqueFd();
    return reopened;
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

MappedObject mappedObject(const Mapping& mapping, int processFolder, const MountTable& mounts) {
    if (mapping.path.empty() || mapping.path.front() != '/' || mapping.deleted || mapping.inode == 0)
        return MappedObject();
    // The name as it is here, its last part not followed: the kernel prints where the file itself
    // lay, never a link to it.
    UniqueFd named(::open(mapping.path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct statx st {};
    if (named.get() < 0 || !statusOf(named.get(), st))
        return MappedObject();
    return examined(std::move(named), st, mapping, processFolder, mounts);
}

MappedObject programObject(const Mapping& text, int processFolder, const MountTable& mounts, bool throughMapFiles) {
    if (processFolder < 0 || text.inode == 0)
        return MappedObject();
    UniqueFd program(::openat(processFolder, "exe", O_PATH | O_CLOEXEC));
    struct statx st {};
    if (program.get() < 0 || !statusOf(program.get(), st))
        return MappedObject();
    return examined(std::move(program), st, text, throughMapFiles ? processFolder : -1, mounts);
}

CodeRules CodeRules::standard() {
    return {{}, UsageControl::teamIdentifier(), UsageControl::appBundleIdentifier() + ".plugin.", std::nullopt, true};
}

MappedCodeJudgement judgeMappedCode(int processFolder, const CodeRules& rules) {
    MappedCodeJudgement judgement;
    const CodeRefusal unreadable{CodeRefusal::Reason::unreadable, {}};
    judgement.refusal = unreadable;
    std::string maps, stat;
    if (!readProcFile(processFolder, "maps", maps, kMapsLimit) || !readProcFile(processFolder, "stat", stat, kMapsLimit))
        return judgement;
    const auto mappings = parseMappings(maps);
    const auto start = startOfCode(stat);
    const auto program = readLink(processFolder, "exe");
    if (!mappings || !start || !program)
        return judgement;
    // The program's own file: the one mapped where its code starts, under the name the kernel
    // gives its executable.
    const Mapping* own = nullptr;
    for (const Mapping& mapping : *mappings)
        if (mapping.start <= *start && *start < mapping.end)
            own = &mapping;
    if (!own || own->inode == 0 || own->path + (own->deleted ? std::string(kDeletedSuffix) : std::string()) != *program)
        return judgement;

    std::optional<MountTable> currentMounts;
    if (!rules.mounts && !(currentMounts = MountTable::current()))
        return judgement;
    const MountTable& mounts = rules.mounts ? *rules.mounts : *currentMounts;
    const int mapFiles = rules.throughMapFiles ? processFolder : -1;

    // The program is the user's to place wherever the user likes, but not on a mount whose files
    // read as their maker says (a FUSE daemon can hand the kernel one program to execute and
    // every reader another), nor on one of another world's.
    MappedObject programFile = programObject(*own, processFolder, mounts, rules.throughMapFiles);
    if (programFile.fault) {
        judgement.refusal = *programFile.fault == MappedObjectFault::unopenable
                                ? unreadable
                                : CodeRefusal{CodeRefusal::Reason::foreign, own->path};
        return judgement;
    }

    std::map<std::string, bool> folders;
    // Whether a removed file lay where root alone writes, on the device it was mapped from.
    const auto rootsRemovedFile = [&](const Mapping& mapping) {
        if (!mapping.path.starts_with('/'))
            return false;
        const std::string folder = std::filesystem::path(mapping.path).parent_path().string();
        UniqueFd held(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct statx st {};
        if (held.get() < 0 || !statusOf(held.get(), st) || !onMappedDevice(mapping, st, mounts) ||
            !mounts.kernelKeepsOwners(held.get(), st))
            return false;
        if (rules.trustedFile)
            return rules.trustedFile(mapping.path);
        const auto [it, added] = folders.try_emplace(folder, false);
        if (added)
            it->second = isTrustedLibraryFolder(folder, mounts);
        return it->second;
    };
    // Whether the object a mapping maps is a file root alone can have written, under its name.
    const auto rootsFile = [&](const Mapping& mapping) {
        const MappedObject object = mappedObject(mapping, mapFiles, mounts);
        if (object.fault)
            return false;
        if (rules.trustedFile)
            return rules.trustedFile(mapping.path);
        if (!isRootsFile(object.file.get()))
            return false;
        const std::string folder = std::filesystem::path(mapping.path).parent_path().string();
        const auto [it, added] = folders.try_emplace(folder, false);
        if (added)
            it->second = isTrustedLibraryFolder(folder, mounts);
        return it->second;
    };
    // A file is mapped in several pieces; two files may be listed under one name.
    std::map<std::tuple<std::string, unsigned, unsigned, std::uint64_t>, bool> judged;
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
            judgement.refusal = CodeRefusal{CodeRefusal::Reason::foreign, mapping.path};
            return judgement;
        }
        if (mapping.deleted) {
            // Where root alone writes, only root (a system update) removed or replaced it. Memory
            // of a device no file system is mounted from (System V shared memory, "/SYSV..."; a
            // memory file of another name) was never a file of that name, whatever it is called.
            const bool replaced = mounts.holdsMountedFiles(mapping.deviceMajor, mapping.deviceMinor) && rootsRemovedFile(mapping);
            judgement.refusal = CodeRefusal{replaced ? CodeRefusal::Reason::replaced : CodeRefusal::Reason::foreign, mapping.path};
            return judgement;
        }
        const auto [it, added] =
            judged.try_emplace(std::tuple(mapping.path, mapping.deviceMajor, mapping.deviceMinor, mapping.inode), false);
        if (added)
            it->second = rootsFile(mapping);
        if (!it->second) {
            judgement.refusal = CodeRefusal{CodeRefusal::Reason::foreign, mapping.path};
            return judgement;
        }
    }
    judgement.program = reopenedForReading(programFile.file.get());
    if (judgement.program.get() < 0)
        return judgement;  // unreadable
    judgement.refusal.reset();
    return judgement;
}

std::optional<CodeRefusal> refusedMappedCode(int processFolder, const CodeRules& rules) {
    return judgeMappedCode(processFolder, rules).refusal;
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
