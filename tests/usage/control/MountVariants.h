#pragma once

// This process's mounts as the kernel lists them, with the one a path lies on made into another
// kind of mount: the files stay real, only what the table says of their mount changes.
#include "usage/control/MountTable.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <functional>
#include <optional>
#include <string>

namespace brevold::usage_test {

// The mount id statx gives for `path` (a final link itself); none where the kernel names none.
inline std::optional<std::uint64_t> mountIdOf(const std::string& path) {
    struct statx st {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &st) != 0 || !(st.stx_mask & STATX_MNT_ID))
        return std::nullopt;
    return st.stx_mnt_id;
}

inline std::optional<UsageAgent::MountTable> mountsWith(const std::string& path,
                                                        const std::function<void(UsageAgent::MountEntry&)>& change,
                                                        UsageAgent::MountTable::LoopImageCheck loopImage = {}) {
    const auto current = UsageAgent::MountTable::current();
    const auto id = mountIdOf(path);
    if (!current || !id)
        return std::nullopt;
    auto entries = current->entries();
    bool found = false;
    for (UsageAgent::MountEntry& entry : entries)
        if (entry.id == *id) {
            change(entry);
            found = true;
        }
    if (!found)
        return std::nullopt;
    return UsageAgent::MountTable(std::move(entries), std::move(loopImage));
}

// The kinds of mount whose owners the kernel does not keep, as changes to a mount's entry.
struct MountKind {
    const char* name;
    std::function<void(UsageAgent::MountEntry&)> change;
    bool loopImageIsRoots = false;  // what the injected check says of a loop device's image
    bool keepsOwners = false;
};

inline std::vector<MountKind> mountKinds() {
    using UsageAgent::MountEntry;
    return {
        {"as the kernel lists it", [](MountEntry&) {}, false, true},
        {"FUSE of a daemon", [](MountEntry& e) { e.type = "fuse.attackfs"; }},
        {"FUSE", [](MountEntry& e) { e.type = "fuse"; }},
        {"FUSE of a block device", [](MountEntry& e) { e.type = "fuseblk"; }},
        {"made by a user", [](MountEntry& e) { e.superOptions += ",user_id=1000,group_id=1000"; }},
        {"a loop image of the user's", [](MountEntry& e) { e.source = "/dev/loop7"; }},
        {"a loop image of root's", [](MountEntry& e) { e.source = "/dev/loop7"; }, true, true},
        {"a loop device by its number", [](MountEntry& e) { e.deviceMajor = 7; }},
        {"FUSE's control file system", [](MountEntry& e) { e.type = "fusectl"; }, false, true},
    };
}

} // namespace brevold::usage_test
