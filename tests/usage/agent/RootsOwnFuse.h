#pragma once

// A FUSE file system that calls every node root's and writable by root alone, whoever's files it
// serves: what a user's FUSE daemon can answer. It speaks the kernel's protocol on /dev/fuse
// itself (no libfuse) and is mounted as fusermount3 mounts a user's file system: type
// "fuse.<name>", nosuid, nodev, user_id and group_id of the user, so only that user may enter it.
// The tree is fixed: one folder "lib" of files given as bytes. A file may also have other bytes
// for the kernel to execute: an open for execution reads those, every other open the file's own,
// and neither shares the other's cache (direct I/O), as a daemon that answers each reader as it
// likes can. Mounting needs root (mount(2)).

#include <linux/fuse.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace brevold::usage_test {

class RootsOwnFuse {
public:
    // Mounts the file system on `mountPoint` for `user`; none when this machine cannot (no
    // /dev/fuse, not root, or the kernel refuses), with the reason in `why`.
    // `executed`: by name, the bytes an execution of that file reads (as long as the file's own).
    static std::unique_ptr<RootsOwnFuse> mount(const std::filesystem::path& mountPoint, uid_t user, gid_t group,
                                               std::map<std::string, std::string> libFiles, std::string& why,
                                               std::map<std::string, std::string> executed = {}) {
        const int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            why = std::string("/dev/fuse: ") + std::strerror(errno);
            return nullptr;
        }
        const std::string options = "fd=" + std::to_string(fd) + ",rootmode=40000,user_id=" + std::to_string(user) +
                                    ",group_id=" + std::to_string(group);
        if (::mount("attackfs", mountPoint.c_str(), "fuse.attackfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
            why = std::string("mount: ") + std::strerror(errno);
            ::close(fd);
            return nullptr;
        }
        auto fs = std::unique_ptr<RootsOwnFuse>(new RootsOwnFuse(fd, mountPoint, std::move(libFiles), std::move(executed)));
        fs->m_thread = std::thread([raw = fs.get()] { raw->serve(); });
        return fs;
    }

    ~RootsOwnFuse() {
        // A forced unmount of FUSE ends the connection (the device then reports the file system
        // gone, and the daemon ends); the mount itself goes once nothing uses it.
        ::umount2(m_mountPoint.c_str(), MNT_FORCE);
        ::umount2(m_mountPoint.c_str(), MNT_DETACH);
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_fd);
    }

private:
    static constexpr std::uint64_t kRoot = FUSE_ROOT_ID;
    static constexpr std::uint64_t kLib = 2;
    static constexpr std::uint64_t kFirstFile = 3;

    RootsOwnFuse(int fd, std::filesystem::path mountPoint, std::map<std::string, std::string> files,
                 std::map<std::string, std::string> executed)
        : m_fd(fd), m_mountPoint(std::move(mountPoint)) {
        for (auto& [name, bytes] : files) {
            m_names.push_back(name);
            m_files.push_back(std::move(bytes));
            const auto other = executed.find(name);
            m_executed.push_back(other == executed.end() ? std::nullopt : std::optional(other->second));
        }
    }

    // The handle of an open for execution of a file with bytes of its own for that.
    static constexpr std::uint64_t kExecutedHandle = std::uint64_t{1} << 40;
    // The kernel's mark of an open for execution among an open's flags (__FMODE_EXEC).
    static constexpr std::uint32_t kOpenForExecution = 0x20;

    // Root's, 0755 for folders and files alike.
    fuse_attr attributes(std::uint64_t node) const {
        fuse_attr attr{};
        attr.ino = node;
        attr.nlink = node <= kLib ? 2 : 1;
        attr.mode = (node <= kLib ? S_IFDIR : S_IFREG) | 0755;
        attr.size = node >= kFirstFile ? m_files[node - kFirstFile].size() : 4096;
        attr.blocks = (attr.size + 511) / 512;
        attr.blksize = 4096;
        attr.uid = 0;
        attr.gid = 0;
        return attr;
    }

    bool known(std::uint64_t node) const { return node >= kRoot && node < kFirstFile + m_files.size(); }

    void reply(std::uint64_t unique, int error, const void* body = nullptr, std::size_t size = 0) {
        fuse_out_header header{};
        header.len = static_cast<std::uint32_t>(sizeof header + size);
        header.error = -error;
        header.unique = unique;
        std::vector<char> message(sizeof header + size);
        std::memcpy(message.data(), &header, sizeof header);
        if (size)
            std::memcpy(message.data() + sizeof header, body, size);
        (void)!::write(m_fd, message.data(), message.size());
    }

    template <typename Body>
    void reply(std::uint64_t unique, const Body& body) {
        reply(unique, 0, &body, sizeof body);
    }

    void serve() {
        std::vector<char> buffer(FUSE_MIN_READ_BUFFER + (1u << 20));
        for (;;) {
            const ssize_t n = ::read(m_fd, buffer.data(), buffer.size());
            if (n < 0 && (errno == EINTR || errno == ENOENT || errno == EAGAIN))
                continue;
            if (n < static_cast<ssize_t>(sizeof(fuse_in_header)))
                return;  // unmounted (ENODEV) or broken
            fuse_in_header in{};
            std::memcpy(&in, buffer.data(), sizeof in);
            const char* args = buffer.data() + sizeof in;
            switch (in.opcode) {
            case FUSE_INIT: {
                fuse_init_in init{};
                std::memcpy(&init, args, std::min<std::size_t>(sizeof init, static_cast<std::size_t>(n) - sizeof in));
                fuse_init_out out{};
                out.major = FUSE_KERNEL_VERSION;
                out.minor = std::min<std::uint32_t>(init.minor, FUSE_KERNEL_MINOR_VERSION);
                out.max_readahead = init.max_readahead;
                out.max_write = 1u << 16;
                out.max_background = 16;
                out.congestion_threshold = 12;
                out.time_gran = 1;
                reply(in.unique, out);
                break;
            }
            case FUSE_LOOKUP: {
                const std::string name(args);
                std::optional<std::uint64_t> found;
                if (in.nodeid == kRoot && name == "lib")
                    found = kLib;
                for (std::size_t i = 0; in.nodeid == kLib && i < m_names.size(); ++i)
                    if (m_names[i] == name)
                        found = kFirstFile + i;
                if (!found) {
                    reply(in.unique, ENOENT);
                    break;
                }
                fuse_entry_out out{};
                out.nodeid = *found;
                out.attr = attributes(*found);
                reply(in.unique, out);
                break;
            }
            case FUSE_GETATTR: {
                if (!known(in.nodeid)) {
                    reply(in.unique, ENOENT);
                    break;
                }
                fuse_attr_out out{};
                out.attr = attributes(in.nodeid);
                reply(in.unique, out);
                break;
            }
            case FUSE_OPEN:
            case FUSE_OPENDIR: {
                fuse_open_out out{};
                out.fh = in.nodeid;
                if (in.opcode == FUSE_OPEN && in.nodeid >= kFirstFile && known(in.nodeid) && m_executed[in.nodeid - kFirstFile]) {
                    fuse_open_in open{};
                    std::memcpy(&open, args, sizeof open);
                    if (open.flags & kOpenForExecution)
                        out.fh |= kExecutedHandle;
                    out.open_flags = FOPEN_DIRECT_IO;
                }
                reply(in.unique, out);
                break;
            }
            case FUSE_READ: {
                fuse_read_in read{};
                std::memcpy(&read, args, sizeof read);
                if (in.nodeid < kFirstFile || !known(in.nodeid)) {
                    reply(in.unique, EISDIR);
                    break;
                }
                const std::string& bytes = (read.fh & kExecutedHandle) ? *m_executed[in.nodeid - kFirstFile] : m_files[in.nodeid - kFirstFile];
                const std::size_t from = std::min<std::size_t>(read.offset, bytes.size());
                const std::size_t size = std::min<std::size_t>(read.size, bytes.size() - from);
                reply(in.unique, 0, bytes.data() + from, size);
                break;
            }
            case FUSE_READDIR:
                reply(in.unique, 0);  // nothing to list: every name is looked up
                break;
            case FUSE_STATFS: {
                fuse_statfs_out out{};
                out.st.bsize = 4096;
                out.st.namelen = 255;
                out.st.frsize = 4096;
                reply(in.unique, out);
                break;
            }
            case FUSE_RELEASE:
            case FUSE_RELEASEDIR:
            case FUSE_FLUSH:
            case FUSE_DESTROY:
                reply(in.unique, 0);
                break;
            case FUSE_FORGET:
            case FUSE_BATCH_FORGET:
            case FUSE_INTERRUPT:
                break;  // no reply
            default:
                reply(in.unique, ENOSYS);
            }
        }
    }

    int m_fd;
    std::filesystem::path m_mountPoint;
    std::vector<std::string> m_names;
    std::vector<std::string> m_files;
    std::vector<std::optional<std::string>> m_executed;
    std::thread m_thread;
};

} // namespace brevold::usage_test
