#pragma once

#include "app/tray/FileRevealer.h"
#include "app/tray/FocusEnvironment.h"
#include "app/tray/NativeActivity.h"
#include "app/tray/SystemAirDrop.h"
#include "platform/clock/TimeoutScheduler.h"
#include "core/sessions/SessionStore.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QSocketNotifier;

namespace brevold {

class Clock;
class Defaults;
class FileReadWatch;

// The app's one model of the file tray: opens the session store, mirrors its session and flags
// into observable properties, turns store results and failures into user texts, runs share
// attempts (staging off the main thread) and gives the focus back afterwards. Main thread only.
class HostSessionModel : public QObject {
    Q_OBJECT
public:
    // The services the model works with; `system()` gives the real ones.
    struct Environment {
        // The store's root folder; empty when the user's data folder is not available.
        std::string storeRoot;
        const Clock* clock = nullptr;
        std::shared_ptr<const VaultSystem> vaultSystem;
        std::shared_ptr<ShareServiceProvider> shareProvider;
        std::shared_ptr<TimeoutScheduler> timeouts;
        std::shared_ptr<FocusEnvironment> focus;
        std::shared_ptr<FileRevealer> revealer;
        std::shared_ptr<NativeActivityBridge> activityBridge;
        Defaults* defaults = nullptr;
        // Runs a job on a worker thread.
        std::function<void(std::function<void()>)> runInBackground;
        // The store saves its state file on a worker of its own (the app); a failed save shows
        // in the feedback, and an add whose save failed is undone and reported as failed.
        bool saveInBackground = false;
        // Writes the store's files (empty: to disk); tests put a full disk here.
        StoreSaving::FileWrite writeStoreFile;

        static Environment system();
    };

    struct FocusRecord {
        Uuid id;
        FocusApplication previous;
        int resignation = 0;
    };

    static const QString nativeActivityEnabledKey;
    // Chosen in code by the app language, never looked up.
    static QString selectionChangedMessage();

    explicit HostSessionModel(Environment environment, QObject* parent = nullptr);
    ~HostSessionModel() override;

    // Observable state.
    const std::optional<ShareSession>& session() const { return m_session; }
    const std::optional<QString>& feedback() const { return m_feedback; }
    const std::optional<QString>& storageError() const { return m_storageError; }
    NativeActivityBridge::Status nativeStatus() const { return m_nativeStatus; }
    bool canPurgePreviousStages() const { return m_canPurgePreviousStages; }
    bool nativeActivityEnabled() const { return m_nativeActivityEnabled; }
    bool isSharing() const { return m_isSharing; }
    bool needsActivitySync() const { return m_needsActivitySync; }
    bool syncingActivity() const { return m_syncingActivity; }
    void setOnDropFeedback(std::function<void(const QString&)> callback);
    const std::function<void(const QString&)>& onDropFeedback() const { return m_onDropFeedback; }

    SessionStore* store() const { return m_store.get(); }
    // Whether this instance holds the session store's lock: true exactly while the store is open
    // (a second instance, or a store that could not be opened, holds none). Work that only one
    // instance per user may do, such as the launch prune of photo files, asks this first.
    bool holdsStoreLock() const { return m_store != nullptr; }
    SystemAirDrop* airDrop() const { return m_airDrop; }
    const std::optional<FocusRecord>& airDropFocus() const { return m_airDropFocus; }
    bool hasFocusTask() const { return m_airDropFocusTask != nullptr; }

    // Where a tray change asked with files reports: an error text to show, or nothing. Called on
    // the main thread, possibly before the call that takes it returns; never called once the
    // model is gone.
    using TextCompletion = std::function<void(const std::optional<QString>&)>;

    // Tray operations. The files are checked on a worker thread (the user's files may sit on a
    // stalled mount), then added in the order the calls were made; `done` gets the rejection
    // note (duplicates are only noted in `feedback`).
    void addFiles(const std::vector<QUrl>& urls, TextCompletion done = {});
    void removeFiles(const UuidSet& ids);
    void setActivityHidden(bool hidden);
    void purgePreviousStages();
    // Shows the file's source in the file manager. The source is resolved and verified on a
    // worker thread; a source that is gone or was replaced is not shown: `done` (and `feedback`)
    // get the reason instead.
    void revealInFinder(const Uuid& fileID, TextCompletion done = {});
    std::pair<FileVault, SessionFile> source(const Uuid& fileID) const;
    // Files can be sent: a tray with files, no attempt running, and a share service that can be
    // used (as last checked).
    bool canShare() const;
    // Asks the share service on a worker whether it can be used now; `canShare` follows.
    void checkShareAvailability();
    const std::optional<ShareAvailability>& shareAvailability() const { return m_shareAvailability; }
    // Why nothing can be sent now, when the share service is missing or has no device.
    std::optional<QString> shareUnavailableText() const;
    std::optional<QString> statusMessage() const;
    void reloadNativeActivityPreference();

    // Share attempts.
    // How one send from the tray ended: `sent` when the device took every file; false when nothing
    // started (no files, no service, the store refused), the user cancelled the picker, or the
    // send failed or was given up.
    using ShareEnded = std::function<void(bool sent)>;
    // Sends the tray's files with the given ids (all of them for none). `ended` is called exactly
    // once, on the main thread, when the send is over or could not begin (then before this
    // returns); a later send that never began leaves an earlier one's `ended` alone. A caller that
    // waits for the end also gives the focus back itself: the model then leaves it alone.
    void share(const std::optional<UuidSet>& selection, ShareEnded ended = {});
    // Sends files dropped on the share target: they are checked on a worker thread, then the
    // attempt starts; `done` gets nothing when it started, else why not.
    void shareDroppedFiles(const std::vector<QUrl>& urls, TextCompletion done = {});
    void serviceWillShare(const Uuid& attemptID);
    bool finishAttempt(const Uuid& attemptID, ShareOutcome outcome);
    // What the tray says when room for copies came back after one was refused for the lack of it.
    static QString roomBackMessage();

    void refresh();
    void scheduleActivitySync();

signals:
    void sessionChanged();
    void feedbackChanged();
    void storageErrorChanged();
    void nativeStatusChanged();
    void canPurgePreviousStagesChanged();
    void nativeActivityEnabledChanged();
    void onDropFeedbackChanged();
    void isSharingChanged();
    void needsActivitySyncChanged();
    void syncingActivityChanged();
    void shareAvailabilityChanged();

private:
    void setFeedback(std::optional<QString> text);
    void setNeedsActivitySync(bool value);
    void setSyncingActivity(bool value);
    void syncActivity();
    void sendDropFeedback(const QString& text);
    bool isDropAttempt(const Uuid& attemptID) const;
    QString storeFailureText(const std::exception_ptr& error) const;
    void reportAttemptFailure(const std::exception_ptr& error, bool drop);
    void checkSourcesInBackground(const std::vector<QUrl>& urls, bool drop,
                                  std::function<void(const std::vector<CheckedSource>&)> apply);
    void applyImport(const std::vector<CheckedSource>& checked, TextCompletion done);
    // A background save of the store ended (error 0: it is on disk).
    void saveSettled(std::uint64_t ticket, int error);
    static QString saveFailureText(int error, bool adding);
    static QString setAsideText(const std::vector<std::string>& entries);
    std::optional<QString> startDroppedShare(const std::vector<QUrl>& urls, const std::vector<CheckedSource>& checked);
    void startAttemptTask(const Uuid& attemptID, std::function<StagedBatch(std::stop_token)> staging);
    void presentAirDrop(const StagedBatch& batch);
    void abandonAttempt(const Uuid& attemptID, const QString& message);
    void beginAirDropFocus(const Uuid& attemptID);
    void restoreFocusAfterAirDrop(const Uuid& attemptID);
    void pollFocusReturn(const Uuid& attemptID, int counter);
    void endAirDropFocus(const std::optional<Uuid>& attemptID);
    // Tells whoever waits for the attempt (any attempt for none) that it is over.
    void endShare(const std::optional<Uuid>& attemptID, bool sent);
    bool readActivityPreference() const;
    // Runs `then` once the service's availability is known (at once when it is).
    void whenShareAvailabilityKnown(std::function<void()> then);
    // The service's daemon has read the copies of some attempts: they may go.
    void copiesRead();

    Environment m_env;
    std::optional<ShareSession> m_session;
    std::optional<QString> m_feedback;
    std::optional<QString> m_storageError;
    NativeActivityBridge::Status m_nativeStatus = NativeActivityBridge::Status::unsupported;
    bool m_canPurgePreviousStages = false;
    bool m_nativeActivityEnabled = false;
    std::function<void(const QString&)> m_onDropFeedback;
    std::unique_ptr<SessionStore> m_store;
    std::optional<ShareAvailability> m_shareAvailability;
    bool m_checkingShareAvailability = false;
    std::vector<std::function<void()>> m_afterShareAvailability;
    SystemAirDrop* m_airDrop = nullptr;
    bool m_isSharing = false;
    bool m_needsActivitySync = false;
    bool m_syncingActivity = false;
    std::optional<FocusRecord> m_airDropFocus;
    // Who waits for the end of the running tray attempt (the attempt's id and the callback).
    std::optional<std::pair<Uuid, ShareEnded>> m_shareEnded;
    std::shared_ptr<TimerHandle> m_airDropFocusTask;
    // Source checks finish on workers in any order; their results are applied in call order.
    std::uint64_t m_nextSourceCheck = 0;
    std::uint64_t m_nextSourceApply = 0;
    std::map<std::uint64_t, std::function<void()>> m_checkedSources;
    // Adds taken into the tray whose background save has not ended yet, in save order: their
    // callers hear the outcome when it does.
    struct PendingAdd {
        std::uint64_t ticket = 0;
        std::vector<Uuid> added;
        TextCompletion done;
        std::optional<QString> rejection;
    };
    std::deque<PendingAdd> m_pendingAdds;
    // Saves up to this ticket undo a refused add; their failure was reported with it.
    std::uint64_t m_quietSaveFailuresUpTo = 0;
    // Watches the staged copies handed to the service until its daemon has read them.
    std::shared_ptr<FileReadWatch> m_copyReads;
    QSocketNotifier* m_copyReadNotifier = nullptr;
};

} // namespace brevold
