#pragma once

#include "core/sessions/FileIdentity.h"
#include "platform/uuid/Uuid.h"

#include <QUrl>

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace brevold {

class MountTable;

// What the file system says about an item beyond its status record. Unknown values pass the
// vault's checks.
struct ResourceValues {
    enum class DownloadStatus { notDownloaded, downloaded, current };
    std::optional<bool> isUbiquitous;
    std::optional<DownloadStatus> downloadStatus;
    std::optional<bool> volumeIsLocal;
    std::optional<bool> isAlias;
};

// A source found again through its bookmark.
struct ResolvedBookmark {
    std::string path;
    bool stale = false;
};

// Volume UUIDs found through the device number, remembered per device. A device number names
// another file system once its volume is unmounted and another mounted in its place, so each
// entry also keeps the mount id it was read under and is read again when that changes.
class VolumeUuidCache {
public:
    using Lookup = std::function<std::optional<Uuid>(dev_t device)>;
    explicit VolumeUuidCache(Lookup lookup);

    // The UUID of the volume on `device` as mounted under `mountID`. Safe from any thread.
    std::optional<Uuid> uuid(dev_t device, std::uint64_t mountID);

private:
    struct Entry {
        std::uint64_t mountID = 0;
        std::optional<Uuid> uuid;
    };
    Lookup m_lookup;
    std::mutex m_mutex;
    std::map<dev_t, Entry> m_entries;
};

// The operating-system services the vault relies on, behind one interface so tests can swap
// single answers (a network volume, a cloud placeholder, a file system with clones).
class VaultSystem {
public:
    // The text of the process's mount table ("/proc/self/mountinfo" format); empty when unreadable.
    using MountInfoSource = std::function<std::string()>;
    // True when the mount table may have changed since the last call.
    using MountChangeSignal = std::function<bool()>;

    VaultSystem();
    // The real services with another mount table, so tests can name a network mount; the table
    // is read again when `mountsChanged` says so (by default when the kernel reports a mount or
    // unmount in this process's namespace).
    explicit VaultSystem(MountInfoSource mountInfo, MountChangeSignal mountsChanged = {});
    virtual ~VaultSystem() = default;

    // Resource values of the item at `path`; none when they cannot be read. A volume is not local
    // when its file system is a network one, by its type in the mount table (FUSE mounts such as
    // sshfs or rclone included, unless a block device backs them) or by its magic number.
    virtual std::optional<ResourceValues> resourceValues(const std::string& path) const;
    // UUID of the volume holding the open file, or none.
    virtual std::optional<Uuid> volumeUUID(int fd) const;
    // Inode attribute flags of the open file (immutable, append-only, compressed, ...); a file
    // with any flag is byte-copied, never cloned.
    virtual std::uint64_t fileFlags(int fd) const;
    // Clones the whole content of `sourceFd` into the empty `destinationFd`; 0 or an errno.
    virtual int cloneFile(int sourceFd, int destinationFd) const;
    // Sandboxed access brackets; Linux has no such scope, so nothing is ever started.
    virtual bool startAccess(const QUrl& url) const;
    virtual void stopAccess(const QUrl& url) const;
    // A bookmark for the regular file at `path`; none when it cannot be made.
    virtual std::optional<FileBookmark> makeBookmark(const std::string& path, bool scoped) const;
    // Where the bookmarked file is now; none when it cannot be found.
    virtual std::optional<ResolvedBookmark> resolveBookmark(const FileBookmark& bookmark) const;
    // The birth time of the open file when the file system records one.
    virtual std::optional<BirthTime> birthTime(int fd) const;

private:
    // Read by the checks on any worker; it keeps its own lock.
    std::shared_ptr<MountTable> m_mounts;
    mutable VolumeUuidCache m_volumeUuids;
};

// Whether a mount table entry of this type and source is a network file system.
bool isNetworkMount(std::string_view fileSystemType, std::string_view source);

// The real services (shared, stateless apart from the cache of volume UUIDs).
std::shared_ptr<const VaultSystem> systemVault();

} // namespace brevold
