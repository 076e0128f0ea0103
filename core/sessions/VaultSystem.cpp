/*
 * Answers questions about Linux files and volumes with system calls, the udev links and the mount
 * table: which volume a file is on, whether that volume is local, which inode flags are set, and
 * where a bookmarked file is now. A bookmark stores identity and path as text; resolving it tries
 * the old path, the old folder, recently used folders and then a bounded search up to the home
 * folder, and stops at the first entry whose identity matches. Volume UUIDs come from an ioctl, or
 * from a cache over the udev links when that gives none. That cache and the mount table are the
 * state a VaultSystem keeps between calls.
 */
#include "core/sessions/VaultSystem.h"

#include "core/sessions/FileUrl.h"
#include "core/sessions/MountTable.h"
#include "core/sessions/PosixFs.h"

#include <QByteArray>

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

namespace brevold {

namespace {

// Kernels from 6.5 on answer the file system's UUID directly; older ones do not know the call.
struct FsUuid2 {
    std::uint8_t len;
    std::uint8_t uuid[16];
};
// _IOR encodes sizeof(FsUuid2), 17 bytes with no padding, into the request number, so changing the
// struct's layout would also change which request is sent.
constexpr unsigned long kGetFsUuid = _IOR(0x15, 0, FsUuid2);

// The volume whose block device is `device`, from the udev links named after volume UUIDs.
std::optional<Uuid> scanVolumeUuidLinks(dev_t device) {
    std::optional<Uuid> found;
    if (DIR* dir = ::opendir("/dev/disk/by-uuid")) {
        while (dirent* entry = ::readdir(dir)) {
            struct stat st {};
            // Flags of 0 make fstatat follow each link to its device node; the block-device test
            // also drops "." and "..".
            if (::fstatat(::dirfd(dir), entry->d_name, &st, 0) != 0 || !S_ISBLK(st.st_mode))
                continue;
            if (st.st_rdev == device) {
                found = Uuid::fromString(entry->d_name);
                break;
            }
        }
        ::closedir(dir);
    }
    return found;
}

bool isNetworkFileSystem(long type) {
    // Where long has 32 bits, a magic such as 0xFF534D42 arrives as a negative number; the
    // unsigned cast lets it match its label.
    switch (static_cast<unsigned long>(type)) {
    case NFS_SUPER_MAGIC:
    case SMB_SUPER_MAGIC:
    case 0xFF534D42ul: // CIFS
    case 0xFE534D42ul: // SMB2
    case 0x00C36400ul: // Ceph
    case AFS_SUPER_MAGIC:
    case V9FS_MAGIC:
    case CODA_SUPER_MAGIC:
    case 0x01161970ul: // GFS2
    case 0x6B414653ul: // kAFS
        return true;
    default:
        return false;
    }
}

// Bookmark data: a versioned text header with the file's identity, then the path bytes.
constexpr std::string_view kBookmarkMagic = "BVBM1";

// Device and inode name the file, the birth time tells it from a later file that got the same
// inode number, and the path is only the place to look first.
struct BookmarkBlob {
    std::int64_t device = 0;
    std::uint64_t inode = 0;
    std::optional<BirthTime> birth;
    std::string path;
};

std::string encodeBlob(const BookmarkBlob& blob) {
    std::string out(kBookmarkMagic);
    // Device 2049, inode 77, no birth time and path "/a/b" give "BVBM1\n2049\n77\n-\n-\n/a/b". The
    // path comes last and unterminated, so a newline inside a file name survives the round trip.
    out += '\n' + std::to_string(blob.device) + '\n' + std::to_string(blob.inode) + '\n';
    // Two lines are written in either case, so the path starts after the fifth newline whether or
    // not there is a birth time.
    if (blob.birth)
        out += std::to_string(blob.birth->seconds) + '\n' + std::to_string(blob.birth->nanoseconds) + '\n';
    else
        out += "-\n-\n";
    out += blob.path;
    return out;
}

template <typename T> bool parseNumber(std::string_view text, T& out) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    // The whole text must be consumed: "12a" stops at the "a" and is refused, as are an empty line
    // and a number too large for T.
    return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

std::optional<BookmarkBlob> decodeBlob(const std::string& data) {
    std::string_view rest(data);
    // Takes the text up to the next newline and drops both from `rest`. Without a newline it
    // returns none and leaves `rest` alone, so later calls return none too and one check after all
    // five reads is enough.
    auto line = [&rest]() -> std::optional<std::string_view> {
        auto nl = rest.find('\n');
        if (nl == std::string_view::npos)
            return std::nullopt;
        auto piece = rest.substr(0, nl);
        rest.remove_prefix(nl + 1);
        return piece;
    };
    auto magic = line();
    auto device = line();
    auto inode = line();
    auto seconds = line();
    auto nanos = line();
    if (!magic || *magic != kBookmarkMagic || !device || !inode || !seconds || !nanos)
        return std::nullopt;
    BookmarkBlob blob;
    if (!parseNumber(*device, blob.device) || !parseNumber(*inode, blob.inode))
        return std::nullopt;
    // Only a pair of dashes means that no birth time was recorded; a dash beside a number fails to
    // parse and rejects the whole blob.
    if (*seconds != "-" || *nanos != "-") {
        BirthTime birth;
        if (!parseNumber(*seconds, birth.seconds) || !parseNumber(*nanos, birth.nanoseconds))
            return std::nullopt;
        blob.birth = birth;
    }
    blob.path = std::string(rest);
    // A relative path would resolve against whatever the working directory is at the time, so only
    // absolute ones are accepted.
    if (blob.path.empty() || blob.path.front() != '/')
        return std::nullopt;
    return blob;
}

std::optional<BirthTime> birthAt(int dirFd, const char* name, int flags) {
    struct statx stx {};
    // Callers pass either an entry name with AT_SYMLINK_NOFOLLOW, or an empty name with
    // AT_EMPTY_PATH to ask about `dirFd` itself. The call can succeed on a file system that keeps
    // no birth time, hence the test of the returned mask.
    if (::statx(dirFd, name, flags, STATX_BTIME, &stx) != 0 || !(stx.stx_mask & STATX_BTIME))
        return std::nullopt;
    return BirthTime{stx.stx_btime.tv_sec, stx.stx_btime.tv_nsec};
}

bool sameFile(const BookmarkBlob& blob, int dirFd, const char* name) {
    struct stat st {};
    // Links are not followed, so a symbolic link that points to the bookmarked file does not count
    // as that file.
    if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
        return false;
    if (static_cast<std::int64_t>(st.st_dev) != blob.device || st.st_ino != blob.inode)
        return false;
    // Inode numbers are reused after deletion, and a different birth time exposes that. When
    // either side lacks one, device and inode alone decide.
    if (blob.birth) {
        auto birth = birthAt(dirFd, name, AT_SYMLINK_NOFOLLOW);
        if (birth && *birth != *blob.birth)
            return false;
    }
    return true;
}

std::string joined(const std::string& folder, const char* name) {
    // The root folder is replaced by an empty string so that "a" in "/" becomes "/a" and not
    // "//a".
    return (folder == "/" ? std::string() : folder) + "/" + name;
}

// The bookmarked file among the entries of one folder; none when it is not there.
std::optional<std::string> findInFolder(const BookmarkBlob& blob, const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return std::nullopt;
    std::optional<std::string> found;
    while (dirent* entry = ::readdir(dir)) {
        // The inode number in the directory entry is a cheap filter that saves a stat call on
        // entries that cannot match; sameFile then makes the real decision.
        if (entry->d_ino == blob.inode && sameFile(blob, ::dirfd(dir), entry->d_name)) {
            found = joined(folder, entry->d_name);
            break;
        }
    }
    ::closedir(dir);
    return found;
}

// Folders of the files the desktop lists as recently used ($XDG_DATA_HOME/recently-used.xbel),
// at most `limit` of them, newest entries last as the file keeps them.
std::vector<std::string> recentlyUsedFolders(std::size_t limit) {
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    std::string path;
    // A relative XDG_DATA_HOME is ignored and the default place under HOME is used instead.
    if (dataHome && dataHome[0] == '/')
        path = std::string(dataHome) + "/recently-used.xbel";
    else if (home && home[0] == '/')
        path = std::string(home) + "/.local/share/recently-used.xbel";
    else
        return {};
    std::string text;
    // The list is only a hint for the search, so any exception while reading it means no folders
    // rather than a failed resolve.
    try {
        text = readSmallFile(path, 4 * 1024 * 1024);
    } catch (...) {
        return {};
    }
    std::vector<std::string> folders;
    static constexpr std::string_view marker = "href=\"file://";
    for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
        const std::size_t start = at + marker.size();
        const std::size_t end = text.find('"', start);
        if (end == std::string::npos)
            break;
        // Percent-decoded; the XML entity for '&' is the only one a path can carry here.
        QByteArray raw = QByteArray::fromStdString(text.substr(start, end - start)).replace("&amp;", "&");
        const std::string file = QByteArray::fromPercentEncoding(raw).toStdString();
        // A decoded "%00" would cut the path short in the C calls that use it later, so such
        // entries are skipped.
        if (file.empty() || file[0] != '/' || file.find('\0') != std::string::npos)
            continue;
        const std::string folder = parentPath(file);
        if (std::find(folders.begin(), folders.end(), folder) == folders.end())
            folders.push_back(folder);
    }
    // Trimming takes from the front: with 250 folders and a limit of 200, the first 50 go.
    if (folders.size() > limit)
        folders.erase(folders.begin(), folders.end() - static_cast<std::ptrdiff_t>(limit));
    return folders;
}

// A breadth-first search of the folders under `top` on the bookmarked file's device, `depth`
// levels at most, skipping hidden folders and folders already `searched`; every entry read is
// counted against `budget`.
std::optional<std::string> findUnder(const BookmarkBlob& blob, const std::string& top, int depth, long& budget,
                                     std::vector<std::pair<dev_t, ino_t>>& searched) {
    std::vector<std::string> level{top};
    // Level 0 is `top` itself, so a depth of 6 reads up to seven levels of folders.
    for (int d = 0; d <= depth && !level.empty() && budget > 0; ++d) {
        std::vector<std::string> next;
        for (const std::string& folder : level) {
            struct stat st {};
            // lstat keeps the search from following links to folders, and the device test stops it
            // at mount points, since a file on another device cannot match.
            if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
                static_cast<std::int64_t>(st.st_dev) != blob.device)
                continue;
            const std::pair<dev_t, ino_t> key{st.st_dev, st.st_ino};
            // The caller climbs from folder to parent, so each new search meets the folders of the
            // one before. A folder seen earlier is skipped here and its children are not queued
            // again.
            if (std::find(searched.begin(), searched.end(), key) != searched.end())
                continue;
            searched.push_back(key);
            DIR* dir = ::opendir(folder.c_str());
            if (!dir)
                continue;
            std::optional<std::string> found;
            while (dirent* entry = ::readdir(dir)) {
                // Counted before the hidden-name test, so hidden entries use up budget too. The
                // loops here break instead of returning so that closedir is reached.
                if (--budget <= 0)
                    break;
                const char* name = entry->d_name;
                if (name[0] == '.')
                    continue;
                if (entry->d_ino == blob.inode && sameFile(blob, ::dirfd(dir), name)) {
                    found = joined(folder, name);
                    break;
                }
                // Some file systems report DT_UNKNOWN for every entry; such names are queued as
                // well, and the lstat on the next level drops those that are not folders.
                if (entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN)
                    next.push_back(joined(folder, name));
            }
            ::closedir(dir);
            if (found)
                return found;
            if (budget <= 0)
                return std::nullopt;
        }
        level = std::move(next);
    }
    return std::nullopt;
}

// Where a file moved away from its first folder went, searched within bounds: the folders
// recently used on this desktop, then the first folder's ancestors up to the home folder (each
// with the folders under it), on the file's own device. A move anywhere else is not found.
std::optional<std::string> findMovedFile(const BookmarkBlob& blob, const std::string& firstFolder) {
    // These folders are read flat, without descending, and do not count against the budget of the
    // wider search below.
    for (const std::string& folder : recentlyUsedFolders(200))
        if (folder != firstFolder)
            if (auto found = findInFolder(blob, folder))
                return found;
    const char* homeVariable = std::getenv("HOME");
    if (!homeVariable || homeVariable[0] != '/')
        return std::nullopt;
    std::string home = homeVariable;
    // Turns "/home/u/" into "/home/u", so that the climb below, which compares whole strings, can
    // recognise the home folder.
    while (home.size() > 1 && home.back() == '/')
        home.pop_back();
    // The added slash keeps "/home/u2/docs" from passing as a folder under "/home/u".
    const bool underHome = firstFolder == home || firstFolder.rfind(home == "/" ? home : home + "/", 0) == 0;
    if (!underHome)
        return std::nullopt;
    constexpr int kDepth = 6;
    // The budget and the `searched` list are shared by all rounds of the climb, so 200000 entries
    // is the limit for the whole search and not for each ancestor.
    long budget = 200000;
    std::vector<std::pair<dev_t, ino_t>> searched;
    std::string ancestor = firstFolder;
    for (;;) {
        if (auto found = findUnder(blob, ancestor, kDepth, budget, searched))
            return found;
        // The home folder itself is searched before the climb ends here.
        if (ancestor == home || ancestor == "/" || budget <= 0)
            return std::nullopt;
        ancestor = parentPath(ancestor);
    }
}

} // namespace

VolumeUuidCache::VolumeUuidCache(Lookup lookup) : m_lookup(std::move(lookup)) {}

std::optional<Uuid> VolumeUuidCache::uuid(dev_t device, std::uint64_t mountID) {
    // The lock is held during the lookup, so threads asking for the same device cause one scan
    // while the others wait.
    std::lock_guard lock(m_mutex);
    if (auto it = m_entries.find(device); it != m_entries.end() && it->second.mountID == mountID)
        return it->second.uuid;
    Entry entry{mountID, m_lookup(device)};
    // A lookup that found nothing is stored as well, and is not repeated until the mount id
    // changes.
    m_entries[device] = entry;
    return entry.uuid;
}

bool isNetworkMount(std::string_view type, std::string_view source) {
    static constexpr std::string_view network[] = {"nfs",  "nfs4", "cifs",      "smb3",      "smbfs", "ceph",
                                                   "afs",  "9p",   "davfs",     "glusterfs", "coda",  "gfs2",
                                                   "ncpfs", "lustre", "fuse.glusterfs"};
    if (std::find(std::begin(network), std::end(network), type) != std::end(network))
        return true;
    // FUSE file systems live in a user process that may talk to anything; only those a local
    // block device backs ("fuseblk", or a "/dev/..." source) are local.
    const bool fuse = type == "fuse" || type.rfind("fuse.", 0) == 0;
    // "fuse.sshfs" with source "host:/data" is a network mount, while "fuse.x" with source
    // "/dev/sdb1" is local. "fuseblk" matches neither "fuse" nor the "fuse." prefix and so is
    // local too.
    return fuse && source.rfind("/dev/", 0) != 0;
}

VaultSystem::VaultSystem() : VaultSystem(MountInfoSource()) {}

VaultSystem::VaultSystem(MountInfoSource mountInfo, MountChangeSignal mountsChanged)
    : m_mounts(std::make_shared<MountTable>(std::move(mountInfo), std::move(mountsChanged))),
      m_volumeUuids(scanVolumeUuidLinks) {}

std::optional<ResourceValues> VaultSystem::resourceValues(const std::string& path) const {
    ResourceValues values;
    values.isUbiquitous = false;
    values.isAlias = false;
    struct statfs fs {};
    // If statfs fails the value stays unset, which means unknown and not remote.
    if (::statfs(path.c_str(), &fs) == 0)
        values.volumeIsLocal = !isNetworkFileSystem(fs.f_type);
    struct stat st {};
    // An unset optional also compares unequal to false, so the mount table is asked both when the
    // magic number looked local and when it could not be read. Once the magic number has said
    // network, the table cannot overturn it.
    if (values.volumeIsLocal != false && ::lstat(path.c_str(), &st) == 0)
        if (auto mount = m_mounts->entryOf(st.st_dev))
            values.volumeIsLocal = !isNetworkMount(mount->type, mount->source);
    return values;
}

std::optional<Uuid> VaultSystem::volumeUUID(int fd) const {
    FsUuid2 answer{};
    answer.len = 16;
    if (::ioctl(fd, kGetFsUuid, &answer) == 0 && answer.len == 16) {
        std::array<std::uint8_t, 16> bytes{};
        std::copy(std::begin(answer.uuid), std::end(answer.uuid), bytes.begin());
        Uuid uuid(bytes);
        // A UUID equal to the default-constructed one counts as no answer and leads on to the
        // device lookup.
        if (uuid != Uuid())
            return uuid;
    }
    struct statx stx {};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_MNT_ID, &stx) != 0)
        return std::nullopt;
    // Kernels before 5.8 give no mount id: the device number alone then keys the entry.
    const std::uint64_t mountID = (stx.stx_mask & STATX_MNT_ID) ? stx.stx_mnt_id : 0;
    // statx gives the device in two halves; makedev joins them into the dev_t that the link scan
    // compares with st_rdev.
    return m_volumeUuids.uuid(makedev(stx.stx_dev_major, stx.stx_dev_minor), mountID);
}

std::uint64_t VaultSystem::fileFlags(int fd) const {
    struct statx stx {};
    // A failed call gives 0, which callers cannot tell from a file without flags.
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &stx) != 0)
        return 0;
    constexpr std::uint64_t relevant = STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND | STATX_ATTR_NODUMP |
                                       STATX_ATTR_COMPRESSED | STATX_ATTR_ENCRYPTED;
    // stx_attributes_mask marks the bits this file system supports; a bit outside it says nothing
    // about the file and is dropped.
    return stx.stx_attributes & stx.stx_attributes_mask & relevant;
}

int VaultSystem::cloneFile(int sourceFd, int destinationFd) const {
    // FICLONE is issued on the destination and takes the source descriptor as its argument, the
    // reverse of this method's parameter order.
    if (::ioctl(destinationFd, FICLONE, sourceFd) == 0)
        return 0;
    return errno;
}

bool VaultSystem::startAccess(const QUrl&) const { return false; }
void VaultSystem::stopAccess(const QUrl&) const {}

std::optional<FileBookmark> VaultSystem::makeBookmark(const std::string& path, bool scoped) const {
    if (scoped)
        return std::nullopt;
    // O_PATH needs no read permission on the file. With O_NOFOLLOW a symbolic link is opened as
    // itself and then fails the regular-file test. Identity and birth time are read from this one
    // descriptor, so a rename in between cannot mix two files.
    UniqueFd fd(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid())
        return std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    BookmarkBlob blob;
    blob.device = static_cast<std::int64_t>(st.st_dev);
    blob.inode = st.st_ino;
    blob.birth = birthAt(fd.get(), "", AT_EMPTY_PATH);
    // The path is stored as given, and decodeBlob refuses one that is not absolute, so callers
    // need to pass an absolute path.
    blob.path = path;
    return FileBookmark{encodeBlob(blob), false};
}

std::optional<ResolvedBookmark> VaultSystem::resolveBookmark(const FileBookmark& bookmark) const {
    auto blob = decodeBlob(bookmark.data);
    if (!blob)
        return std::nullopt;
    // The recorded path is tried first because it costs a single lookup, and a match there means
    // the bookmark is not stale.
    if (sameFile(*blob, AT_FDCWD, blob->path.c_str()))
        return ResolvedBookmark{blob->path, false};
    // Moved or renamed within its folder: look for the same file there.
    std::string folder = parentPath(blob->path);
    // Unlike findUnder, this pass includes hidden names, so a file renamed to ".notes" in its own
    // folder is still found.
    if (DIR* dir = ::opendir(folder.c_str())) {
        std::optional<std::string> found;
        while (dirent* entry = ::readdir(dir)) {
            if (entry->d_ino != blob->inode)
                continue;
            if (sameFile(*blob, ::dirfd(dir), entry->d_name)) {
                found = (folder == "/" ? std::string() : folder) + "/" + entry->d_name;
                break;
            }
        }
        ::closedir(dir);
        if (found)
            return ResolvedBookmark{*found, true};
    }
    // Moved to another folder of the same volume.
    if (auto moved = findMovedFile(*blob, folder))
        return ResolvedBookmark{*moved, true};
    // Something else now stands at the path: hand it on so the identity check names it.
    struct stat st {};
    if (::lstat(blob->path.c_str(), &st) == 0)
        return ResolvedBookmark{blob->path, false};
    return std::nullopt;
}

std::optional<BirthTime> VaultSystem::birthTime(int fd) const { return birthAt(fd, "", AT_EMPTY_PATH); }

std::shared_ptr<const VaultSystem> systemVault() {
    // Initialised once even when several threads call first, so all callers share one UUID cache
    // and one mount table.
    static const auto instance = std::make_shared<const VaultSystem>();
    return instance;
}

} // namespace brevold
