/*
 * Runs the tray's session on the main thread: it takes files in, shares them, and mirrors the
 * store's state into members and signals through refresh. Slow work goes to a worker with copied
 * data, and its result comes back as a queued call that first checks that the model still exists.
 * An attempt is opened in the store, staged by startAttemptTask, and handed to the service by
 * presentAirDrop; finishAttempt or abandonAttempt closes it, and endShare tells whoever waits.
 * Adds are answered once their save settles. Beside this run the activity sync, and the return of
 * the keyboard focus after a share.
 */
#include "app/tray/HostSessionModel.h"

#include "app/core/MainThread.h"
#include "core/text/BVLanguage.h"
#include "core/text/Localization.h"
#include "app/tray/NearbyDevicePickerDialog.h"
#include "platform/clock/Clock.h"
#include "platform/defaults/Defaults.h"
#include "core/sessions/FileUrl.h"
#include "platform/share/FileReadWatch.h"
#include "platform/share/KdeConnectShareService.h"

#include <QCoreApplication>
#include <QDir>
#include <QPointer>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QThreadPool>

#include <nlohmann/json.hpp>

#include <cassert>
#include <cerrno>
#include <cstring>

namespace brevold {

namespace {

const char* const kStoreUnavailable = "공유 세션 저장소를 열 수 없습니다. 파일은 그대로 보관됩니다.";
const char* const kStoreFailure = "공유 세션을 저장할 수 없습니다. 저장 공간과 접근 권한을 확인하세요.";
// Not localized: pollFocusReturn compares window titles with this exact text, and a picker with
// another title would count as an ordinary open window.
const char* const kAirDropWindowTitle = "KDE Connect";
const char* const kRoomBack = "임시 공간이 다시 생겼습니다. 다시 시도하세요.";
const char* const kDiskFull = "디스크가 가득 차서 보관함을 저장할 수 없습니다. 공간을 비운 뒤 다시 시도하세요.";
const char* const kDiskFullAdd = "디스크가 가득 차서 파일을 보관함에 담지 못했습니다. 공간을 비운 뒤 다시 시도하세요.";
const char* const kSetAsideOne = "보관함 항목 “%@”을(를) 읽을 수 없어 따로 보관했습니다.";
const char* const kSetAsideMany = "보관함 항목 %d개를 읽을 수 없어 따로 보관했습니다.";

QString text(const char* korean) { return localized(QString::fromUtf8(korean)); }

// Completions are optional, and calling an empty std::function would throw.
void report(const HostSessionModel::TextCompletion& done, const std::optional<QString>& answer) {
    if (done)
        done(answer);
}

} // namespace

const QString HostSessionModel::nativeActivityEnabledKey = QStringLiteral("nativeActivityEnabled");

// Chosen by hand rather than through the localization table: Korean for "ko", English for every
// other language.
QString HostSessionModel::selectionChangedMessage() {
    if (BVLanguage::current().resolvedCode() == QStringLiteral("ko"))
        return QString::fromUtf8("공유할 파일이 보관함에서 바뀌었습니다. 다시 선택하세요.");
    return QStringLiteral("The files in your selection changed. Select the files you want to share again.");
}

HostSessionModel::Environment HostSessionModel::Environment::system() {
    Environment environment;
    QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // If there is no data folder or it cannot be made, storeRoot stays empty, and the constructor
    // turns that into a storage error.
    if (!data.isEmpty() && QDir().mkpath(data))
        environment.storeRoot = QFile::encodeName(data + QStringLiteral("/Brevold")).toStdString();
    // Static because the environment keeps a bare pointer to it, which must stay valid for as long
    // as a model uses it.
    static const WallClock wall;
    environment.clock = &wall;
    environment.shareProvider = std::make_shared<KdeConnectShareServiceProvider>(nearbyDevicePickerDialog());
    environment.timeouts = std::make_shared<ContinuousTimeoutScheduler>();
    environment.focus = makeX11FocusEnvironment();
    environment.revealer = makeFileManagerRevealer();
    environment.activityBridge = std::make_shared<NativeActivityBridge>();
    environment.defaults = &Defaults::standard();
    environment.runInBackground = [](std::function<void()> job) { QThreadPool::globalInstance()->start(std::move(job)); };
    // With this on, a save can fail after the operation that caused it has returned; saveSettled
    // receives that result.
    environment.saveInBackground = true;
    return environment;
}

HostSessionModel::HostSessionModel(Environment environment, QObject* parent)
    : QObject(parent), m_env(std::move(environment)) {
    // The bridge and the worker get defaults because later code calls them without a check. The
    // focus environment and the revealer may stay null and are tested where they are used.
    if (!m_env.activityBridge)
        m_env.activityBridge = std::make_shared<NativeActivityBridge>();
    if (!m_env.runInBackground)
        m_env.runInBackground = [](std::function<void()> job) { QThreadPool::globalInstance()->start(std::move(job)); };
    m_nativeActivityEnabled = readActivityPreference();
    m_airDrop = new SystemAirDrop(m_env.shareProvider, m_env.timeouts, this);

    if (m_env.storeRoot.empty()) {
        m_storageError = text(kStoreUnavailable);
    } else {
        StoreSaving saving = StoreSaving::synchronous();
        if (m_env.saveInBackground) {
            QPointer<HostSessionModel> self(this);
            // This can arrive on another thread, so it touches nothing of the model. It posts to
            // the application object, which outlives the model, and tests the pointer on the main
            // thread.
            saving = StoreSaving::inBackground({}, [self](std::uint64_t ticket, int error) {
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [self, ticket, error] {
                        if (self)
                            self->saveSettled(ticket, error);
                    },
                    Qt::QueuedConnection);
            });
        }
        saving.writeFile = m_env.writeStoreFile;
        // If opening fails, m_store stays null and the model still works as an object: its
        // operations report the storage error or do nothing.
        try {
            m_store = std::make_unique<SessionStore>(m_env.storeRoot, m_env.clock, m_env.vaultSystem, std::move(saving));
        } catch (const SessionStoreException& error) {
            m_storageError = localizedErrorMessage(error);
        } catch (...) {
            m_storageError = text(kStoreUnavailable);
        }
        // Assigned directly, since nobody can be connected to feedbackChanged during construction.
        if (m_store && !m_store->setAsideEntries().empty())
            m_feedback = setAsideText(m_store->setAsideEntries());
    }

    QPointer<HostSessionModel> self(this);
    if (m_store) {
        m_copyReads = FileReadWatch::create();
        // The watch may be unavailable; the stages are then shared as usual, without notes of when
        // their copies were read.
        if (m_copyReads) {
            m_copyReadNotifier = new QSocketNotifier(m_copyReads->descriptor(), QSocketNotifier::Read, this);
            connect(m_copyReadNotifier, &QSocketNotifier::activated, this, &HostSessionModel::copiesRead);
        }
        // The vault calls from the worker that let a copy go.
        m_store->vault().setRoomListener([self] {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self] {
                    if (self)
                        self->setFeedback(roomBackMessage());
                },
                Qt::QueuedConnection);
        });
    }
    m_airDrop->willShare = [self](const Uuid& id) {
        if (self)
            self->serviceWillShare(id);
    };
    // The answer tells the service object whether this end was recorded; a model that is gone
    // records nothing.
    m_airDrop->finish = [self](const Uuid& id, ShareOutcome outcome) {
        return self ? self->finishAttempt(id, outcome) : false;
    };
    refresh();
    // With a store, refresh has asked for this already and the two requests merge; without one,
    // this call sends the bridge its first, empty state.
    scheduleActivitySync();
    // Availability starts out unknown, and share postpones itself until this first answer is in.
    checkShareAvailability();
}

HostSessionModel::~HostSessionModel() {
    // Cleared while the store still exists. A room message that is already queued finds its
    // QPointer null and does nothing.
    if (m_store)
        m_store->vault().setRoomListener({});
    delete m_copyReadNotifier; // before the descriptor it watches is closed
    if (m_airDropFocusTask)
        m_airDropFocusTask->cancel();
    if (m_airDropFocus && m_env.focus)
        m_env.focus->removeObserver(m_airDropFocus->resignation);
}

bool HostSessionModel::readActivityPreference() const {
    return m_env.defaults ? m_env.defaults->boolean(nativeActivityEnabledKey) : false;
}

// ---- Mirror and feedback ----

void HostSessionModel::refresh() {
    assert(onMainThread());
    // Each value is stored before its signal goes out, so a slot that calls the getter reads the
    // new one.
    bool canPurge = m_store ? m_store->canPurgePreviousStages() : false;
    if (canPurge != m_canPurgePreviousStages) {
        m_canPurgePreviousStages = canPurge;
        emit canPurgePreviousStagesChanged();
    }
    bool sharing = m_store ? m_store->isSharing() : false;
    if (sharing != m_isSharing) {
        m_isSharing = sharing;
        emit isSharingChanged();
    }
    // The whole session is compared, so calling refresh after an operation that changed nothing
    // emits nothing and starts no sync.
    if (m_store && (!m_session || !(*m_session == m_store->session()))) {
        m_session = m_store->session();
        emit sessionChanged();
        scheduleActivitySync();
    }
}

// Equal text emits no signal; applyImport emits it itself when a repeated message has to show
// again.
void HostSessionModel::setFeedback(std::optional<QString> value) {
    if (value == m_feedback)
        return;
    m_feedback = std::move(value);
    emit feedbackChanged();
}

void HostSessionModel::setOnDropFeedback(std::function<void(const QString&)> callback) {
    m_onDropFeedback = std::move(callback);
    emit onDropFeedbackChanged();
}

void HostSessionModel::sendDropFeedback(const QString& message) {
    if (m_onDropFeedback)
        m_onDropFeedback(message);
}

// Rethrows to find the exception's type, so the pointer must not be null. Callers pass
// std::current_exception() from inside a catch block.
QString HostSessionModel::storeFailureText(const std::exception_ptr& error) const {
    try {
        std::rethrow_exception(error);
    } catch (const ShelfShareException&) {
        return selectionChangedMessage();
    } catch (const PosixError& failure) {
        return saveFailureText(failure.code(), false);
    } catch (...) {
        return text(kStoreFailure);
    }
}

// A full disk and an exhausted quota share one text, and `adding` matters for these two codes
// alone.
QString HostSessionModel::saveFailureText(int error, bool adding) {
    if (error == ENOSPC || error == EDQUOT)
        return adding ? text(kDiskFullAdd) : text(kDiskFull);
    return text(kStoreFailure);
}

QString HostSessionModel::setAsideText(const std::vector<std::string>& entries) {
    // A name the damaged entry still carries says which file it was.
    if (entries.size() == 1) {
        // Parsing with exceptions off gives a discarded value for broken JSON, which is not an
        // object. One unreadable entry therefore ends at the counting text below, with a count of
        // 1.
        const nlohmann::json entry = nlohmann::json::parse(entries.front(), nullptr, false);
        if (entry.is_object()) {
            const auto name = entry.find("name");
            if (name != entry.end() && name->is_string() && !name->get<std::string>().empty())
                return localizedFormat(QString::fromUtf8(kSetAsideOne),
                                       {QString::fromStdString(name->get<std::string>())});
        }
    }
    return localizedCountFormat(QString::fromUtf8(kSetAsideMany), static_cast<std::int64_t>(entries.size()));
}

// A ticket settles every save up to it. With adds waiting on 3, 5 and 8, ticket 5 answers the
// first two and leaves 8 in the queue. This relies on the queue being in ticket order, which
// applyImport keeps by appending the latest ticket.
void HostSessionModel::saveSettled(std::uint64_t ticket, int error) {
    assert(onMainThread());
    std::vector<PendingAdd> settled;
    while (!m_pendingAdds.empty() && m_pendingAdds.front().ticket <= ticket) {
        settled.push_back(std::move(m_pendingAdds.front()));
        m_pendingAdds.pop_front();
    }
    if (error == 0) {
        // The rejection is empty when every file was taken; otherwise the caller hears now which
        // part of its import was refused.
        for (auto& add : settled)
            report(add.done, add.rejection);
        return;
    }
    if (settled.empty()) {
        // The save that undid a refused add fails for the same reason: that was said already.
        if (ticket > m_quietSaveFailuresUpTo)
            setFeedback(saveFailureText(error, false));
        return;
    }
    // The files those adds took in never reached the disk: they leave the tray again, and each
    // caller hears that its add failed.
    UuidSet added;
    for (const auto& add : settled)
        added.insert(add.added.begin(), add.added.end());
    if (m_store) {
        try {
            // An error here is swallowed because the failure of the add itself is reported just
            // below.
            m_store->removeFiles(added);
        } catch (...) {
        }
        // Covers the save made by the removal above. If the add was ticket 7 and its undoing is 8,
        // a failure of 8 stays silent and a failure of 9 is shown.
        m_quietSaveFailuresUpTo = m_store->lastSaveTicket();
    }
    const QString failure = saveFailureText(error, true);
    // Feedback and mirror are brought up to date before the callers are told, so a completion that
    // looks at the model finds the files gone.
    setFeedback(failure);
    refresh();
    for (auto& add : settled)
        report(add.done, failure);
}

// ---- Tray operations ----

void HostSessionModel::checkSourcesInBackground(const std::vector<QUrl>& urls, bool drop,
                                                std::function<void(const std::vector<CheckedSource>&)> apply) {
    // Tickets keep the results in the order of the requests, however the workers finish. If check
    // 1 is done before check 0, it waits in m_checkedSources, and both are applied when 0 arrives.
    const std::uint64_t ticket = m_nextSourceCheck++;
    QPointer<HostSessionModel> self(this);
    // Copied, so the job does not reach into the store. The callers have made sure that there is
    // one.
    FileVault vault = m_store->vault();
    m_env.runInBackground([self, vault, urls, drop, ticket, apply] {
        // A drop stops at its first refusal; an import notes every one. Only imports keep a
        // bookmark.
        std::vector<CheckedSource> checked = vault.checkSources(urls, !drop, drop);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, ticket, apply, checked] {
                if (!self)
                    return;
                self->m_checkedSources[ticket] = [apply, checked] { apply(checked); };
                // Tested on each round, because a callback may destroy the model.
                while (self) {
                    auto next = self->m_checkedSources.find(self->m_nextSourceApply);
                    if (next == self->m_checkedSources.end())
                        break;
                    // Taken out of the map and counted before it runs: a callback that spins the
                    // event loop could re-enter this code, and it must then find the next ticket,
                    // not this one.
                    auto run = std::move(next->second);
                    self->m_checkedSources.erase(next);
                    ++self->m_nextSourceApply;
                    run();
                }
            },
            Qt::QueuedConnection);
    });
}

// Without a store the caller gets the storage error at once, and an empty list succeeds at once.
// Otherwise the answer comes after the background check and, if the import caused a save, after
// that save.
void HostSessionModel::addFiles(const std::vector<QUrl>& urls, TextCompletion done) {
    assert(onMainThread());
    if (!m_store)
        return report(done, m_storageError ? *m_storageError : text("공유 세션을 열 수 없습니다."));
    if (urls.empty())
        return report(done, std::nullopt);
    // Capturing this is enough here, since checkSourcesInBackground runs the callback only while
    // the model exists.
    checkSourcesInBackground(urls, false, [this, done](const std::vector<CheckedSource>& checked) {
        applyImport(checked, done);
    });
}

void HostSessionModel::applyImport(const std::vector<CheckedSource>& checked, TextCompletion done) {
    // This local hides the free function of the same name, hence the qualified brevold::report
    // calls below.
    ImportReport report;
    UuidSet before;
    for (const auto& file : m_store->session().files)
        before.insert(file.id);
    // Compared after the import to learn whether it queued a save that the caller has to wait for.
    const std::uint64_t ticketBefore = m_store->lastSaveTicket();
    std::optional<QString> failure;
    try {
        report = m_store->importFiles(checked);
    } catch (const PosixError& error) {
        failure = saveFailureText(error.code(), true);
    } catch (...) {
        failure = storeFailureText(std::current_exception());
    }
    if (failure) {
        setFeedback(*failure);
        return brevold::report(done, failure);
    }
    QStringList notes;
    if (report.duplicates >= 1)
        notes << localizedCountFormat(QString::fromUtf8("이미 추가한 파일 %d개를 건너뛰었습니다."), report.duplicates);
    std::optional<QString> rejection;
    if (!report.rejected.empty()) {
        // The message gives the number of all refusals but the reason of the first alone: three
        // refused files show a count of 3 and one cause.
        QString first = localizedErrorMessage(FileVaultException(report.rejected.front()));
        rejection = localizedCountFormat(QString::fromUtf8("파일 %d개를 추가하지 못했습니다. %@"),
                                         static_cast<std::int64_t>(report.rejected.size()), {first});
        notes << *rejection;
    }
    const std::optional<QString> feedback = notes.isEmpty() ? std::nullopt : std::optional<QString>(notes.join(u' '));
    // A second import with the same outcome is news all the same: what shows it shows it again.
    if (feedback && feedback == m_feedback)
        emit feedbackChanged();
    else
        setFeedback(feedback);
    refresh();
    // Saved in the background: the caller hears of the add once it is on disk (or not).
    if (m_store->lastSaveTicket() != ticketBefore) {
        // The add waits on the newest ticket, the one covering this import. The ids that were not
        // there before are kept so that saveSettled can take exactly those out again.
        PendingAdd pending{m_store->lastSaveTicket(), {}, std::move(done), rejection};
        for (const auto& file : m_store->session().files)
            if (!before.contains(file.id))
                pending.added.push_back(file.id);
        m_pendingAdds.push_back(std::move(pending));
        return;
    }
    // The import left no save to wait for, so the caller is answered immediately.
    brevold::report(done, rejection);
}

void HostSessionModel::removeFiles(const UuidSet& ids) {
    if (!m_store)
        return;
    try {
        m_store->removeFiles(ids);
    } catch (...) {
        setFeedback(storeFailureText(std::current_exception()));
        return;
    }
    // A successful removal clears whatever message an earlier operation left; a failed one keeps
    // its own text and returns before this.
    setFeedback(std::nullopt);
    refresh();
}

void HostSessionModel::setActivityHidden(bool hidden) {
    if (!m_store)
        return;
    try {
        m_store->setActivityHidden(hidden);
    } catch (...) {
        setFeedback(storeFailureText(std::current_exception()));
        return;
    }
    refresh();
}

void HostSessionModel::purgePreviousStages() {
    if (!m_store || !m_store->canPurgePreviousStages())
        return;
    try {
        m_store->purgePreviousStages();
    } catch (...) {
        setFeedback(storeFailureText(std::current_exception()));
        return;
    }
    setFeedback(text("이전 실행의 KDE Connect 임시 사본을 정리했습니다."));
    refresh();
}

// Returns copies, which a worker can use while the session changes. A missing store and an unknown
// id throw the same error.
std::pair<FileVault, SessionFile> HostSessionModel::source(const Uuid& fileID) const {
    if (m_store)
        for (const auto& file : m_store->session().files)
            if (file.id == fileID)
                return {m_store->vault(), file};
    throw FileVaultException(FileVaultError::unavailable);
}

void HostSessionModel::revealInFinder(const Uuid& fileID, TextCompletion done) {
    assert(onMainThread());
    std::optional<std::pair<FileVault, SessionFile>> found;
    try {
        found = source(fileID);
    } catch (const FileVaultException& error) {
        QString failure = localizedErrorMessage(error);
        setFeedback(failure);
        return report(done, failure);
    }
    QPointer<HostSessionModel> self(this);
    // Verification touches the file system, so it runs off the main thread with its own vault and
    // file entry.
    m_env.runInBackground([self, vault = found->first, file = found->second, done] {
        std::optional<QUrl> verified;
        std::optional<QString> failure;
        try {
            verified = vault.withVerifiedSource(file, [](const QUrl& url) { return url; });
        } catch (const FileVaultException& error) {
            failure = localizedErrorMessage(error);
        } catch (...) {
            failure = localizedErrorMessage(FileVaultException(FileVaultError::unavailable));
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, verified, failure, done] {
                if (!self)
                    return;
                // verified holds a URL exactly when failure is empty, which is what makes the
                // dereference below valid.
                if (failure || !self->m_env.revealer) {
                    if (failure)
                        self->setFeedback(*failure);
                    return report(done, failure);
                }
                // A desktop without a file manager shows nothing: the user hears so.
                self->m_env.revealer->reveal(*verified, [self, done](const std::optional<QString>& shown) {
                    // The file manager may answer after the model is gone. Feedback is skipped
                    // then, but the caller's completion still runs.
                    if (self && shown)
                        self->setFeedback(*shown);
                    report(done, shown);
                });
            },
            Qt::QueuedConnection);
    });
}

// Works on the mirrored state. An availability that is still unknown compares unequal to
// available, so sharing stays off until the first check has answered.
bool HostSessionModel::canShare() const {
    return m_session && !m_isSharing && !m_session->files.empty() && m_shareAvailability == ShareAvailability::available;
}

void HostSessionModel::checkShareAvailability() {
    assert(onMainThread());
    // Settled directly, without a worker. The constructor's call reaches this first, so with no
    // provider nobody ever has to queue for the answer.
    if (!m_env.shareProvider) {
        m_shareAvailability = ShareAvailability::notInstalled;
        emit shareAvailabilityChanged();
        return;
    }
    // One check at a time; a caller that arrives meanwhile is served by the answer under way.
    if (m_checkingShareAvailability)
        return;
    m_checkingShareAvailability = true;
    QPointer<HostSessionModel> self(this);
    std::shared_ptr<ShareServiceProvider> provider = m_env.shareProvider;
    m_env.runInBackground([self, provider] {
        const ShareAvailability answer = provider->availability();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, answer] {
                if (!self)
                    return;
                // Lowered before the signal, so a slot may start a new check.
                self->m_checkingShareAvailability = false;
                const bool changed = self->m_shareAvailability != answer;
                self->m_shareAvailability = answer;
                if (changed)
                    emit self->shareAvailabilityChanged();
                // Moved into a local list, so a callback that touches the member cannot disturb
                // the loop.
                auto waiting = std::move(self->m_afterShareAvailability);
                self->m_afterShareAvailability.clear();
                for (auto& then : waiting)
                    then();
            },
            Qt::QueuedConnection);
    });
}

// Runs `then` before returning if an answer exists, and later otherwise, so callers must cope with
// both. The answer may be old by then; presentAirDrop checks again if the service turns out to be
// missing.
void HostSessionModel::whenShareAvailabilityKnown(std::function<void()> then) {
    if (m_shareAvailability) {
        then();
        return;
    }
    m_afterShareAvailability.push_back(std::move(then));
    checkShareAvailability();
}

// None stands for available and for not yet known alike. A caller that must tell them apart tests
// m_shareAvailability first, as share does.
std::optional<QString> HostSessionModel::shareUnavailableText() const {
    if (!m_shareAvailability)
        return std::nullopt;
    switch (*m_shareAvailability) {
    case ShareAvailability::available: return std::nullopt;
    case ShareAvailability::notInstalled: return text("KDE Connect가 설치되어 있지 않아 파일을 보낼 수 없습니다.");
    case ShareAvailability::notPaired:
        return text("KDE Connect와 페어링된 기기에 연결할 수 없어 파일을 보낼 수 없습니다.");
    }
    return std::nullopt;
}

std::optional<QString> HostSessionModel::statusMessage() const {
    if (!m_session)
        return std::nullopt;
    if (m_session->phase == SharePhase::preparing)
        return text("공유할 파일을 준비하고 있습니다.");
    // The failure text goes away once the tray is empty, even though the last outcome is still
    // failed.
    if (m_session->lastOutcome == ShareOutcome::failed && !m_session->files.empty())
        return text("KDE Connect 전송을 완료할 수 없습니다.");
    return std::nullopt;
}

// ---- Activity sync ----

void HostSessionModel::setNeedsActivitySync(bool value) {
    if (value == m_needsActivitySync)
        return;
    m_needsActivitySync = value;
    emit needsActivitySyncChanged();
}

void HostSessionModel::setSyncingActivity(bool value) {
    if (value == m_syncingActivity)
        return;
    m_syncingActivity = value;
    emit syncingActivityChanged();
}

// Merges requests with two flags: one says that newer state waits, the other that a run is under
// way. Three calls in a row queue a single syncActivity, and a call during a run is picked up when
// that run completes.
void HostSessionModel::scheduleActivitySync() {
    setNeedsActivitySync(true);
    if (m_syncingActivity)
        return;
    setSyncingActivity(true);
    QMetaObject::invokeMethod(this, [this] { syncActivity(); }, Qt::QueuedConnection);
}

// Repeats through the bridge's completion until no newer state waits, and only then lowers the
// syncing flag. If the bridge never called back, no later sync would start.
void HostSessionModel::syncActivity() {
    if (!m_needsActivitySync) {
        setSyncingActivity(false);
        return;
    }
    // Lowered before the state is read, so a change made while the bridge works raises it again
    // and gets a round of its own.
    setNeedsActivitySync(false);
    Uuid id = m_session ? m_session->id : Uuid::random();
    std::int64_t revision = m_session ? m_session->revision : 0;
    // Switching the preference off is sent to the bridge as a count of 0; the session's own files
    // are untouched.
    std::int64_t count = m_session && m_nativeActivityEnabled ? m_session->activityFileCount() : 0;
    QString phase = m_session ? QString::fromUtf8(rawValue(m_session->phase).data(),
                                                  static_cast<qsizetype>(rawValue(m_session->phase).size()))
                              : QStringLiteral("collecting");
    QPointer<HostSessionModel> self(this);
    m_env.activityBridge->apply(id, revision, count, phase, [self] {
        if (!self)
            return;
        // The status is settled in the last round alone, when no newer state is waiting.
        if (!self->m_needsActivitySync && self->m_nativeStatus != NativeActivityBridge::Status::unsupported) {
            self->m_nativeStatus = NativeActivityBridge::Status::unsupported;
            emit self->nativeStatusChanged();
        }
        self->syncActivity();
    });
}

void HostSessionModel::reloadNativeActivityPreference() {
    bool enabled = readActivityPreference();
    if (enabled != m_nativeActivityEnabled) {
        m_nativeActivityEnabled = enabled;
        emit nativeActivityEnabledChanged();
    }
    // Requested even if the preference is unchanged, so a reload also sends the current state
    // again.
    scheduleActivitySync();
}

// ---- Share attempts ----

bool HostSessionModel::isDropAttempt(const Uuid& attemptID) const {
    return m_store && m_store->pendingDropID() == attemptID;
}

// `ended` hears false when nothing starts, and otherwise the attempt's result through endShare. If
// availability is unknown, the call is repeated in full once it is known, so each condition is
// tested against the state of that moment.
void HostSessionModel::share(const std::optional<UuidSet>& selection, ShareEnded ended) {
    assert(onMainThread());
    // Holds `ended` by reference, so it must not be used once `ended` has been moved into
    // m_shareEnded below.
    const auto notStarted = [&ended] {
        if (ended)
            ended(false);
    };
    if (!m_store || m_isSharing)
        return notStarted();
    // Nothing is staged for a service that cannot take it.
    if (!m_shareAvailability) {
        QPointer<HostSessionModel> self(this);
        whenShareAvailabilityKnown([self, selection, ended] {
            if (self)
                self->share(selection, ended);
            else if (ended)
                ended(false);
        });
        return;
    }
    if (const auto unavailable = shareUnavailableText()) {
        setFeedback(*unavailable);
        return notStarted();
    }
    // canShare judges a share without a selection. An explicit selection goes to beginAttempt,
    // which throws if it cannot be used.
    if (!selection && !canShare())
        return notStarted();
    std::optional<ShareAttempt> attempt;
    try {
        attempt = m_store->beginAttempt(selection);
    } catch (...) {
        QString failure = storeFailureText(std::current_exception());
        setFeedback(failure);
        sendDropFeedback(failure);
        return notStarted();
    }
    setFeedback(std::nullopt);
    refresh();
    // The store may decline without throwing; that ends the call with no message.
    if (!attempt)
        return notStarted();
    endShare(std::nullopt, false); // whoever waited for an earlier attempt is told now
    if (ended)
        m_shareEnded.emplace(attempt->id, std::move(ended));
    FileVault vault = m_store->vault();
    // The job carries its own vault and attempt, so staging needs nothing from the model while it
    // runs.
    startAttemptTask(attempt->id, [vault, attempt = *attempt](std::stop_token token) {
        return vault.stage(attempt, std::move(token));
    });
}

// An id ends the wait for that attempt alone, and no id ends whichever is waiting. A late end of
// an older attempt thus cannot answer for a newer one.
void HostSessionModel::endShare(const std::optional<Uuid>& attemptID, bool sent) {
    if (!m_shareEnded || (attemptID && m_shareEnded->first != *attemptID))
        return;
    // Taken out before the call, so the callback runs at most once and may itself start another
    // share.
    ShareEnded ended = std::move(m_shareEnded->second);
    m_shareEnded.reset();
    ended(sent);
}

namespace {
// A drop is refused as a whole, so the texts for replaced and unavailable files ask for all of the
// files to be dropped again.
QString dropPreparationText(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const DroppedShareException& error) {
        return localizedErrorMessage(error);
    } catch (const FileVaultException& error) {
        if (error.code() == FileVaultError::replacedFile)
            return text("드롭한 파일이 다른 파일로 교체되었습니다. 전체 파일을 다시 드롭하세요.");
        if (error.code() == FileVaultError::unavailable)
            return text("일부 파일을 열 수 없습니다. 위치와 접근 권한을 확인한 뒤 전체 파일을 다시 드롭하세요.");
        return localizedErrorMessage(error);
    } catch (...) {
        return text("KDE Connect 시도를 저장하지 못했습니다. 저장 공간과 접근 권한을 확인하세요.");
    }
}
} // namespace

// `done` reports whether the drop could be started, not how the transfer ended; later failures go
// through sendDropFeedback.
void HostSessionModel::shareDroppedFiles(const std::vector<QUrl>& urls, TextCompletion done) {
    assert(onMainThread());
    if (!m_store)
        return report(done, m_storageError ? *m_storageError : text("KDE Connect 전송을 시작할 수 없습니다."));
    // An unknown availability passes here, because its text is none. It is asked for again once
    // the sources are checked.
    if (const auto unavailable = shareUnavailableText())
        return report(done, *unavailable);
    try {
        // Refuses a drop the store does not allow before any file is examined.
        m_store->checkDropAllowed(urls);
    } catch (...) {
        return report(done, dropPreparationText(std::current_exception()));
    }
    checkSourcesInBackground(urls, true, [this, urls, done](const std::vector<CheckedSource>& checked) {
        // Nothing is staged for a service that cannot take it (the first check may still run).
        whenShareAvailabilityKnown([this, urls, done, checked] {
            if (const auto unavailable = shareUnavailableText())
                return report(done, *unavailable);
            report(done, startDroppedShare(urls, checked));
        });
    });
}

std::optional<QString> HostSessionModel::startDroppedShare(const std::vector<QUrl>& urls,
                                                           const std::vector<CheckedSource>& checked) {
    DroppedSharePreparation preparation;
    try {
        preparation = m_store->prepareDroppedShare(urls, checked);
    } catch (...) {
        return dropPreparationText(std::current_exception());
    }
    refresh();
    FileVault vault = m_store->vault();
    // Copied first, because the preparation is moved into the job in the next statement.
    Uuid id = preparation.attempt.id;
    startAttemptTask(id, [vault, preparation = std::move(preparation)](std::stop_token token) {
        return vault.stage(preparation, std::move(token));
    });
    return std::nullopt;
}

namespace {
// A failure the vault has no text for still tells the user what went wrong.
QString withCause(const QString& message, const QString& cause) {
    return message + u' ' + localizedFormat(QString::fromUtf8("원인: %@"), {cause});
}

// The specific exception types come before std::exception, which would otherwise take those that
// derive from it and lose their texts.
QString stagingFailureText(const std::exception_ptr& error, bool drop) {
    try {
        std::rethrow_exception(error);
    } catch (const FileVaultException& e) {
        if (drop && e.code() == FileVaultError::replacedFile)
            return text("드롭한 파일이 다른 파일로 교체되었습니다. 전체 파일을 다시 드롭하세요.");
        if (drop && e.code() == FileVaultError::unavailable)
            return text("일부 파일을 열 수 없습니다. 위치와 접근 권한을 확인한 뒤 전체 파일을 다시 드롭하세요.");
        return localizedErrorMessage(e);
    } catch (const PosixError& e) {
        return withCause(text("KDE Connect에 사용할 파일을 준비할 수 없습니다."), QString::fromLocal8Bit(std::strerror(e.code())));
    } catch (const std::exception& e) {
        return withCause(text("KDE Connect에 사용할 파일을 준비할 수 없습니다."), QString::fromUtf8(e.what()));
    } catch (...) {
        return text("KDE Connect에 사용할 파일을 준비할 수 없습니다.");
    }
}
} // namespace

QString HostSessionModel::roomBackMessage() { return text(kRoomBack); }

void HostSessionModel::copiesRead() {
    if (!m_copyReads)
        return;
    // Drained even without a store, since unread events would keep the notifier firing.
    const std::vector<std::string> read = m_copyReads->drain();
    if (!m_store)
        return;
    for (const auto& key : read)
        if (const auto id = Uuid::fromString(key))
            m_store->noteStageRead(*id);
}

// Hops from a queued call on the main thread to a worker for the staging, then back to the main
// thread. The caller therefore returns before any staging starts.
void HostSessionModel::startAttemptTask(const Uuid& attemptID, std::function<StagedBatch(std::stop_token)> staging) {
    // An earlier attempt may still be waiting to give the focus back; it loses that claim here,
    // before the new attempt records its own.
    endAirDropFocus(std::nullopt);
    QPointer<HostSessionModel> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, attemptID, staging = std::move(staging)]() mutable {
            if (!self)
                return;
            // Read here because the store belongs to the main thread; the worker just carries the
            // answer to the failure text.
            const bool drop = self->isDropAttempt(attemptID);
            self->m_env.runInBackground([self, attemptID, drop, staging = std::move(staging),
                                         reads = self->m_copyReads]() mutable {
                // After the try block exactly one of these two is set, and the queued call below
                // chooses between presenting and abandoning by that.
                std::optional<StagedBatch> batch;
                std::exception_ptr error;
                // The attempt task is never cancelled, but it is a task: it waits for the copy lock
                // in short polls rather than blocking a pool thread inside flock.
                std::stop_source never;
                try {
                    batch = staging(never.get_token());
                } catch (...) {
                    error = std::current_exception();
                }
                // Watched before the service is started: only its daemon's reads count.
                if (batch && reads) {
                    std::vector<std::string> paths;
                    for (const QUrl& copy : batch->urls)
                        paths.push_back(pathOfUrl(copy));
                    reads->watch(batch->attemptID.toString(), paths);
                }
                staging = nullptr; // lets the drop's selection go on this thread
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [self, attemptID, drop, batch = std::move(batch), error] {
                        if (!self)
                            return;
                        if (batch)
                            self->presentAirDrop(*batch);
                        else
                            self->abandonAttempt(attemptID, stagingFailureText(error, drop));
                    },
                    Qt::QueuedConnection);
            });
        },
        Qt::QueuedConnection);
}

void HostSessionModel::presentAirDrop(const StagedBatch& batch) {
    if (!m_store)
        return;
    // No service for this batch means that the last availability answer is out of date, so the
    // attempt is given up and the check repeated.
    auto service = m_airDrop->service(batch);
    if (!service) {
        abandonAttempt(batch.attemptID, text("현재 이 파일에 KDE Connect를 사용할 수 없습니다."));
        checkShareAvailability(); // the service went away since it was last checked
        return;
    }
    bool presented = false;
    try {
        // Recorded before the service starts. If that cannot be saved, nothing is handed over and
        // the attempt is abandoned.
        presented = m_store->markPresenting(batch);
    } catch (const ShelfShareException&) {
        abandonAttempt(batch.attemptID, selectionChangedMessage());
        return;
    } catch (...) {
        abandonAttempt(batch.attemptID, text("공유 상태를 저장할 수 없습니다. KDE Connect를 열지 못했습니다."));
        return;
    }
    // The store did not move the attempt on, and there is no error to show: the waiting caller
    // alone is told.
    if (!presented) {
        endShare(batch.attemptID, false);
        return;
    }
    refresh();
    // The application in front has to be noted before the service starts, because its picker may
    // take the focus.
    beginAirDropFocus(batch.attemptID);
    m_airDrop->start(service, batch, nullptr);
}

// A store failure during an attempt goes where that attempt reports: the drop toast for a drop,
// the tray's feedback line otherwise.
void HostSessionModel::reportAttemptFailure(const std::exception_ptr& error, bool drop) {
    const QString failure = storeFailureText(error);
    if (drop)
        sendDropFeedback(failure);
    else
        setFeedback(failure);
}

void HostSessionModel::abandonAttempt(const Uuid& attemptID, const QString& message) {
    if (!m_store)
        return;
    // Asked before the store closes the attempt, since the answer depends on the pending drop id
    // that the store holds.
    const bool drop = isDropAttempt(attemptID);
    bool ended = false;
    // Whoever waits for the attempt hears of its end once its text is in place.
    const auto endAfterwards = qScopeGuard([this, attemptID] { endShare(attemptID, false); });
    try {
        ended = m_store->abandonAttempt(attemptID);
    } catch (...) {
        reportAttemptFailure(std::current_exception(), drop);
        return;
    }
    refresh();
    // The store ended nothing, so there is no message to give; the guard above still releases a
    // waiting caller.
    if (!ended)
        return;
    // The feedback line belongs to tray attempts, while the drop callback below gets the message
    // for both kinds, as in share.
    if (!drop)
        setFeedback(message);
    sendDropFeedback(message);
}

void HostSessionModel::serviceWillShare(const Uuid& attemptID) {
    if (!m_store)
        return;
    // Read before the store changes, so that a failure is reported where this attempt belongs.
    const bool drop = isDropAttempt(attemptID);
    try {
        m_store->markServiceWillShare(attemptID);
    } catch (...) {
        reportAttemptFailure(std::current_exception(), drop);
        return;
    }
    refresh();
}

// Returns whether the store recorded this end. An end it did not record, or could not save,
// changes no focus and shows no transfer message.
bool HostSessionModel::finishAttempt(const Uuid& attemptID, ShareOutcome outcome) {
    if (!m_store)
        return false;
    const bool drop = isDropAttempt(attemptID);
    bool recorded = false;
    // Runs on each return below, after the feedback has been set, even if saving the outcome
    // failed.
    const auto endAfterwards = qScopeGuard([this, attemptID, outcome] {
        // A service that ended without a failure took the files.
        endShare(attemptID, outcome == ShareOutcome::completed || outcome == ShareOutcome::serviceEnded);
    });
    try {
        recorded = m_store->finishAttempt(attemptID, outcome);
    } catch (...) {
        reportAttemptFailure(std::current_exception(), drop);
        return false;
    }
    refresh();
    if (!recorded)
        return false;
    // An unknown outcome just drops the claim on the focus; the other outcomes try to hand it
    // back.
    if (outcome == ShareOutcome::unknown) {
        endAirDropFocus(attemptID);
    } else {
        restoreFocusAfterAirDrop(attemptID);
        if (drop && outcome == ShareOutcome::failed)
            sendDropFeedback(text("KDE Connect 전송을 완료할 수 없습니다. 다시 드롭해 시도하세요."));
    }
    return true;
}

// ---- Focus ----

void HostSessionModel::beginAirDropFocus(const Uuid& attemptID) {
    if (!m_env.focus)
        return;
    // Whoever waits for the end of a tray attempt gives the keyboard back itself (the shelf that
    // stepped aside for the picker comes back with it): handing it to the application before
    // would take it from there.
    const bool callerReturnsFocus = m_shareEnded && m_shareEnded->first == attemptID;
    auto front = m_env.focus->frontmostApplication();
    // There is something to give back only if another application is in front. If that application
    // is unknown or is this one, no record is made, though this app is still activated below.
    if (front && front->pid != m_env.focus->ownProcessID() && !callerReturnsFocus) {
        QPointer<HostSessionModel> self(this);
        // Once this app loses the active state the user has gone elsewhere, so the focus is no
        // longer handed back.
        int token = m_env.focus->observeResignActive([self, attemptID] {
            if (self)
                self->endAirDropFocus(attemptID);
        });
        // Overwrites no live record, because startAttemptTask has ended the previous one and
        // removed its observer.
        m_airDropFocus = FocusRecord{attemptID, *front, token};
    }
    m_env.focus->activateSelf();
}

void HostSessionModel::restoreFocusAfterAirDrop(const Uuid& attemptID) {
    // A task that is already set means polling has begun for this record, so a second request is
    // ignored.
    if (!m_airDropFocus || m_airDropFocus->id != attemptID || m_airDropFocusTask)
        return;
    // The picker's closing is awaited by timed looks; with no scheduler the claim is dropped and
    // the focus stays where it is.
    if (!m_env.timeouts) {
        endAirDropFocus(attemptID);
        return;
    }
    QPointer<HostSessionModel> self(this);
    m_airDropFocusTask = m_env.timeouts->schedule(0.05, [self, attemptID] {
        if (self)
            self->pollFocusReturn(attemptID, 0);
    });
}

void HostSessionModel::pollFocusReturn(const Uuid& attemptID, int counter) {
    if (!m_airDropFocus || m_airDropFocus->id != attemptID)
        return;
    FocusEnvironment& focus = *m_env.focus;
    const auto windows = focus.windows();
    const QString airDrop = QString::fromLatin1(kAirDropWindowTitle);
    bool keyWindowOpen = false;
    bool otherWindowOpen = false;
    bool airDropVisible = false;
    // Hidden windows do not count. Apart from the picker, a window holding the keyboard blocks the
    // return, and so does one that could take it, unless it is a notch panel.
    for (const auto& window : windows) {
        if (!window.visible)
            continue;
        if (window.isKey && window.title != airDrop)
            keyWindowOpen = true;
        if (window.title != airDrop && window.canBecomeKey && !window.isNotchPanel)
            otherWindowOpen = true;
        if (window.title == airDrop)
            airDropVisible = true;
    }
    // A copy, since endAirDropFocus below resets the record it comes from.
    const FocusApplication previous = m_airDropFocus->previous;
    // Each of these means that the focus is wanted here or is no longer this app's to give:
    // another application is active, the previous one has ended, a window is open, or a new share
    // has begun.
    if (!focus.isActive() || focus.isTerminated(previous) || keyWindowOpen || otherWindowOpen || m_isSharing) {
        endAirDropFocus(attemptID);
        return;
    }
    auto front = focus.frontmostApplication();
    // A window system that names no front application is treated like another application in
    // front: nothing is activated.
    if (!front || front->pid != focus.ownProcessID()) {
        endAirDropFocus(attemptID);
        return;
    }
    if (airDropVisible) {
        // Looks are 0.05 s apart and numbered from 0, so number 29 is the thirtieth, about 1.5 s
        // after the share ended. A picker still visible then ends the attempt to return the focus.
        if (counter == 29) {
            endAirDropFocus(attemptID);
            return;
        }
        QPointer<HostSessionModel> self(this);
        m_airDropFocusTask = m_env.timeouts->schedule(0.05, [self, attemptID, counter] {
            if (self)
                self->pollFocusReturn(attemptID, counter + 1);
        });
        return;
    }
    // Ended before the activation, which makes this app resign its active state and would
    // otherwise call the observer for a finished record.
    endAirDropFocus(attemptID);
    focus.activate(previous);
}

// No id ends any record. An id that differs from the record's is ignored, so an event of an older
// attempt cannot cancel the claim of a newer one.
void HostSessionModel::endAirDropFocus(const std::optional<Uuid>& attemptID) {
    if (!m_airDropFocus || (attemptID && *attemptID != m_airDropFocus->id))
        return;
    if (m_env.focus)
        m_env.focus->removeObserver(m_airDropFocus->resignation);
    m_airDropFocus.reset();
    // A scheduled look is cancelled and its handle cleared; restoreFocusAfterAirDrop would take a
    // leftover handle for polling in progress and never start for the next attempt.
    if (m_airDropFocusTask) {
        m_airDropFocusTask->cancel();
        m_airDropFocusTask.reset();
    }
}

} // namespace brevold
