#pragma once

#include "core/sessions/PosixFs.h"
#include "core/sessions/SessionErrors.h"
#include "core/sessions/SessionRecords.h"
#include "core/sessions/VaultSystem.h"

#include <QUrl>

#include <sys/stat.h>

#include <atomic>
#include <deque>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace brevold {

// The staged copies of one attempt.
struct StagedBatch {
    Uuid attemptID;
    std::vector<QUrl> urls;
    std::map<Uuid, FileBookmark> refreshedBookmarks;
    std::vector<std::uint16_t> exportModes;
};

// Holds the URLs of one drop on the notch's share target, with whatever access was started for
// them, until the drop's files are staged.
class DropFileSelection {
public:
    DropFileSelection(std::vector<QUrl> urls, std::shared_ptr<const VaultSystem> system);
    ~DropFileSelection();
    DropFileSelection(const DropFileSelection&) = delete;
    DropFileSelection& operator=(const DropFileSelection&) = delete;

    const std::vector<QUrl>& urls() const { return m_urls; }
    const std::vector<QUrl>& scopedURLs() const { return m_scopedURLs; }

private:
    std::vector<QUrl> m_urls;
    std::vector<QUrl> m_scopedURLs;
    std::shared_ptr<const VaultSystem> m_system;
};

struct DroppedSharePreparation {
    ShareAttempt attempt;
    std::shared_ptr<DropFileSelection> selection;
};

class ShelfFileSnapshot;

// One source URL as the vault found it: the described file, or why it was refused (a
// FileVaultException, or any other error of the vault).
struct CheckedSource {
    QUrl url;
    std::optional<SessionFile> file;
    std::exception_ptr error;
};

// The vault: checks and finds the tray's source files, proves them to be the files that were
// added, and stages owner-only copies of them under its staging folder. Copies of a FileVault
// work on the same folder. Every member may run on any thread.
class FileVault {
public:
    // Byte limit the session store gives its vault.
    static constexpr std::int64_t kDefaultByteLimit = 8589934592;
    // From this many stage folders on, no new staging is started.
    static constexpr int kMaxStageFolders = 32;

    // With `recreatesRoot`, a staging folder that went away (a temporary-files cleaner, the user)
    // is made again, owner-only, when the next staging starts. Only the session store's vault
    // does this: the store holds its lock for the vault's whole life, so no other instance makes
    // or uses the folder meanwhile.
    explicit FileVault(std::string root, std::int64_t byteLimit = kDefaultByteLimit,
                       std::shared_ptr<const VaultSystem> system = systemVault(), bool recreatesRoot = false);

    const std::string& root() const { return m_root; }
    std::int64_t byteLimit() const { return m_byteLimit; }
    const std::shared_ptr<const VaultSystem>& system() const { return m_system; }

    // ---- Sources ----

    // The status record (lstat) of a readable local regular file; throws FileVaultException.
    struct stat validateSource(const QUrl& url) const;
    // Checks the file and describes it as a new tray entry; throws FileVaultException.
    SessionFile makeSessionFile(const QUrl& url, bool bookmark) const;
    // makeSessionFile() for each URL in order, never throwing; with `stopAtFirstError` nothing
    // after the first refusal is checked. This touches the user's files (a stalled mount can
    // hold it up for long), so the app runs it on a worker thread.
    std::vector<CheckedSource> checkSources(const std::vector<QUrl>& urls, bool bookmark,
                                            bool stopAtFirstError = false) const;

    struct ResolvedSource {
        QUrl url;
        bool stale = false;
    };
    // Where the file's source is now; throws FileVaultException(unavailable).
    ResolvedSource resolveSource(const SessionFile& file) const;

    // An open read-only descriptor of the source at `url`, proved to be `file`.
    struct OpenedSource {
        UniqueFd fd;
        struct stat status {};
    };
    OpenedSource openVerifiedSource(const QUrl& url, const SessionFile& file) const;

    // Runs body(fd, status) with the verified source open; the descriptor is closed afterwards.
    template <typename Body> auto withOpenedSource(const QUrl& url, const SessionFile& file, Body&& body) const {
        OpenedSource opened = openVerifiedSource(url, file);
        return body(opened.fd.get(), static_cast<const struct stat&>(opened.status));
    }

    std::optional<Uuid> volumeUUID(int fd) const { return m_system->volumeUUID(fd); }

    // Runs body(url) with the source resolved and verified; the verified descriptor stays open
    // while the body runs.
    template <typename Body> auto withVerifiedSource(const SessionFile& file, Body&& body) const {
        ResolvedSource source = resolveSource(file);
        AccessBracket access(*m_system, source.url);
        OpenedSource opened = openVerifiedSource(source.url, file);
        return body(static_cast<const QUrl&>(source.url));
    }

    // The verified source's size in bytes; throws FileVaultException.
    std::int64_t currentSize(const SessionFile& file) const;

    // ---- Staging ----

    // Creates the folder (0700) when missing, then requires an owner-only folder.
    static void prepareDirectory(const std::string& path, bool createParents);
    // Sets a folder of the user's own that others may merely read or enter (0755, 0750, 0711)
    // back to 0700: nothing of anyone else can be inside it. A folder others may write to, a
    // link, or a folder of another user is left as it is (and then refused as not owner-only).
    static void restrictOwnDirectory(const std::string& path);

    // Runs body() holding the copy lock, which serialises all staging across threads and
    // processes. With a stop token that can be stopped (a task), the wait polls every 20 ms and
    // stays cancellable; without one it blocks.
    template <typename Body> auto withCopyLock(std::stop_token token, Body&& body) const {
        LockHolder lock = takeCopyLock(token);
        return body();
    }
    // Runs body() holding the root lock, which serialises changes of the set of stage folders.
    template <typename Body> auto withRootLock(Body&& body) const {
        LockHolder lock = takeRootLock();
        return body();
    }

    StagedBatch stage(const ShareAttempt& attempt, std::stop_token token = {}) const;
    StagedBatch stage(const DroppedSharePreparation& preparation, std::stop_token token = {}) const;
    std::shared_ptr<ShelfFileSnapshot> snapshot(const SessionFile& file, std::stop_token token = {}) const;
    std::shared_ptr<ShelfFileSnapshot> exportSnapshot(const SessionFile& file, std::stop_token token = {}) const;

    // Stage folders (canonical upper-case UUID names, owner-only folders), in listing order.
    std::vector<std::pair<Uuid, std::string>> listStages() const;
    // Removes every stage folder not named in `keeping`; throws only when they cannot be listed.
    void removeStages(const UuidSet& keeping) const;
    // Removes one stage folder; never throws.
    void removeStage(const Uuid& id) const noexcept;

    // Takes one stage folder out of the set of stage folders at once (a rename inside the root
    // lock, which the caller holds) and leaves its content for collectRetiredStages(). Used where
    // a large folder must not hold up the caller. Never throws.
    void retireStage(const Uuid& id) const noexcept;
    // Retires every stage folder not named in `keeping` (caller holds both locks); throws only
    // when they cannot be listed.
    void retireStages(const UuidSet& keeping) const;
    // Deletes retired stage folders (slow; meant for a worker thread), giving up early once
    // `stop` is set; what is left is collected next time. Never throws.
    void collectRetiredStages(const std::atomic<bool>* stop = nullptr) const noexcept;

    // Marks a staged copy as kept only in case it is still wanted (the file manager may still
    // paste it): when a new staging finds no room left (too many folders or too many bytes),
    // such copies go, the oldest first, before the staging is refused. The caller keeps the
    // snapshot; releasing it later is harmless once its folder is gone. Only live copies block.
    void keepReleasable(const std::shared_ptr<ShelfFileSnapshot>& snapshot) const;
    // The same for a whole stage folder no snapshot holds: the copies of a send that the sharing
    // service took, which it may still be reading. They give way with the others, oldest first,
    // rather than hold their place until their hour is over.
    void keepReleasableStage(const Uuid& id) const;

    // Called once room comes back after a staging was refused for the lack of it (the stage
    // folders or the byte budget ran out, or the disk was full): when a copy has gone since and a
    // new staging of the refused size would find room. A staging that succeeds meanwhile ends the
    // wait without a call. Called on whichever thread let the copy go (a worker); set by the
    // vault's owner, shared by every copy of this vault.
    void setRoomListener(std::function<void()> listener) const;
    // Copies have gone: tells the listener when this brings back the room a refusal missed.
    // Walks the staging folder (slow): call it on a worker.
    void noteRoomFreed() const noexcept;

    // Retired stage folders not yet deleted (owner-only folders), as paths.
    std::vector<std::string> listRetiredStages() const;
    // The remaining byte budget after all stage folders, retired ones included.
    std::int64_t remainingBudget() const;

    // ---- Lock plumbing ----
    class LockHolder {
    public:
        LockHolder(UniqueFd fd, std::string key);
        LockHolder(LockHolder&&) noexcept = default;
        ~LockHolder();

    private:
        UniqueFd m_fd;
        std::string m_key;
    };
    LockHolder takeCopyLock(std::stop_token token) const;
    LockHolder takeRootLock() const;

    // The copy step: copies the open source into `destination` (created, never replaced) with the
    // given final mode and no access-control list. Gives the copy's status record.
    struct stat copyFile(int sourceFd, const struct stat& sourceStatus, const std::string& destination,
                         mode_t mode, const std::stop_token& token) const;

private:
    class AccessBracket {
    public:
        AccessBracket(const VaultSystem& system, QUrl url)
            : m_system(system), m_url(std::move(url)), m_started(system.startAccess(m_url)) {}
        ~AccessBracket() {
            if (m_started)
                m_system.stopAccess(m_url);
        }

    private:
        const VaultSystem& m_system;
        QUrl m_url;
        bool m_started;
    };

    StagedBatch runStaging(const ShareAttempt& attempt, const std::vector<QUrl>* sources, bool exporting,
                           const std::stop_token& token) const;
    // The staging itself; `need` follows the file being copied, `largest` the largest one copied.
    StagedBatch stageFiles(const ShareAttempt& attempt, const std::vector<QUrl>* sources, bool exporting,
                           const std::stop_token& token, std::int64_t& need, std::int64_t& largest) const;
    std::int64_t createStageFolder(const Uuid& id) const;
    std::uint16_t copyWithBudget(int sourceFd, const struct stat& sourceStatus, const std::string& destination,
                                 std::int64_t& budget, bool exporting, const std::stop_token& token) const;
    std::shared_ptr<ShelfFileSnapshot> makeSnapshot(const SessionFile& file, bool exporting,
                                                    std::stop_token token) const;
    // Removes the oldest copy marked releasable that still has its folder (the caller holds the
    // root lock) and gives the bytes that folder held; nullopt when there is none.
    std::optional<std::int64_t> releaseOldestKept() const;
    // Releases kept copies until `budget` reaches `needed`; false when they run out first.
    bool releaseKeptFor(std::int64_t needed, std::int64_t& budget) const;

    struct ReleasableCopy {
        Uuid id;
        std::weak_ptr<ShelfFileSnapshot> snapshot; // none for a stage folder kept on its own
        bool folderOnly = false;
        bool gone() const { return !folderOnly && snapshot.expired(); }
    };
    struct ReleasableCopies {
        std::mutex mutex;
        std::deque<ReleasableCopy> copies; // oldest first
        // A staging refused for room, and the bytes of the file it could not take.
        bool refusedForRoom = false;
        std::int64_t refusedNeed = 0;
        std::function<void()> roomListener;
    };
    void noteRefusedForRoom(std::int64_t need) const;
    void noteStagingSucceeded(std::int64_t largest) const;

    std::string m_root;
    std::int64_t m_byteLimit;
    std::shared_ptr<const VaultSystem> m_system;
    bool m_recreatesRoot = false;
    // Shared by every copy of this vault.
    std::shared_ptr<ReleasableCopies> m_releasable;
};

// The export mode of a source: read for the owner plus the owner's write and execute bits.
std::uint16_t exportModeOf(mode_t sourceMode);

// One staged copy handed to the file browser; releasing the last reference removes its stage
// folder.
class ShelfFileSnapshot {
public:
    ShelfFileSnapshot(QUrl url, Uuid id, FileVault vault, std::uint16_t exportMode);
    ~ShelfFileSnapshot();
    ShelfFileSnapshot(const ShelfFileSnapshot&) = delete;
    ShelfFileSnapshot& operator=(const ShelfFileSnapshot&) = delete;

    const QUrl& url() const { return m_url; }
    const Uuid& id() const { return m_id; }
    const FileVault& vault() const { return m_vault; }
    std::uint16_t exportMode() const { return m_exportMode; }

    // Copies the snapshot to `destination` with its export mode; never replaces an existing file
    // (PosixError EEXIST).
    void exportTo(const QUrl& destination, std::stop_token token = {}) const;

private:
    QUrl m_url;
    Uuid m_id;
    FileVault m_vault;
    std::uint16_t m_exportMode;
};

} // namespace brevold
