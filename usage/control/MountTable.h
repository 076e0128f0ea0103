#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct statx;

// The mounts of this process's world, as the kernel lists them (/proc/self/mountinfo), and which
// of them show owners and modes the kernel keeps. On most file systems only root can make a file
// root's; on some, whoever made the mount chooses what every file's owner and mode read as: a
// FUSE file system answers with whatever its daemon says (fusermount3 mounts one for any user),
// and a disk image the user can write holds whatever owners the user wrote into it.
namespace brevold::UsageAgent {

// One line of /proc/<pid>/mountinfo.
struct MountEntry {
    std::uint64_t id = 0;        // the mount id, as statx names it (STATX_MNT_ID)
    std::uint64_t parentId = 0;
    unsigned deviceMajor = 0;    // the file system's device, as /proc/<pid>/maps names it
    unsigned deviceMinor = 0;
    std::string mountPoint;
    std::string type;            // "ext4", "fuse.sshfs", ...
    std::string source;          // "/dev/loop0", ...
    std::string superOptions;    // the file system's own options ("rw,user_id=1000,...")

    bool operator==(const MountEntry&) const = default;
};

// Every line of a mountinfo file (its "\040"-style escapes undone); none when a line does not read
// as the kernel writes them.
std::optional<std::vector<MountEntry>> parseMountInfo(std::string_view text);

class MountTable {
public:
    // Whether the disk image behind a loop device (its name, "/dev/loop3") is a file only root can
    // write. By default its backing file, as sysfs names it, must be a regular file owned by root,
    // writable by neither group nor others, in a folder that passes isTrustedLibraryFolder.
    using LoopImageCheck = std::function<bool(const std::string& device, const MountTable& table)>;

    explicit MountTable(std::vector<MountEntry> entries, LoopImageCheck loopImage = {});

    // The mounts of this process's mount namespace now; none when the list cannot be read.
    static std::optional<MountTable> current();

    // Whether the kernel keeps the owners and modes that the files of this mount show: false on
    // FUSE (fuse, fuseblk, fuse.*), on a mount a user made (the file system names its user with
    // "user_id="), and on a loop device whose image someone other than root can write.
    bool kernelKeepsOwners(const MountEntry& entry) const;

    // Whether the kernel keeps the owner and mode that `path` shows (a final symbolic link itself,
    // not where it leads): its mount, found by the mount id statx gives (device numbers are not
    // unique to a mount, as btrfs subvolumes show), keeps them, and statfs does not name FUSE.
    // False when the path or its mount cannot be found.
    bool kernelKeepsOwners(const std::string& path) const;

    // The same for an open file (an O_PATH descriptor will do) and what statx gave for it (with
    // STATX_MNT_ID asked): its mount must be one of this table's, so a file of a mount of another
    // namespace, or of one detached since, is refused whatever that mount is.
    bool kernelKeepsOwners(int file, const struct statx& status) const;

    // The mount of a file, by the mount id statx gave for it; none where that is no mount of this
    // table or the kernel named none.
    const MountEntry* mountOf(const struct statx& status) const;

    // Whether a device (as /proc/<pid>/maps names it) is one of a mounted file system. Shared
    // memory, memory files and anonymous files lie on devices the kernel mounts for itself only,
    // so a mapping of such a device is nobody's file.
    bool holdsMountedFiles(unsigned major, unsigned minor) const;

    const std::vector<MountEntry>& entries() const { return m_entries; }

private:
    std::vector<MountEntry> m_entries;
    LoopImageCheck m_loopImage;
    mutable std::map<std::uint64_t, bool> m_judged;  // by mount id
};

} // namespace brevold::UsageAgent
