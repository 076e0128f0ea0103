/*
 * Turns calendar calls into jobs for a single worker thread and brings their answers back to the
 * thread the store lives on. run() carries each job: the worker makes the reader if there is none
 * yet, calls it, and posts back a delivery closure with the paths to watch. Back on the store's
 * thread, updateWatch() adjusts the watcher before the caller's completion runs. A watcher event
 * starts the debounce timer, whose timeout queues a fresh probe and announces the change.
 */
#include "platform/calendar/CalendarStore.h"

#include <QFile>
#include <QPointer>

#include <set>

namespace brevold {

namespace {
// Each watched file takes one of the user's inotify watches; beyond this many only folder
// changes (new, removed or replaced files) are seen.
constexpr std::size_t kMaximumWatchedFiles = 4096;
} // namespace

CalendarStore::CalendarStore(std::vector<std::filesystem::path> roots, QObject* parent, bool lookNow)
    : QObject(parent), m_roots(std::move(roots)) {
    m_worker.setMaxThreadCount(1);
    // The thread never expires, so the reader is used on the same thread for the store's whole
    // life, not on a new one after an idle spell.
    m_worker.setExpiryTimeout(-1);
    m_debounce.setSingleShot(true);
    m_debounce.setInterval(250);
    connect(&m_debounce, &QTimer::timeout, this, [this] {
        // probe() only queues its job, so listeners hear of the change before the look has run;
        // reads they ask for in response queue behind it.
        probe();
        emit storeChanged();
    });
    // Each start() restarts the pause: at 250 ms, changes at 0 and 200 ms give one timeout at 450
    // ms.
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, [this] { m_debounce.start(); });
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, [this] { m_debounce.start(); });
    if (lookNow)
        probe();
}

CalendarStore::~CalendarStore() {
    // The flag goes first so that a running read can end early; clear() then drops the jobs not
    // yet begun. The wait is needed because a running job holds a bare pointer to m_reader.
    m_cancelled->store(true);
    m_worker.clear();
    m_worker.waitForDone();
}

void CalendarStore::run(std::function<std::function<void()>(CalendarReading&)> job) {
    QPointer<CalendarStore> self(this);
    // The worker runs one job at a time and is drained before the store goes.
    std::unique_ptr<CalendarReading>* slot = &m_reader;
    m_worker.start([self, slot, roots = m_roots, cancelled = m_cancelled, job = std::move(job)] {
        // A job reached after cancellation delivers nothing, so its completion is never called.
        if (cancelled->load())
            return;
        if (!*slot) {
            *slot = makeCalendarReader(roots);
            (*slot)->setCancellation(cancelled);
        }
        CalendarReading* reader = slot->get();
        std::function<void()> deliver = job(*reader);
        const bool readable = reader->anyRootReadable();
        auto folders = reader->watchedFolders();
        auto files = reader->watchedFiles();
        // Folders are not counted: 10 folders and 5000 files leave 4106 paths, the first 4096
        // files among them.
        if (files.size() > kMaximumWatchedFiles)
            files.resize(kMaximumWatchedFiles);
        folders.insert(folders.end(), files.begin(), files.end());
        QMetaObject::invokeMethod(
            self.data(),
            [self, deliver = std::move(deliver), readable, folders = std::move(folders)] {
                if (!self)
                    return;
                // Done before the delivery, so a completion that asks anyRootReadable() gets the
                // answer of this very job.
                self->updateWatch(folders, readable);
                deliver();
            },
            Qt::QueuedConnection);
    });
}

void CalendarStore::updateWatch(const std::vector<std::filesystem::path>& folders, bool readable) {
    QStringList wanted;
    for (const auto& folder : folders)
        wanted << QFile::decodeName(folder.c_str());
    wanted.removeDuplicates();
    const QStringList watched = m_watcher.directories() + m_watcher.files();
    QStringList gone;
    for (const QString& path : watched) {
        if (!wanted.contains(path))
            gone << path;
    }
    if (!gone.isEmpty())
        m_watcher.removePaths(gone);
    QStringList added;
    for (const QString& path : wanted) {
        // The watcher forgets a file that is removed or renamed over, so a replaced file is absent
        // from `watched` and is added again here. A path that does not exist now waits for a later
        // job.
        if (!watched.contains(path) && QFile::exists(path))
            added << path;
    }
    if (!added.isEmpty())
        m_watcher.addPaths(added);
    if (readable != m_readable) {
        m_readable = readable;
        emit readabilityChanged(readable);
    }
}

void CalendarStore::probe() {
    run([](CalendarReading& reader) {
        // A read of the to-dos walks every folder, which is what the watch needs.
        (void)reader.incompleteTodos(QStringLiteral("Etc/UTC"));
        // The empty delivery still has an effect, as run() calls updateWatch() ahead of it.
        return std::function<void()>([] {});
    });
}

void CalendarStore::events(std::int64_t fromMs, std::int64_t toMs, const QString& readingZone,
                           Completion<std::vector<CalendarOccurrence>> completion) {
    run([fromMs, toMs, readingZone, completion = std::move(completion)](CalendarReading& reader) mutable {
        // std::function needs a copyable callable; the shared pointer lets the closure be copied
        // without copying the result, which is moved out at the single delivery.
        auto result = std::make_shared<CalendarResult<std::vector<CalendarOccurrence>>>(
            reader.events(fromMs, toMs, readingZone));
        return std::function<void()>([completion = std::move(completion), result] { completion(std::move(*result)); });
    });
}

void CalendarStore::incompleteTodos(const QString& readingZone, Completion<std::vector<CalendarTodo>> completion) {
    run([readingZone, completion = std::move(completion)](CalendarReading& reader) mutable {
        auto result = std::make_shared<CalendarResult<std::vector<CalendarTodo>>>(reader.incompleteTodos(readingZone));
        return std::function<void()>([completion = std::move(completion), result] { completion(std::move(*result)); });
    });
}

void CalendarStore::completeTodo(const QString& id, std::uint64_t revision, std::int64_t nowMs,
                                 std::function<void(std::optional<CalendarFailure>)> completion) {
    run([id, revision, nowMs, completion = std::move(completion)](CalendarReading& reader) mutable {
        auto failure = std::make_shared<std::optional<CalendarFailure>>(reader.completeTodo(id, revision, nowMs));
        return std::function<void()>([completion = std::move(completion), failure] { completion(*failure); });
    });
}

} // namespace brevold
