#include "core/sessions/SessionStore.h"

#include "core/sessions/FileUrl.h"
#include "core/sessions/JsonRead.h"
#include "platform/clock/Clock.h"
#include "platform/fileio/AtomicFile.h"

#include <nlohmann/json.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace brevold {

namespace {
// A full tray of 500 files takes about 0.2 MB; anything far larger is not a state file of ours
// and must not be read into memory whole.
constexpr std::size_t kStateFileLimit = 8u << 20;
// The state nests five levels deep; a file of brackets must fail fast instead of building a
// deep tree.
constexpr int kStateDepthLimit = 64;

nlohmann::json parseStateFile(const std::string& bytes) {
    const nlohmann::json::parser_callback_t depthLimit = [](int depth, nlohmann::json::parse_event_t event,
                                                            nlohmann::json&) {
        if ((event == nlohmann::json::parse_event_t::object_start ||
             event == nlohmann::json::parse_event_t::array_start) &&
            depth >= kStateDepthLimit)
            throw DecodingError("session.json nests deeper than " + std::to_string(kStateDepthLimit) + " levels");
        return true;
    };
    try {
        return nlohmann::json::parse(bytes, depthLimit);
    } catch (const nlohmann::json::exception& error) {
        throw DecodingError(std::string("session.json is not JSON: ") + error.what());
    }
}

std::string normalisedRoot(std::string root) {
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    return resolvedParentPath(root);
}
} // namespace

// Deletes retired stage folders on its own thread, so giving up a large stage never holds up
// the caller.
class StageCollector {
public:
    explicit StageCollector(FileVault vault) : m_vault(std::move(vault)), m_thread([this] { run(); }) {}
    ~StageCollector() {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        // A deletion still running stops at its next entry; the rest is collected at the next
        // opening, so closing the store never waits for a large folder.
        m_abandon = true;
        m_wake.notify_all();
        m_thread.join();
    }
    void kick() {
        {
            std::lock_guard lock(m_mutex);
            ++m_requested;
        }
        m_wake.notify_all();
    }
    void waitIdle() {
        std::unique_lock lock(m_mutex);
        m_idle.wait(lock, [this] { return m_done == m_requested; });
    }

private:
    void run() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_stopping || m_done != m_requested; });
            if (m_done != m_requested) {
                auto target = m_requested;
                lock.unlock();
                m_vault.collectRetiredStages(&m_abandon);
                lock.lock();
                m_done = target;
                m_idle.notify_all();
                continue;
            }
            if (m_stopping)
                return;
        }
    }

    FileVault m_vault;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::uint64_t m_requested = 0;
    std::uint64_t m_done = 0;
    bool m_stopping = false;
    std::atomic<bool> m_abandon{false};
    std::thread m_thread;
};

// Saves the state file on its own thread, in the order the saves were asked for, and runs the
// jobs posted between them in that same order. A save still waiting when a newer one comes is
// replaced by it: every save holds the whole state.
class StateWriter {
public:
    StateWriter(std::string path, std::function<void(int)> failed)
        : m_path(std::move(path)), m_failed(std::move(failed)), m_thread([this] { run(); }) {}
    // Makes every save and job asked for, tries a failed last save once more, and ends.
    ~StateWriter() {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    StateWriter(const StateWriter&) = delete;
    StateWriter& operator=(const StateWriter&) = delete;

    void save(std::string bytes) {
        {
            std::lock_guard lock(m_mutex);
            if (!m_jobs.empty() && m_jobs.back().bytes)
                m_jobs.back().bytes = std::move(bytes);
            else
                m_jobs.push_back(Job{std::move(bytes), {}});
        }
        m_wake.notify_all();
    }
    void post(std::function<void()> work) {
        {
            std::lock_guard lock(m_mutex);
            m_jobs.push_back(Job{std::nullopt, std::move(work)});
        }
        m_wake.notify_all();
    }
    bool flush() {
        std::unique_lock lock(m_mutex);
        m_idle.wait(lock, [this] { return m_jobs.empty() && !m_busy; });
        return !m_unsaved;
    }

private:
    struct Job {
        std::optional<std::string> bytes;
        std::function<void()> work;
    };

    // Writes `bytes`; on failure reports it and keeps them for the last try at the end.
    void write(std::string bytes) {
        errno = 0;
        const bool written = writeFileAtomically(m_path, bytes, 0600);
        const int error = errno != 0 ? errno : EIO;
        {
            std::lock_guard lock(m_mutex);
            if (written)
                m_unsaved.reset();
            else
                m_unsaved = std::move(bytes);
        }
        if (!written && m_failed)
            m_failed(error);
    }

    void run() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            if (!m_jobs.empty()) {
                Job job = std::move(m_jobs.front());
                m_jobs.pop_front();
                m_busy = true;
                lock.unlock();
                if (job.bytes)
                    write(std::move(*job.bytes));
                else if (job.work)
                    job.work();
                lock.lock();
                m_busy = false;
                if (m_jobs.empty())
                    m_idle.notify_all();
                continue;
            }
            if (m_stopping) {
                if (auto unsaved = std::exchange(m_unsaved, std::nullopt)) {
                    lock.unlock();
                    write(std::move(*unsaved));
                }
                return;
            }
        }
    }

    const std::string m_path;
    const std::function<void(int)> m_failed;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<Job> m_jobs;
    std::optional<std::string> m_unsaved;
    bool m_busy = false;
    bool m_stopping = false;
    std::thread m_thread;
};

StoreLock::StoreLock(const std::string& path) {
    m_fd.reset(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!m_fd.valid()) {
        // A folder in the lock file's place is a broken store, not a failed call.
        if (errno == EISDIR)
            throw SessionStoreException(SessionStoreError::invalidState);
        throw PosixError(errno);
    }
    struct stat st {};
    if (::fstat(m_fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        m_fd.reset();
        throw SessionStoreException(SessionStoreError::invalidState);
    }
    if (::flock(m_fd.get(), LOCK_EX | LOCK_NB) != 0) {
        int error = errno;
        m_fd.reset();
        if (error == EWOULDBLOCK)
            throw SessionStoreException(SessionStoreError::alreadyOpen);
        throw PosixError(error);
    }
}

SessionState SessionStore::decodeStateFile(const std::string& bytes) {
    const nlohmann::json document = parseStateFile(bytes);
    json::object(document, "state");
    std::int64_t version = json::int64(json::required(document, "schemaVersion"), "schemaVersion");
    if (version != SessionState::kSchemaVersion)
        throw SessionStoreException(SessionStoreError::unsupportedSchema);
    SessionState decoded = decodeState(document);
    decoded.validate();
    return decoded;
}

SessionStore::SessionStore(const std::string& root, const Clock* clock, std::shared_ptr<const VaultSystem> system,
                           StoreSaving saving)
    : m_root(normalisedRoot(root)), m_vault(m_root + "/Staging", FileVault::kDefaultByteLimit, std::move(system), true),
      m_clock(clock), m_owner(std::this_thread::get_id()) {
    // A store folder left readable by others (a copied home, a restored backup) is the user's
    // own still: it is made private again rather than refused.
    FileVault::restrictOwnDirectory(m_root);
    FileVault::prepareDirectory(m_root, true);
    m_lock = std::make_unique<StoreLock>(m_root + "/session.lock");
    m_statePath = m_root + "/session.json";
    removeAbandonedStateWrites();
    if (saving.background)
        m_writer = std::make_unique<StateWriter>(m_statePath, std::move(saving.failed));
    FileVault::restrictOwnDirectory(m_vault.root());
    FileVault::prepareDirectory(m_vault.root(), false);

    struct stat st {};
    bool exists = ::lstat(m_statePath.c_str(), &st) == 0;
    if (!exists && errno != ENOENT)
        throw PosixError(errno);
    if (!exists) {
        persist(SessionState());
    } else {
        if (::lstat(m_statePath.c_str(), &st) != 0)
            throw PosixError(errno);
        if (!S_ISREG(st.st_mode))
            throw SessionStoreException(SessionStoreError::invalidState);
        m_state = decodeStateFile(readSmallFile(m_statePath, kStateFileLimit));
    }

    // A tray attempt cut off by the end of the previous run.
    if (m_state.session.attempt) {
        SessionState next = m_state;
        if (next.session.phase != SharePhase::preparing)
            next.retainStage(next.session.attempt->id, now());
        next.session.endAttempt(ShareOutcome::unknown);
        commit(std::move(next));
    }
    // A drop share cut off the same way.
    if (m_state.pendingDrop) {
        SessionState next = m_state;
        if (next.pendingDrop->phase != SharePhase::preparing)
            next.retainStage(next.pendingDrop->id, now());
        next.pendingDrop.reset();
        next.lastDropOutcome = ShareOutcome::unknown;
        persist(std::move(next));
        m_recoveredInterruptedDrop = true;
    }
    // Expiry of retained stages.
    {
        const double current = now();
        SessionState next = m_state;
        for (const auto& id : m_state.retainedStages) {
            std::optional<double> date;
            if (m_state.retentionDates)
                if (auto it = m_state.retentionDates->find(id); it != m_state.retentionDates->end())
                    date = it->second;
            if (date) {
                if (current - *date >= kRetentionSeconds) {
                    next.retainedStages.erase(id);
                    next.retentionDates->erase(id);
                }
            } else {
                if (!next.retentionDates)
                    next.retentionDates.emplace();
                (*next.retentionDates)[id] = current;
            }
        }
        if (next.retainedStages != m_state.retainedStages || next.retentionDates != m_state.retentionDates)
            persist(std::move(next));
    }
    m_inheritedStages = m_state.retainedStages;

    m_collector = std::make_shared<StageCollector>(m_vault);
    // Sets aside the stage folders no state holds, after the saves above, and also finishes
    // whatever an earlier run had retired but not yet deleted.
    auto retireStray = [vault = m_vault, keeping = m_state.retainedStages, collector = m_collector] {
        try {
            vault.withCopyLock({}, [&] { vault.withRootLock([&] { vault.retireStages(keeping); }); });
        } catch (...) {
        }
        collector->kick();
    };
    if (m_writer)
        m_writer->post(std::move(retireStray));
    else
        retireStray();
}

SessionStore::~SessionStore() {
    try {
        releaseHandedOverStages(true);
    } catch (...) {
    }
    // Every save and stage folder given up is made before the collector stops.
    m_writer.reset();
}

void SessionStore::removeAbandonedStateWrites() {
    // A run that ended in the middle of a save leaves its temporary file behind; with the lock
    // held, no other writer can own one.
    DIR* dir = ::opendir(m_root.c_str());
    if (dir == nullptr)
        return;
    std::vector<std::string> stale;
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name.rfind(".session.json.", 0) == 0)
            stale.push_back(name);
    }
    for (const auto& name : stale)
        ::unlinkat(::dirfd(dir), name.c_str(), 0);
    ::closedir(dir);
}

double SessionStore::now() const { return m_clock ? m_clock->now() : WallClock().now(); }

void SessionStore::assertOwnerThread() const { assert(std::this_thread::get_id() == m_owner); }

std::optional<Uuid> SessionStore::pendingDropID() const {
    if (m_state.pendingDrop)
        return m_state.pendingDrop->id;
    return std::nullopt;
}

bool SessionStore::isSharing() const { return m_state.session.attempt.has_value() || m_state.pendingDrop.has_value(); }

bool SessionStore::canPurgePreviousStages() const { return !m_inheritedStages.empty() && !isSharing(); }

void SessionStore::commit(SessionState state) {
    if (state.session.revision < 0 || state.session.revision >= SessionState::kRevisionCeiling)
        throw SessionStoreException(SessionStoreError::invalidState);
    state.session.revision += 1;
    persist(std::move(state));
}

void SessionStore::persist(SessionState state) {
    std::string bytes = encodeState(state);
    if (m_writer) {
        m_writer->save(std::move(bytes));
        m_state = std::move(state);
        return;
    }
    errno = 0;
    if (!writeFileAtomically(m_statePath, bytes, 0600))
        throw PosixError(errno != 0 ? errno : EIO);
    m_state = std::move(state);
}

void SessionStore::removeStageSoon(const Uuid& id) {
    // A stage folder goes only after the save that gave it up.
    auto retire = [vault = m_vault, id, collector = m_collector] {
        try {
            vault.withRootLock([&] { vault.retireStage(id); });
        } catch (...) {
            return;
        }
        if (collector)
            collector->kick();
    };
    if (m_writer)
        m_writer->post(std::move(retire));
    else
        retire();
}

void SessionStore::releaseHandedOverStages(bool all) {
    const double current = now();
    std::vector<std::pair<Uuid, double>> kept;
    for (const auto& [id, since] : m_handedOver) {
        if (all || current - since >= kHandedOverSeconds || current < since)
            removeStageSoon(id);
        else
            kept.emplace_back(id, since);
    }
    m_handedOver = std::move(kept);
}

void SessionStore::waitForStageRemoval() {
    if (m_writer)
        m_writer->flush();
    if (m_collector)
        m_collector->waitIdle();
}

bool SessionStore::flush() { return m_writer ? m_writer->flush() : true; }

} // namespace brevold
