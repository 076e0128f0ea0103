/*
 * Holds the selection, the status message and the one open preview of the tray's files, and
 * announces changes through changed(). Staging a copy runs on the background runner, and its
 * result is posted back through qApp, so the model's members are touched on the application's
 * thread alone. Such a job carries its own copies of what it needs and a QPointer, because the
 * panel may be gone before it ends. Staged copies travel as shared pointers, and release() hands
 * the model's reference to the runner to be dropped there.
 */
#include "app/files/model/ShelfFileBrowserModel.h"

#include "core/text/Localization.h"
#include "core/text/ShownName.h"
#include "app/tray/HostSessionModel.h"
#include "core/sessions/FileUrl.h"
#include "platform/clipboard/Pasteboard.h"

#include <QTimer>

#include <QCoreApplication>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace brevold {

namespace {

// The default when the constructor gets no runner: jobs go to Qt's global thread pool, so they may
// run at the same time and end in any order.
ShelfFileBrowserModel::RunInBackground defaultRunner() {
    return [](std::function<void()> job) { QThreadPool::globalInstance()->start(std::move(job)); };
}

} // namespace

QSizeF ShelfFileBrowserModel::embeddedSize(int fileCount, bool previewing) {
    if (previewing)
        return QSizeF(400, 278);
    if (fileCount < 1)
        return QSizeF(400, 108);
    // Rows beyond the fifth add no height. Each row takes 32 with 1 between neighbours, plus a
    // fixed 114: 3 files give 96 + 2 + 114 = 212, and 5 or more give 160 + 4 + 114 = 278, the
    // height of the preview pane.
    const int m = std::min(fileCount, 5);
    return QSizeF(400, 32 * m + (m - 1) + 20 + 24 + 16 + 54);
}

std::optional<QSizeF> ShelfFileBrowserModel::reportedSize(double measuredHeight) {
    // The negated comparison refuses NaN as well as zero and negative heights. A measured 120.2 is
    // rounded up to 121, which gives 175.
    if (!(measuredHeight > 0))
        return std::nullopt;
    return QSizeF(400, std::ceil(measuredHeight) + 54);
}

QString ShelfFileBrowserModel::copyErrorMessage(const std::exception_ptr& error) {
    // Rethrowing is the way to get at the type inside an exception_ptr. The specific handlers
    // stand before std::exception, which would otherwise take whichever of them derive from it;
    // what none of them knows falls through to the general text at the end.
    try {
        std::rethrow_exception(error);
    } catch (const FileVaultException& vault) {
        if (vault.code() == FileVaultError::stagingFull)
            return localized(QStringLiteral("파일 사본을 준비할 임시 공간이 부족합니다."));
        if (vault.code() == FileVaultError::stagingUnavailable)
            return localized(QStringLiteral("파일 사본을 준비할 수 없습니다."));
        return localizedErrorMessage(vault);
    } catch (const ShelfImageConversionError& conversion) {
        return localizedErrorMessage(conversion);
    } catch (const std::exception& other) {
        return localizedErrorMessage(other);
    } catch (...) {
    }
    return localized(QStringLiteral("파일 사본을 준비할 수 없습니다."));
}

ShelfFileBrowserModel::ShelfFileBrowserModel(HostSessionModel& model, Pasteboard& pasteboard, bool embedded,
                                             RunInBackground runInBackground, QObject* parent)
    : QObject(parent), m_model(model), m_pasteboard(pasteboard), m_embedded(embedded),
      m_runInBackground(runInBackground ? std::move(runInBackground) : defaultRunner()) {
    // The starting list must be recorded before the first sessionChanged(), which compares against
    // it to tell whether the files changed.
    for (const SessionFile& file : files())
        m_fileIDs.push_back(file.id);
    connect(&m_model, &HostSessionModel::sessionChanged, this, &ShelfFileBrowserModel::sessionChanged);
    // The tray's newest outcome replaces the panel's own last message; a cleared outcome leaves it.
    connect(&m_model, &HostSessionModel::feedbackChanged, this, [this] {
        if (m_model.feedback())
            m_message.reset();
        emit changed();
    });
    connect(&m_model, &HostSessionModel::storageErrorChanged, this, &ShelfFileBrowserModel::changed);
    connect(&m_model, &HostSessionModel::isSharingChanged, this, &ShelfFileBrowserModel::changed);
    connect(&m_model, &HostSessionModel::shareAvailabilityChanged, this, &ShelfFileBrowserModel::changed);
}

ShelfFileBrowserModel::~ShelfFileBrowserModel() {
    // The stop request reaches a job still at work through the shared stop source. Its queued
    // result then finds the QPointer null and releases its own copy, so the destructor need not
    // wait.
    if (m_previewTask)
        m_previewTask->request_stop();
    if (m_previewLease)
        release(std::move(m_previewLease->snapshot));
}

const std::vector<SessionFile>& ShelfFileBrowserModel::files() const {
    // A static empty list gives the returned reference something to refer to while the tray has no
    // session.
    static const std::vector<SessionFile> none;
    return m_model.session() ? m_model.session()->files : none;
}

void ShelfFileBrowserModel::sessionChanged() {
    std::vector<Uuid> ids;
    for (const SessionFile& file : files())
        ids.push_back(file.id);
    // The comparison includes the order, so a reordered tray gets in here too, but only a selected
    // file that is gone has an effect. With A and B selected, removing B empties the whole
    // selection and says so, rather than leaving an action to run on A alone; adding C changes
    // nothing.
    if (ids != m_fileIDs) {
        m_fileIDs = ids;
        const UuidSet present(ids.begin(), ids.end());
        bool missing = false;
        for (const Uuid& id : m_selected)
            missing = missing || !present.contains(id);
        if (missing) {
            m_selected.clear();
            m_message = HostSessionModel::selectionChangedMessage();
        }
    }
    emit changed();
}

void ShelfFileBrowserModel::setSelected(const Uuid& id, bool selected) {
    // A new choice retires the panel's last message, such as the one about a changed selection,
    // and lets the tray's own status show again.
    m_message.reset();
    if (selected)
        m_selected.insert(id);
    else
        m_selected.erase(id);
    emit changed();
}

void ShelfFileBrowserModel::clearSelection() {
    m_selected.clear();
    emit changed();
}

QString ShelfFileBrowserModel::countText() const {
    if (!m_selected.empty()) {
        return localizedFormat(QStringLiteral("선택 %d개"), {int(m_selected.size())});
    }
    return localizedCountFormat(QStringLiteral("파일 %d개"), std::int64_t(files().size()));
}

QString ShelfFileBrowserModel::clearSelectionTitle() const {
    return localized(QStringLiteral("선택 해제"));
}

QString ShelfFileBrowserModel::shareAllTitle() const {
    return localized(QStringLiteral("전체 KDE Connect…"));
}

QString ShelfFileBrowserModel::shareSelectedTitle() const {
    return localized(QStringLiteral("선택 KDE Connect…"));
}

bool ShelfFileBrowserModel::isDuplicatedName(const SessionFile& file) const {
    // The file itself is in the list and counts as one, so a second match is needed before the
    // name is a duplicate.
    int same = 0;
    for (const SessionFile& other : files())
        same += other.name == file.name ? 1 : 0;
    return same > 1;
}

QString ShelfFileBrowserModel::parentPath(const SessionFile& file) {
    const QString path = file.url.path();
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    // "/home/a.txt" gives "/home". A file directly under the root has its slash at 0, where
    // cutting would leave an empty text, so it gives "/"; a path with no slash at all does the
    // same.
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

QString ShelfFileBrowserModel::accessibleName(const SessionFile& file) const {
    // Read as shown: a screen reader that met a raw carriage return would say "cr".
    return isDuplicatedName(file) ? shownFileName(file.name) + QStringLiteral(", ") + shownFileName(parentPath(file))
                                  : shownFileName(file.name);
}

std::optional<QString> ShelfFileBrowserModel::statusText() const {
    if (m_message)
        return m_message;
    if (m_model.storageError())
        return m_model.storageError();
    return m_model.feedback();
}

void ShelfFileBrowserModel::setMessage(std::optional<QString> message) {
    m_message = std::move(message);
    emit changed();
}

void ShelfFileBrowserModel::reveal(const Uuid& id) {
    // Cleared before the attempt, so that a failure's text is what remains. Errors end here as the
    // status line and do not reach the caller.
    m_message.reset();
    try {
        m_model.revealInFinder(id);
    } catch (...) {
        m_message = copyErrorMessage(std::current_exception());
    }
    emit changed();
}

void ShelfFileBrowserModel::remove(const Uuid& id) {
    // The order matters: a message that sessionChanged() sets in answer to the removal must not be
    // wiped afterwards.
    m_message.reset();
    m_model.removeFiles({id});
    emit changed();
}

void ShelfFileBrowserModel::release(std::shared_ptr<ShelfFileSnapshot> snapshot) const {
    // The pointer is moved into the job, so this side keeps no reference that could make the
    // removal happen here. Other holders, such as a running conversion, keep the copy alive beyond
    // this. Null is ignored.
    if (snapshot)
        m_runInBackground([snapshot = std::move(snapshot)]() mutable { snapshot.reset(); });
}

QString ShelfFileBrowserModel::previewTitle() const {
    // Once the staged copy is there the title is the copy's file name; until then it is the name
    // recorded in the tray.
    if (m_previewLease && m_previewLease->snapshot)
        return QString::fromStdString(lastPathComponent(pathOfUrl(m_previewLease->snapshot->url())));
    return m_previewFile ? m_previewFile->name : QString();
}

// Runs in three steps: the file is shown as pending, a worker stages and examines a copy, and the
// queued part at the end installs the result if it is still wanted. Between the first and the
// last, previewFile() is set while the lease may still be missing.
void ShelfFileBrowserModel::openPreview(const SessionFile& file) {
    m_message.reset();
    m_previewFile = file;
    emit changed();
    auto task = std::make_shared<std::stop_source>();
    m_previewTask = task;
    // The pair needs some value outside the try block; the lookup either replaces it or the method
    // returns.
    std::pair<FileVault, SessionFile> source{FileVault(std::string()), file};
    try {
        source = m_model.source(file.id);
    } catch (...) {
        m_message = copyErrorMessage(std::current_exception());
        closePreview();
        return;
    }
    QPointer<ShelfFileBrowserModel> self(this);
    const Uuid id = file.id;
    // The worker must not touch the model. It only carries `self` along for the queued part, and
    // takes the runner by value so that a copy can be released even after the model is gone.
    m_runInBackground([self, task, id, vault = source.first, current = source.second, runner = m_runInBackground] {
        std::shared_ptr<ShelfFileSnapshot> snapshot;
        auto lease = std::make_shared<ShelfPreviewLease>();
        bool convertible = false;
        std::optional<QString> refusal;
        std::exception_ptr error;
        try {
            // The copy is staged first because the two examinations below read the copy and not
            // the tray's file.
            snapshot = vault.snapshot(current, task->get_token());
            convertible = ShelfImageConversion::canConvert(*snapshot);
            if (!convertible)
                refusal = ShelfImageConversion::refusalReason(pathOfUrl(snapshot->url()));
            // Loaded at twice the pane's size, so 776 × 384 pixels.
            lease->preview = FilePreview::load(pathOfUrl(snapshot->url()), QSize(kPreviewWidth, kPreviewHeight) * 2,
                                               task->get_token());
            // Moved into the lease only after the preview has loaded. If anything above throws,
            // the copy stays in the local pointer and goes when the worker's job ends.
            lease->snapshot = std::move(snapshot);
        } catch (...) {
            error = std::current_exception();
        }
        QMetaObject::invokeMethod(qApp, [self, task, id, lease, convertible, refusal, error, runner]() mutable {
            // A result counts only if the model lives, the task was not stopped and the same file
            // is still the one shown. Opening B while A is loading makes A's result fail on the
            // id, even though A's task was not stopped.
            const bool current = self && !task->stop_requested() && self->m_previewFile && self->m_previewFile->id == id;
            if (!current) {
                // A late result: its staged copy goes at once.
                if (lease->snapshot)
                    runner([lease] { lease->snapshot.reset(); });
                return;
            }
            if (error) {
                // closePreview() leaves the message alone, so the text set here survives it.
                self->m_message = copyErrorMessage(error);
                self->closePreview();
                return;
            }
            self->m_previewLease = lease;
            self->m_canConvertImage = convertible;
            self->m_conversionRefusal = refusal;
            emit self->changed();
        }, Qt::QueuedConnection);
    });
}

void ShelfFileBrowserModel::closePreview() {
    // Also runs with no preview open, where it just announces a change. The stop request makes a
    // pending result drop itself, since resetting the pointer alone would not end the task: the
    // job holds a reference too.
    if (m_previewTask)
        m_previewTask->request_stop();
    m_previewTask.reset();
    m_previewFile.reset();
    // The snapshot is moved out of the lease first. Dropping the lease as it is could remove the
    // copy from disk on this thread.
    if (m_previewLease)
        release(std::move(m_previewLease->snapshot));
    m_previewLease.reset();
    m_canConvertImage = false;
    m_conversionRefusal.reset();
    emit changed();
}

void ShelfFileBrowserModel::convert(ShelfImageFormat format, const ConvertImage& convert) const {
    // The callee gets a shared reference, so a conversion under way keeps its staged copy when the
    // preview closes. Nothing happens before the lease has arrived.
    if (m_previewFile && m_previewLease && m_previewLease->snapshot && convert)
        convert(*m_previewFile, m_previewLease->snapshot, format);
}

void ShelfFileBrowserModel::copyForFinder(const SessionFile& file) {
    // Read before staging starts, so that anything the user copies meanwhile is noticed. If the
    // count was 7 here and is 8 when the copy is ready, the newer content stays and the user is
    // asked to copy again.
    const qint64 before = m_pasteboard.changeCount();
    std::pair<FileVault, SessionFile> source{FileVault(std::string()), file};
    try {
        source = m_model.source(file.id);
    } catch (...) {
        m_message = copyErrorMessage(std::current_exception());
        emit changed();
        return;
    }
    // Set only after the lookup succeeded; the queued part below clears it on each path where the
    // model still exists.
    m_copyingForFinder = true;
    m_message.reset();
    emit changed();
    QPointer<ShelfFileBrowserModel> self(this);
    m_runInBackground([self, before, vault = source.first, current = source.second, runner = m_runInBackground,
                       hold = m_copyHoldAfterChangeMs] {
        std::shared_ptr<ShelfFileSnapshot> snapshot;
        std::exception_ptr error;
        try {
            snapshot = vault.exportSnapshot(current);
        } catch (...) {
            error = std::current_exception();
        }
        QMetaObject::invokeMethod(qApp, [self, before, snapshot, error, runner, hold]() mutable {
            // The pasteboard is the browser's, known to live only as long as the browser: a copy
            // that comes back after the browser went is let go, not placed.
            if (!self) {
                if (snapshot)
                    runner([snapshot = std::move(snapshot)]() mutable { snapshot.reset(); });
                return;
            }
            Pasteboard* pasteboard = &self->m_pasteboard;
            std::optional<QString> message;
            if (error) {
                message = copyErrorMessage(error);
            } else if (pasteboard->changeCount() == before) {
                // The moved pointer is empty after this call, so the release further down concerns
                // only a copy that was not offered to the pasteboard.
                message = placeCopy(std::move(snapshot), *pasteboard, runner, hold)
                              ? localized(QStringLiteral("파일 관리자에서 Ctrl+V로 사본을 붙여넣으세요."))
                              : localized(QStringLiteral("파일 사본을 복사할 수 없습니다."));
            } else {
                message = localized(QStringLiteral("클립보드가 바뀌었습니다. 다시 복사하세요."));
            }
            if (snapshot)
                runner([snapshot = std::move(snapshot)]() mutable { snapshot.reset(); });
            self->m_message = message;
            self->m_copyingForFinder = false;
            emit self->changed();
        }, Qt::QueuedConnection);
    });
}

bool ShelfFileBrowserModel::placeCopy(std::shared_ptr<ShelfFileSnapshot> snapshot, Pasteboard& pasteboard,
                                      const RunInBackground& runInBackground, int holdAfterChangeMs) {
    // On failure no watcher is installed, and the copy goes with the parameter.
    if (!pasteboard.clearAndWriteFileUrl(snapshot->url()))
        return false;
    // Read after the write, so that a notification about this very write does not count as the
    // pasteboard moving on.
    const qint64 placed = pasteboard.changeCount();
    // The watcher holds the copy until the pasteboard's content changes; it then hands the copy to
    // a timer that lets it go after the hold, and removes itself. A clipboard manager that took
    // the content over (or keeps it in its history) can still paste it meanwhile.
    auto watcher = std::make_shared<int>(0);
    // The observer's id is known only once it is registered, and the copy must be taken out of the
    // closure later; both therefore live behind shared pointers that the closure can change
    // through.
    auto held = std::make_shared<std::shared_ptr<ShelfFileSnapshot>>(std::move(snapshot));
    *watcher = pasteboard.addChangeObserver([&pasteboard, watcher, held, placed, runInBackground, holdAfterChangeMs] {
        // The second test covers a further change arriving before the queued removal has run: the
        // copy is already handed over and must not be handed over twice.
        if (pasteboard.changeCount() == placed || !*held)
            return;
        // Kept only in case from now on: a new copy that finds the staging area full takes the
        // room of the oldest such copy rather than fail.
        (*held)->vault().keepReleasable(*held);
        // Keeping the copy releasable has to come first, as this empties the holder. The default
        // hold is 1,800,000 ms, half an hour; a negative one counts as 0. The last step again
        // drops the copy through the runner.
        QTimer::singleShot(std::max(holdAfterChangeMs, 0), qApp, [copy = std::move(*held), runInBackground]() mutable {
            runInBackground([copy = std::move(copy)]() mutable { copy.reset(); });
        });
        held->reset();
        const int id = *watcher;
        // Queued because this code runs inside the observer itself; removing it at once could
        // destroy the closure while it executes.
        QMetaObject::invokeMethod(qApp, [&pasteboard, id] { pasteboard.removeChangeObserver(id); }, Qt::QueuedConnection);
    });
    return true;
}

void ShelfFileBrowserModel::handleDismissal() {
    // A Copy for Finder under way is not stopped by this; its outcome still arrives as the status
    // message.
    closePreview();
    m_selected.clear();
    if (m_embedded)
        m_message.reset();
    emit changed();
}

} // namespace brevold
