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

#include <algorithm>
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

// Writes a store file whole; 0 or the errno.
static int writeStoreFile(const StoreSaving::FileWrite& write, const std::string& path, std::string_view bytes) {
    if (write)
        return write(path, bytes);
    errno = 0;
    if (writeFileAtomically(path, bytes, 0600))
        return 0;
    return errno != 0 ? errno : EIO;
}

// Saves the state file on its own thread, in the order the saves were asked for, and runs the
// jobs posted between them in that same order. A save still waiting when a newer one comes is
// replaced by it: every save holds the whole state. Entries set aside go to their own file before
// any state without them is written; until that file is written, no state is.
class StateWriter {
public:
    StateWriter(std::string path, std::string asidePath, StoreSaving saving)
        : m_path(std::move(path)), m_asidePath(std::move(asidePath)), m_saving(std::move(saving)),
          m_thread([this] { run(); }) {}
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

    void save(std::string bytes, std::uint64_t ticket, std::optional<std::string> aside) {
        {
            std::lock_guard lock(m_mutex);
            if (aside)
                m_aside = std::move(aside);
            if (!m_jobs.empty() && m_jobs.back().bytes) {
                m_jobs.back().bytes = std::move(bytes);
                m_jobs.back().ticket = ticket;
            } else {
                m_jobs.push_back(Job{std::move(bytes), ticket, {}});
            }
        }
        m_wake.notify_all();
    }
    void post(std::function<void()> work) {
        {
            std::lock_guard lock(m_mutex);
            m_jobs.push_back(Job{std::nullopt, 0, std::move(work)});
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
        std::uint64_t ticket = 0;
        std::function<void()> work;
    };

    // Writes `bytes`; on failure reports it and keeps them for the last try at the end.
    void write(std::string bytes, std::uint64_t ticket) {
        std::optional<std::string> aside;
        {
            std::lock_guard lock(m_mutex);
            aside = m_aside;
        }
        int error = 0;
        if (aside)
            error = writeStoreFile(m_saving.writeFile, m_asidePath, *aside);
        if (error == 0) {
            if (aside) {
                std::lock_guard lock(m_mutex);
                if (m_aside == aside)
                    m_aside.reset();
            }
            error = writeStoreFile(m_saving.writeFile, m_path, bytes);
        }
        {
            std::lock_guard lock(m_mutex);
            if (error == 0)
                m_unsaved.reset();
            else
                m_unsaved = Unsaved{std::move(bytes), ticket};
        }
        if (error != 0 && m_saving.failed)
            m_saving.failed(error);
        if (m_saving.settled)
            m_saving.settled(ticket, error);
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
                    write(std::move(*job.bytes), job.ticket);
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
                    write(std::move(unsaved->bytes), unsaved->ticket);
                }
                return;
            }
        }
    }

    struct Unsaved {
        std::string bytes;
        std::uint64_t ticket = 0;
    };

    const std::string m_path;
    const std::string m_asidePath;
    const StoreSaving m_saving;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<Job> m_jobs;
    std::optional<Unsaved> m_unsaved;
    // The whole content of the file of set-aside entries, until it is written.
    std::optional<std::string> m_aside;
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

SessionState SessionStore::decodeStateFile(const std::string& bytes, std::vector<std::string>* setAside) {
    const nlohmann::json document = parseStateFile(bytes);
    json::object(document, "state");
    std::int64_t version = json::int64(json::required(document, "schemaVersion"), "schemaVersion");
    if (version != SessionState::kSchemaVersion)
        throw SessionStoreException(SessionStoreError::unsupportedSchema);
    std::vector<nlohmann::json> aside;
    SessionState decoded = decodeState(document, setAside ? &aside : nullptr);
    decoded.validate();
    if (setAside)
        for (const auto& entry : aside)
            setAside->push_back(entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    return decoded;
}

namespace {
// The file of set-aside entries with `entries` added to what it holds already (each kept once).
// What it held that is not such a list is kept as its first element.
std::string setAsideFileContent(const std::string& path, const std::vector<std::string>& entries) {
    nlohmann::json list = nlohmann::json::array();
    std::string existing;
    try {
        existing = readSmallFile(path, kStateFileLimit);
    } catch (const PosixError&) {
    }
    if (!existing.empty()) {
        nlohmann::json parsed = nlohmann::json::parse(existing, nullptr, false);
        if (parsed.is_array())
            list = std::move(parsed);
        else
            list.push_back(parsed.is_discarded() ? nlohmann::json(existing) : std::move(parsed));
    }
    for (const auto& entry : entries) {
        nlohmann::json value = nlohmann::json::parse(entry, nullptr, false);
        if (std::find(list.begin(), list.end(), value) == list.end())
            list.push_back(std::move(value));
    }
    return list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
} // namespace

SessionStore::SessionStore(const std::string& root, const Clock* clock, std::shared_ptr<const VaultSystem> system,
                           StoreSaving saving)
    : m_root(normalisedRoot(root)), m_vault(m_root + "/Staging", FileVault::kDefaultByteLimit, std::move(system), true),
      m_clock(clock), m_owner(std::this_thread::get_id()), m_writeFile(saving.writeFile) {
    // A store folder left readable by others (a copied home, a restored backup) is the user's
    // own still: it is made private again rather than refused.
    FileVault::restrictOwnDirectory(m_root);
    FileVault::prepareDirectory(m_root, true);
    m_lock = std::make_unique<StoreLock>(m_root + "/session.lock");
    m_statePath = m_root + "/session.json";
    removeAbandonedStateWrites();
    if (saving.background)
        m_writer = std::make_unique<StateWriter>(m_statePath, m_root + "/" + kSetAsideFileName, std::move(saving));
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
        m_state = decodeStateFile(readSmallFile(m_statePath, kStateFileLimit), &m_setAsideEntries);
        if (!m_setAsideEntries.empty()) {
            m_setAsideFile = setAsideFileContent(m_root + "/" + kSetAsideFileName, m_setAsideEntries);
            m_holdSaves = true;
        }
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
    m_holdSaves = false;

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
    if (m_holdSaves) {
        // The file still holds the entries set aside; it is rewritten at the first change.
        m_state = std::move(state);
        return;
    }
    if (m_writer) {
        m_writer->save(std::move(bytes), ++m_saveTicket, std::exchange(m_setAsideFile, std::nullopt));
        m_state = std::move(state);
        return;
    }
    if (m_setAsideFile) {
        if (int error = writeStoreFile(m_writeFile, m_root + "/" + kSetAsideFileName, *m_setAsideFile))
            throw PosixError(error);
        m_setAsideFile.reset();
    }
    if (int error = writeStoreFile(m_writeFile, m_statePath, bytes))
        throw PosixError(error);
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
