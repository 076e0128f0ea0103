#pragma once

#include "core/sessions/FileVault.h"
#include "core/sessions/SessionState.h"

#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace brevold {

class Clock;
class StageCollector;
class StateWriter;

// The held lock on "session.lock": one open store per user account.
class StoreLock {
public:
    // Throws PosixError when the file cannot be opened (a symbolic link, for instance),
    // SessionStoreException(invalidState) when it is not a regular file of the user, and
    // SessionStoreException(alreadyOpen) when another open store holds it.
    explicit StoreLock(const std::string& path);
    int descriptor() const { return m_fd.get(); }

private:
    UniqueFd m_fd;
};

// The result of an import.
struct ImportReport {
    int added = 0;
    int duplicates = 0;
    std::vector<FileVaultError> rejected;
};

// How a store saves its state file.
struct StoreSaving {
    // On the calling thread: every change is adopted only when its save succeeded, and a failed
    // save throws.
    static StoreSaving synchronous() { return {}; }
    // On a worker of the store's own, in the order the changes were made: a change is adopted at
    // once, and a save that fails is reported to `failed` (called on the worker, with the errno)
    // and tried again, whole, with the next change and when the store closes. Stage folders
    // given up are set aside after every save made before it. Closing the store waits for its
    // saves.
    // `settled` (also on the worker) hears how each write ended: the ticket of the newest change
    // it held (SessionStore::lastSaveTicket) and 0 or the errno; every change up to that ticket
    // shares that end.
    static StoreSaving inBackground(std::function<void(int error)> failed,
                                    std::function<void(std::uint64_t ticket, int error)> settled = {}) {
        StoreSaving saving;
        saving.background = true;
        saving.failed = std::move(failed);
        saving.settled = std::move(settled);
        return saving;
    }
    bool background = false;
    std::function<void(int error)> failed;
    std::function<void(std::uint64_t ticket, int error)> settled;
    // Writes a file of the store whole (the state file, the file of set-aside entries): 0 or the
    // errno. Empty: an atomic replacement on disk. Tests put a full disk here.
    using FileWrite = std::function<int(const std::string& path, std::string_view bytes)>;
    FileWrite writeFile;
};

// The tray's persistent share session: its state file, its lock and its staging vault. Confined
// to the thread that opened it (the main thread). Every change is made on a copy and saved as a
// whole (see StoreSaving for when it is adopted).
class SessionStore {
public:
    static constexpr double kRetentionSeconds = 604800;
    // How long the copies of an attempt whose items reached the sharing service are kept after it
    // ended: the service may read them after it reported (KDE Connect's daemon sends each file
    // after its client returned). They go sooner once the service has read them (noteStageRead)
    // or a new copy needs their room, and when the store closes at the latest.
    static constexpr double kHandedOverSeconds = 3600;

    // Opens (or creates) the store under `root`. `clock` gives seconds since 2001-01-01; null
    // means the system's wall clock. Throws SessionStoreException, FileVaultException,
    // PosixError or DecodingError; a state file that cannot be read is never changed.
    explicit SessionStore(const std::string& root, const Clock* clock = nullptr,
                          std::shared_ptr<const VaultSystem> system = {},
                          StoreSaving saving = StoreSaving::synchronous());
    ~SessionStore();
    SessionStore(const SessionStore&) = delete;
    SessionStore& operator=(const SessionStore&) = delete;

    // The state a state file's bytes hold, checked whole. Throws SessionStoreException or
    // DecodingError. With `setAside`, a tray file that cannot be read (or repeats another's id or
    // URL) is left out and its JSON added there instead.
    static SessionState decodeStateFile(const std::string& bytes, std::vector<std::string>* setAside = nullptr);
    // The file that keeps the tray entries the state file held but that could not be read: a JSON
    // array of them as they were written, added to at each opening that finds more.
    static constexpr const char* kSetAsideFileName = "session-unreadable.json";

    const FileVault& vault() const { return m_vault; }
    const std::string& root() const { return m_root; }
    const std::string& statePath() const { return m_statePath; }
    const SessionState& state() const { return m_state; }
    // The tray entries of the state file that this opening could not read (their JSON). They are
    // kept in the file kSetAsideFileName before the state file is first rewritten, which happens
    // only at the next change (opening itself then writes nothing).
    const std::vector<std::string>& setAsideEntries() const { return m_setAsideEntries; }
    const ShareSession& session() const { return m_state.session; }
    std::optional<Uuid> pendingDropID() const;
    std::optional<ShareOutcome> lastDropOutcome() const { return m_state.lastDropOutcome; }
    bool recoveredInterruptedDrop() const { return m_recoveredInterruptedDrop; }
    const UuidSet& inheritedStages() const { return m_inheritedStages; }
    bool isSharing() const;
    bool canPurgePreviousStages() const;

    // Tray changes. An import takes the URLs as the vault checked them (FileVault::checkSources
    // with bookmarks, which the app runs on a worker thread); the URL form checks them here, on
    // the calling thread.
    ImportReport importFiles(const std::vector<CheckedSource>& checked);
    ImportReport importFiles(const std::vector<QUrl>& urls);
    void removeFiles(const UuidSet& ids);
    void setActivityHidden(bool hidden);

    // Share attempts. A false result means the event did not fit the attempt's phase.
    std::optional<ShareAttempt> beginAttempt(const std::optional<UuidSet>& selection);
    // A drop share: first the checks that need no file (throws DroppedShareException or
    // FileVaultException(tooManyFiles)), then the dropped URLs as the vault checked them
    // (FileVault::checkSources without bookmarks, stopping at the first error); the URL form
    // checks them here, on the calling thread.
    void checkDropAllowed(const std::vector<QUrl>& urls) const;
    DroppedSharePreparation prepareDroppedShare(const std::vector<QUrl>& urls,
                                                const std::vector<CheckedSource>& checked);
    DroppedSharePreparation prepareDroppedShare(const std::vector<QUrl>& urls);
    bool markPresenting(const StagedBatch& batch);
    bool markServiceWillShare(const Uuid& attemptID);
    bool abandonAttempt(const Uuid& attemptID);
    bool finishAttempt(const Uuid& attemptID, ShareOutcome outcome);
    void purgePreviousStages();
    // The service has read every copy of the attempt (its daemon opened, read and closed them).
    // Copies of an attempt that ended with its items handed over go at once; for an attempt
    // still running they go when it ends so. Copies kept for an unknown outcome stay.
    void noteStageRead(const Uuid& attemptID);

    // Saving: with and without raising the session's revision.
    void commit(SessionState state);
    void persist(SessionState state);

    // Stage folders that are given up leave the set of stage folders at once and are deleted on
    // a worker thread; this waits until that worker is idle (and, saving in the background,
    // until the saves before it are made).
    void waitForStageRemoval();
    // Saving in the background: waits until every change made so far is saved or has failed to
    // be; true when the state file holds the current state. Saving synchronously: true.
    bool flush();
    // Saving in the background: the ticket of the last change handed to the writer (0 before any).
    std::uint64_t lastSaveTicket() const { return m_saveTicket; }

private:
    void finishDrop(const Uuid& id, ShareOutcome outcome);
    void removeStageSoon(const Uuid& id);
    // Removes the handed-over stages held longer than kHandedOverSeconds (all of them with `all`).
    void releaseHandedOverStages(bool all);
    void removeAbandonedStateWrites();
    double now() const;
    void assertOwnerThread() const;

    std::string m_root;
    std::unique_ptr<StoreLock> m_lock;
    std::string m_statePath;
    FileVault m_vault;
    SessionState m_state;
    UuidSet m_inheritedStages;
    const Clock* m_clock;
    bool m_recoveredInterruptedDrop = false;
    std::thread::id m_owner;
    std::shared_ptr<StageCollector> m_collector;
    // Declared after the collector: it is closed (its saves made) before the collector is.
    std::unique_ptr<StateWriter> m_writer;
    std::uint64_t m_saveTicket = 0;
    StoreSaving::FileWrite m_writeFile;
    std::vector<std::string> m_setAsideEntries;
    // The content the file of set-aside entries takes before the next save of the state.
    std::optional<std::string> m_setAsideFile;
    // While opening with entries set aside, changes are adopted but not written.
    bool m_holdSaves = false;
    // Stages of this run whose items the service took, with the time their attempt ended.
    std::vector<std::pair<Uuid, double>> m_handedOver;
    // Running attempts whose copies the service has already read.
    UuidSet m_readStages;
};

} // namespace brevold
