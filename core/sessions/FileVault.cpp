/*
 * Checks source files, describes them as tray entries and later proves that an opened file is
 * still the one described. makeSessionFile() records the device, inode and, where available, birth
 * time, volume and bookmark; openVerifiedSource() compares these with the open descriptor. A
 * source is first located by resolveSource(), then opened inside an access bracket. The drop
 * selection at the end holds such access for its own lifetime.
 */
#include "core/sessions/FileVault.h"

#include "core/sessions/FileUrl.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace brevold {

FileVault::FileVault(std::string root, std::int64_t byteLimit, std::shared_ptr<const VaultSystem> system,
                     bool recreatesRoot)
    : m_root(std::move(root)), m_byteLimit(byteLimit), m_system(system ? std::move(system) : systemVault()),
      m_recreatesRoot(recreatesRoot), m_releasable(std::make_shared<ReleasableCopies>()) {}

struct stat FileVault::validateSource(const QUrl& url) const {
    if (!isLocalFileUrl(url))
        throw FileVaultException(FileVaultError::unsupportedFile);
    std::string path = pathOfUrl(url);
    // A percent-encoded NUL would cut the path short in every system call: the call would look
    // at another file than the one the URL names.
    if (path.find('\0') != std::string::npos)
        throw FileVaultException(FileVaultError::unsupportedFile);
    // These values are optional throughout: without a record the checks are skipped, and an
    // unknown volume or alias state does not refuse the file. A ubiquitous file with an unknown
    // download status is refused, though.
    if (auto values = m_system->resourceValues(path)) {
        if (values->isUbiquitous.value_or(false)) {
            using Status = ResourceValues::DownloadStatus;
            if (values->downloadStatus != Status::current && values->downloadStatus != Status::downloaded)
                throw FileVaultException(FileVaultError::cloudFileNotDownloaded);
        }
        if (values->volumeIsLocal == false)
            throw FileVaultException(FileVaultError::unsupportedFile);
        if (values->isAlias == true)
            throw FileVaultException(FileVaultError::unsupportedFile);
    }
    // lstat does not follow a link in the last component, so a symbolic link fails the
    // regular-file test below even when it leads to a regular file.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        throw FileVaultException(FileVaultError::unavailable);
    if (!S_ISREG(st.st_mode))
        throw FileVaultException(FileVaultError::unsupportedFile);
    if (::access(path.c_str(), R_OK) != 0)
        throw FileVaultException(FileVaultError::unavailable);
    return st;
}

SessionFile FileVault::makeSessionFile(const QUrl& url, bool bookmark) const {
    if (!isLocalFileUrl(url) || url.hasQuery() || url.hasFragment())
        throw FileVaultException(FileVaultError::unsupportedFile);
    AccessBracket access(*m_system, url);
    // The folder is resolved as the kernel sees it, so a ".." after a symbolic link names the
    // folder the link leads to rather than its lexical parent.
    std::string given = pathOfUrl(url);
    if (given.find('\0') != std::string::npos)
        throw FileVaultException(FileVaultError::unsupportedFile);
    std::string path = resolvedParentPath(given);
    QUrl standardized = fileUrlFromPath(path);
    struct stat st = validateSource(standardized);

    SessionFile file;
    file.id = Uuid::random();
    file.url = standardized;
    file.name = QString::fromUtf8(lastPathComponent(path));
    file.identity.device = static_cast<std::int64_t>(st.st_dev);
    file.identity.inode = st.st_ino;

    // The path may have changed since the lstat. O_NOFOLLOW refuses a link put there meanwhile,
    // and O_NONBLOCK keeps the open from waiting on a FIFO. If the open fails, the entry is still
    // made, without birth time and volume.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (fd.valid()) {
        struct stat opened {};
        // Birth time and volume are taken only from the file whose device and inode were recorded
        // above; otherwise one identity would mix two files.
        if (::fstat(fd.get(), &opened) == 0 && opened.st_dev == st.st_dev && opened.st_ino == st.st_ino) {
            file.identity.birthTime = m_system->birthTime(fd.get());
            file.volumeID = m_system->volumeUUID(fd.get());
        }
    }
    if (bookmark) {
        // The first bookmark made wins, in up to four tries: the given path with true, then false,
        // then the resolved path likewise. If all fail, the entry has no bookmark and
        // resolveSource() uses its URL.
        for (const std::string& candidate : {given, path}) {
            if (auto made = m_system->makeBookmark(candidate, true)) {
                file.bookmark = made;
                break;
            }
            if (auto made = m_system->makeBookmark(candidate, false)) {
                file.bookmark = made;
                break;
            }
        }
    }
    return file;
}

std::vector<CheckedSource> FileVault::checkSources(const std::vector<QUrl>& urls, bool bookmark,
                                                  bool stopAtFirstError) const {
    std::vector<CheckedSource> checked;
    checked.reserve(urls.size());
    for (const auto& url : urls) {
        CheckedSource source{url, std::nullopt, nullptr};
        try {
            source.file = makeSessionFile(url, bookmark);
        } catch (...) {
            source.error = std::current_exception();
        }
        // Read before the move below, after which source.error no longer tells whether the check
        // failed.
        const bool failed = source.error != nullptr;
        checked.push_back(std::move(source));
        if (failed && stopAtFirstError)
            break;
    }
    return checked;
}

FileVault::ResolvedSource FileVault::resolveSource(const SessionFile& file) const {
    if (!file.bookmark)
        return {file.url, false};
    auto resolved = m_system->resolveBookmark(*file.bookmark);
    if (!resolved)
        throw FileVaultException(FileVaultError::unavailable);
    // The stale flag is passed on to the caller; the stored bookmark is not renewed here.
    return {fileUrlFromPath(resolved->path), resolved->stale};
}

FileVault::OpenedSource FileVault::openVerifiedSource(const QUrl& url, const SessionFile& file) const {
    validateSource(url);
    std::string path = pathOfUrl(url);
    OpenedSource opened;
    opened.fd.reset(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!opened.fd.valid())
        throw FileVaultException(FileVaultError::unavailable);
    // validateSource() looked at the path, which can change before the open. This status belongs
    // to the descriptor itself, so the comparisons below concern the very file the caller will
    // read.
    if (::fstat(opened.fd.get(), &opened.status) != 0 || !S_ISREG(opened.status.st_mode))
        throw FileVaultException(FileVaultError::unavailable);
    if (opened.status.st_ino != file.identity.inode)
        throw FileVaultException(FileVaultError::replacedFile);
    // A freed inode number is handed out again at once: a file re-created at the same place can
    // carry the old number, but never the old birth time.
    if (file.identity.birthTime) {
        auto birth = m_system->birthTime(opened.fd.get());
        if (birth && *birth != *file.identity.birthTime)
            throw FileVaultException(FileVaultError::replacedFile);
    }
    // When both volume identifiers are known they decide alone, and the device number is not
    // compared, since it can differ after a remount. If either is unknown, the device number has
    // to match.
    if (file.volumeID) {
        if (auto volume = m_system->volumeUUID(opened.fd.get())) {
            if (*volume != *file.volumeID)
                throw FileVaultException(FileVaultError::replacedFile);
            return opened;
        }
    }
    if (static_cast<std::int64_t>(opened.status.st_dev) != file.identity.device)
        throw FileVaultException(FileVaultError::replacedFile);
    return opened;
}

std::int64_t FileVault::currentSize(const SessionFile& file) const {
    ResolvedSource source = resolveSource(file);
    // Declared before the opened source, so the descriptor is closed before access is stopped.
    AccessBracket access(*m_system, source.url);
    OpenedSource opened = openVerifiedSource(source.url, file);
    return static_cast<std::int64_t>(opened.status.st_size);
}

// Group, other and special bits are dropped and owner read is always set: 0755 gives 0700, 0644
// gives 0600 and 0444 gives 0400.
std::uint16_t exportModeOf(mode_t sourceMode) { return static_cast<std::uint16_t>(0400 | (sourceMode & 0300)); }

DropFileSelection::DropFileSelection(std::vector<QUrl> urls, std::shared_ptr<const VaultSystem> system)
    : m_urls(std::move(urls)), m_system(system ? std::move(system) : systemVault()) {
    // Only URLs whose access really started are noted, so the destructor makes one stop for each
    // successful start, also when a URL occurs twice. The others stay in m_urls.
    for (const auto& url : m_urls)
        if (url.isLocalFile() && m_system->startAccess(url))
            m_scopedURLs.push_back(url);
}

DropFileSelection::~DropFileSelection() {
    for (const auto& url : m_scopedURLs)
        m_system->stopAccess(url);
}

} // namespace brevold
