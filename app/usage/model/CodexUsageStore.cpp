/*
 * Keeps the current Codex usage state and refreshes it from two sources: a live read through the
 * helper first, then the connected sessions folder when the live read gives no reading. Control
 * runs from `refresh` to `liveFinished`, on to `readSessions` and `sessionsFinished`, and ends in
 * `apply` for a new reading or `showProblem` for a failure. The blocking reads run off the main
 * thread, and their results come back to the store's methods. `m_refreshTask` admits one refresh
 * at a time, and its cancel flag makes late results of an abandoned refresh harmless. Changing a
 * source must go through `resetReading` before `updateSource` and `refresh`.
 */
#include "app/usage/model/CodexUsageStore.h"

#include "core/text/Localization.h"
#include "app/usage/model/FolderBookmark.h"
#include "app/usage/model/UsageMainThread.h"
#include "platform/clock/Clock.h"
#include "platform/defaults/Defaults.h"

#include <QPointer>
#include <QThread>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace brevold {

namespace {

constexpr double kCodexStaleInterval = 60;

const QString kLiveProblem = QStringLiteral("Codex App Server에서 사용량을 확인할 수 없습니다.");
const QString kCliMissing = QStringLiteral("Codex CLI를 찾을 수 없습니다.");
const QString kNoWindow = QStringLiteral("Codex가 5시간 또는 주간 사용량을 제공하지 않습니다.");
const QString kSignIn = QStringLiteral("Codex CLI에 로그인한 뒤 사용량을 새로 고쳐 주세요.");
const QString kFolderAccess = QStringLiteral("Codex 세션 폴더에 접근할 수 없습니다. 폴더를 다시 연결해 주세요.");
const QString kSessionsUnreadable = QStringLiteral("Codex 세션 기록을 읽을 수 없습니다.");
const QString kNoRecord = QStringLiteral("Codex 세션에 사용량 기록이 없습니다. Codex를 사용한 뒤 새로 고쳐 주세요.");
const QString kAgentNotRunning = QStringLiteral("사용량 에이전트를 시작하지 못했습니다.");
const QString kPickSessions = QStringLiteral("Codex의 sessions 폴더를 선택해 주세요.");
const QString kCannotBookmark = QStringLiteral("폴더 접근 권한을 저장할 수 없습니다. 폴더를 다시 선택해 주세요.");

// The account's real home folder from the user database (not $HOME).
std::optional<std::filesystem::path> accountHome() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // `sysconf` returns -1 when the system states no limit, so a fixed size stands in.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // A missing entry is reported as success with `found` left null, so both are tested. `pw_dir`
    // points into `buffer`, so the path is built before the buffer goes away.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir ||
        found->pw_dir[0] != '/')
        return std::nullopt;
    return std::filesystem::path(found->pw_dir);
}

} // namespace

CodexUsageStore::CodexUsageStore(QObject* parent) : CodexUsageStore(Environment{}, parent) {}

CodexUsageStore::CodexUsageStore(Environment environment, QObject* parent)
    : QObject(parent), m_environment(std::move(environment)) {
    // Only members left empty are filled in, so a caller can replace one dependency and keep the
    // system's for the rest. The defaults and the helper finder must be in place before the stored
    // settings are loaded below.
    if (!m_environment.defaults)
        m_environment.defaults = &Defaults::standard();
    if (!m_environment.findHelper)
        m_environment.findHelper = [access = m_environment.access] { return CodexUsageAppServer::helperURL(access); };
    if (!m_environment.continuous)
        m_environment.continuous = Clocks::system().continuous;
    if (!m_environment.wall)
        m_environment.wall = Clocks::system().wall;
    if (!m_environment.homeFolder)
        m_environment.homeFolder = accountHome;
    m_lentWall = std::make_unique<LentClockHandle>(m_environment.wall, Clocks::system().wall);
    m_bookmark = m_environment.defaults->dataValue(bookmarkKey);
    m_isLiveEnabled = m_environment.defaults->boolValue(liveEnabledKey).value_or(false);
    m_hasLiveHelper = m_environment.findHelper().has_value();
    updateSource();
}

CodexUsageStore::~CodexUsageStore() {
    if (m_refreshTask)
        m_refreshTask->cancel();
    // The member is emptied before `cancel`, so if the panel answers from inside that call, its
    // callback finds no matching panel and leaves the store alone.
    if (auto panel = std::exchange(m_folderPanel, nullptr))
        panel->cancel();
}

// Answers from the stored settings without building a store. The helper is looked up only when
// there is no bookmark and live reading is on.
bool CodexUsageStore::isConfigured(const Defaults& defaults, const UsageAgentAccess& access) {
    if (defaults.dataValue(bookmarkKey))
        return true;
    return defaults.boolValue(liveEnabledKey).value_or(false) && CodexUsageAppServer::helperURL(access).has_value();
}

bool CodexUsageStore::isConfigured() const {
    return m_bookmark.has_value() || (m_isLiveEnabled && m_environment.findHelper().has_value());
}

QString CodexUsageStore::sourceTitle() const {
    if (!m_source)
        return QStringLiteral("연결되지 않음");
    return *m_source == Source::appServer ? QStringLiteral("Codex App Server") : QStringLiteral("Codex 세션 기록");
}

double CodexUsageStore::wallNow() const { return m_environment.wall->now(); }

void CodexUsageStore::notifyChanged() { m_notice.post(); }

void CodexUsageStore::setState(const CodexUsageState& state) {
    m_state = state;
    notifyChanged();
}

// Picks the source expected to answer, live before sessions, and shows loading until a read ends.
// `apply` and `showProblem` may later set a different source, for example when the live read fails
// and the folder answers.
void CodexUsageStore::updateSource() {
    if (m_isLiveEnabled && m_hasLiveHelper)
        m_source = Source::appServer;
    else if (m_bookmark)
        m_source = Source::sessions;
    else
        m_source.reset();
    setState(m_source ? CodexUsageState::loading() : CodexUsageState::disconnected());
}

void CodexUsageStore::updateLiveHelperAvailability() {
    const bool found = m_environment.findHelper().has_value();
    if (found == m_hasLiveHelper)
        return;
    m_hasLiveHelper = found;
    notifyChanged();
    if (!m_isLiveEnabled)
        return;
    // Forgetting the last attempt lets `refreshIfStale`, which calls this first, refresh at once
    // rather than wait out the interval.
    m_lastAttempt.reset();
    // With a reading held or a refresh under way, the state stays as it is; `updateSource` would
    // replace it with loading.
    if (!m_measurement && !m_refreshTask)
        updateSource();
}

void CodexUsageStore::refresh() {
    Q_ASSERT(QThread::currentThread() == thread());
    if (m_refreshTask)
        return;
    // Recorded before the source checks, so an attempt that finds nothing to read also counts
    // towards the interval in `refreshIfStale`.
    m_lastAttempt = m_environment.continuous->now();
    const auto tool = m_environment.findHelper();
    if (tool.has_value() != m_hasLiveHelper) {
        m_hasLiveHelper = tool.has_value();
        notifyChanged();
    }
    const auto liveURL = m_isLiveEnabled ? tool : std::nullopt;
    if (!liveURL && !m_bookmark) {
        // Live reading is on but its helper is gone: a reading already held stays visible under a
        // warning instead of giving way to a loading state that no read would end.
        if (m_isLiveEnabled && m_measurement)
            showProblem(kLiveProblem, Source::appServer);
        else
            updateSource();
        return;
    }
    // An available reading stays on show during the refresh; other states are reset to loading or
    // disconnected.
    if (m_state.kind() != CodexUsageState::Kind::available)
        updateSource();

    auto task = std::make_shared<Task>();
    task->liveURL = liveURL;
    task->bookmark = m_bookmark;
    task->liveProblem = kLiveProblem;
    m_refreshTask = task;
    notifyChanged();

    if (liveURL) {
        startLiveRead(task);
    } else {
        // Without a live read the same next step is queued rather than called, so `refresh`
        // returns before any result is handled, as it does on the live path.
        QMetaObject::invokeMethod(
            this, [this, task] { liveFinished(task, {}); }, Qt::QueuedConnection);
    }
}

void CodexUsageStore::startLiveRead(const std::shared_ptr<Task>& task) {
    // The worker gets copies and a shared clock handle, not the store, so it does not depend on
    // the store's members while it runs.
    runOffMainThread(
        this,
        [url = *task->liveURL, access = m_environment.access, wall = m_lentWall->share(), agent = task->agent] {
            return CodexUsageAppServer::read(url, access, agent, [wall] { return wall->now(); });
        },
        [task](CodexUsageStore& store, CodexUsageAppServer::ReadOutcome outcome) { store.liveFinished(task, outcome); });
}

// Steps after the live read (or in its place, with an empty outcome when there was none).
void CodexUsageStore::liveFinished(const std::shared_ptr<Task>& task, const CodexUsageAppServer::ReadOutcome& outcome) {
    // A cancelled task has already been dropped by `resetReading`, and `m_refreshTask` may by now
    // belong to a newer one, so nothing is touched.
    if (*task->cancelled)
        return;
    using ReadError = CodexUsageAppServer::ReadError;
    // No agent took the read: it is started again and asked once more.
    if (task->liveURL && outcome.agentNotRunning && !task->agentStarted && m_environment.access.startAgent) {
        // Set before the start is requested, so each task asks for a start at most once. If the
        // second read also finds no agent, the branch is skipped and the failure is handled below.
        task->agentStarted = true;
        QPointer<CodexUsageStore> self(this);
        m_environment.access.startAgent([self, task](bool running) {
            if (!self || *task->cancelled)
                return;
            if (running) {
                self->startLiveRead(task);
                return;
            }
            // A failed start is fed back as an ordinary failed read. `agentStarted` is already
            // set, so this goes on to the sessions folder instead of looping.
            CodexUsageAppServer::ReadOutcome failed;
            failed.error = CodexUsageAppServer::ReadError::invalidResponse;
            failed.agentNotRunning = true;
            self->liveFinished(task, failed);
        });
        return;
    }
    if (task->liveURL && outcome.agentNotRunning)
        task->liveProblem = kAgentNotRunning;
    if (task->liveURL) {
        if (outcome.measurement) {
            m_requiresLiveSignIn = false;
            // The task is released before the state is published, so an observer reacting to the
            // change does not see a refresh still in progress.
            m_refreshTask.reset();
            apply(outcome.measurement, Source::appServer);
            return;
        }
        // Being signed out discards the held reading and does not fall back to the sessions
        // folder, even when a bookmark exists.
        if (outcome.error == ReadError::requiresSignIn) {
            m_requiresLiveSignIn = true;
            m_measurement.reset();
            m_readWarning.reset();
            m_source = Source::appServer;
            m_refreshTask.reset();
            setState(CodexUsageState::unavailable(kSignIn));
            return;
        }
        if (outcome.error == ReadError::cliUnavailable)
            task->liveProblem = kCliMissing;
        else if (outcome.error == ReadError::noQuota)
            task->liveProblem = kNoWindow;
    }
    // The sign-in demand outlives the refresh that found it: a later refresh without a live
    // reading ends here too. Only a successful live read or `resetReading` clears it.
    if (m_requiresLiveSignIn) {
        m_refreshTask.reset();
        m_source = Source::appServer;
        setState(CodexUsageState::unavailable(kSignIn));
        return;
    }
    if (!task->bookmark) {
        m_refreshTask.reset();
        showProblem(task->liveProblem, Source::appServer);
        return;
    }
    readSessions(task);
}

void CodexUsageStore::readSessions(const std::shared_ptr<Task>& task) {
    // The closure holds the reader and the cancel flag, so both outlive the store if need be. The
    // reader is shared between passes, which lets its cache spare files that have not changed.
    runOffMainThread(
        this,
        [reader = m_reader, bookmark = *task->bookmark, cancelled = task->cancelled, wall = m_lentWall->share()] {
            return reader->read(bookmark, [wall] { return wall->now(); }, cancelled.get());
        },
        [task](CodexUsageStore& store, CodexUsageReader::Result result) { store.sessionsFinished(task, result); });
}

void CodexUsageStore::sessionsFinished(const std::shared_ptr<Task>& task, const CodexUsageReader::Result& result) {
    if (*task->cancelled || result.cancelled)
        return;
    if (result.error) {
        showProblem(*result.error == CodexUsageReader::AccessError::bookmark ? kFolderAccess : kSessionsUnreadable,
                    Source::sessions);
        m_refreshTask.reset();
        notifyChanged();
        return;
    }
    if (result.refreshedBookmark) {
        // The replacement bookmark is saved even if this pass found no reading, so the next launch
        // starts from it.
        m_bookmark = result.refreshedBookmark;
        m_environment.defaults->setValue(bookmarkKey, *m_bookmark);
    }
    const auto& fresh = result.measurement;
    // A reading replaces the held one only if it is at least as recent: with 1000 held, 900 is
    // refused, while 1000 is applied again and clears the warning. With nothing held, even an
    // empty result is applied and becomes the no-record message.
    if (!m_measurement || (fresh && fresh->observedAt() >= m_measurement->observedAt())) {
        apply(fresh, Source::sessions);
    } else {
        // The missing-record text fits only when sessions were the sole source. If a live read was
        // tried, or the held reading came from one, the live problem is the one to report.
        const QString message = !task->liveURL && m_source != Source::appServer ? kNoRecord : task->liveProblem;
        showProblem(message, m_source.value_or(Source::sessions));
    }
    m_refreshTask.reset();
    notifyChanged();
}

void CodexUsageStore::showProblem(const QString& text, Source source) {
    // Kept so that `refreshIfStale` can rebuild the snapshot with the same warning. While a held
    // reading can still be shown, `m_source` keeps naming where that reading came from.
    m_readWarning = text;
    if (m_measurement) {
        if (auto snapshot = m_measurement->snapshot(wallNow(), text)) {
            setState(CodexUsageState::available(*snapshot));
            return;
        }
    }
    m_source = source;
    setState(CodexUsageState::unavailable(text));
}

void CodexUsageStore::apply(const std::optional<CodexUsageMeasurement>& measurement, Source source) {
    m_measurement = measurement;
    m_source = source;
    m_readWarning.reset();
    // An absent measurement and one without windows both end in the no-record state.
    if (measurement) {
        if (auto snapshot = measurement->snapshot(wallNow(), std::nullopt)) {
            setState(CodexUsageState::available(*snapshot));
            return;
        }
    }
    setState(CodexUsageState::unavailable(kNoRecord));
}

// Safe to call often. The held reading is first judged again at the present time, so it turns
// stale without a new read, and the state is set only if the snapshot differs. An actual refresh
// waits for the interval: after an attempt at 100, a call at 159 stops here and one at 160 goes
// on.
void CodexUsageStore::refreshIfStale() {
    updateLiveHelperAvailability();
    if (m_measurement && m_state.kind() == CodexUsageState::Kind::available) {
        const auto snapshot = m_measurement->snapshot(wallNow(), m_readWarning);
        if (snapshot && *snapshot != *m_state.snapshot())
            setState(CodexUsageState::available(*snapshot));
    }
    if (m_lastAttempt && m_environment.continuous->now() - *m_lastAttempt < kCodexStaleInterval)
        return;
    refresh();
}

// Drops everything learned from the previous source. Clearing `m_refreshTask` matters most, since
// `refresh` returns at once while one is set.
void CodexUsageStore::resetReading() {
    if (m_refreshTask)
        m_refreshTask->cancel();
    m_refreshTask.reset();
    m_lastAttempt.reset();
    m_measurement.reset();
    m_readWarning.reset();
    m_requiresLiveSignIn = false;
}

void CodexUsageStore::setLiveEnabled(bool enabled, bool refreshAfterChange) {
    // Setting the value it already has acts as a request to refresh, whatever `refreshAfterChange`
    // says.
    if (enabled == m_isLiveEnabled) {
        refresh();
        return;
    }
    m_isLiveEnabled = enabled;
    m_environment.defaults->setValue(liveEnabledKey, enabled);
    resetReading();
    updateSource();
    if (refreshAfterChange)
        refresh();
}

void CodexUsageStore::disconnectSessionsFolder() {
    if (auto panel = std::exchange(m_folderPanel, nullptr))
        panel->cancel();
    // The bookmark must be gone before `updateSource`, which would otherwise choose the sessions
    // folder again.
    m_bookmark.reset();
    m_environment.defaults->remove(bookmarkKey);
    resetReading();
    updateSource();
    if (m_isLiveEnabled)
        refresh();
}

void CodexUsageStore::chooseSessionsFolder(QObject* window, const std::function<std::function<void()>()>& beginSettingsReturn) {
    if (m_folderPanel || !m_environment.folderPanel)
        return;
    std::function<void()> settingsReturn = beginSettingsReturn ? beginSettingsReturn() : std::function<void()>{};
    auto panel = m_environment.folderPanel();
    if (!panel)
        return;
    m_folderPanel = panel;
    notifyChanged();
    std::optional<std::filesystem::path> start;
    if (const auto home = m_environment.homeFolder())
        start = *home / ".codex" / "sessions";
    // The callback holds the panel weakly, so a panel that stores its callback does not keep
    // itself alive.
    std::weak_ptr<CodexFolderPanel> weakPanel = panel;
    QPointer<CodexUsageStore> guard(this);
    panel->begin(window, localized(QStringLiteral("Codex 세션 폴더 연결")),
                 localized(QStringLiteral("사용량과 초기화 시각을 가져올 Codex sessions 폴더를 선택하세요.")),
                 localized(QStringLiteral("폴더 연결")), start,
                 [guard, weakPanel, settingsReturn](std::optional<std::filesystem::path> chosen) {
                     // Runs first and in every case, even when the store is gone or another panel
                     // has taken over, because the settings window's return does not depend on the
                     // choice.
                     if (settingsReturn)
                         settingsReturn();
                     auto livePanel = weakPanel.lock();
                     if (!guard || !livePanel || guard->m_folderPanel != livePanel)
                         return;
                     guard->m_folderPanel.reset();
                     guard->notifyChanged();
                     if (chosen)
                         guard->connectSessionsFolder(*chosen);
                 });
}

void CodexUsageStore::connectSessionsFolder(const std::filesystem::path& folder) {
    // The folder is checked and remembered on a worker: it may sit on a slow or remote disk.
    runOffMainThread(
        this,
        [folder] {
            struct Checked {
                std::optional<QByteArray> bookmark;
                std::optional<QString> failure;
            } checked;
            struct stat st {};
            // The last path component must be exactly `sessions`. `lstat` does not follow links,
            // so a link to a folder is refused as well.
            if (folder.filename() != "sessions" || ::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
                checked.failure = kPickSessions;
                return checked;
            }
            checked.bookmark = CodexUsageReader::makeBookmark(folder);
            if (!checked.bookmark)
                checked.failure = kCannotBookmark;
            return checked;
        },
        [folder](CodexUsageStore& store, auto checked) { store.connectChecked(folder, checked.bookmark, checked.failure); });
}

void CodexUsageStore::connectChecked(const std::filesystem::path&, const std::optional<QByteArray>& bookmark,
                                     const std::optional<QString>& failure) {
    if (failure || !bookmark) {
        setState(CodexUsageState::unavailable(failure.value_or(kCannotBookmark)));
        // Counting the failure as an attempt keeps `refreshIfStale` from replacing the message
        // before the interval has passed.
        m_lastAttempt = m_environment.continuous->now();
        return;
    }
    m_bookmark = bookmark;
    m_environment.defaults->setValue(bookmarkKey, *bookmark);
    // Comes before `refresh` so that a pass still reading the old folder is cancelled and neither
    // blocks nor overwrites the new one.
    resetReading();
    updateSource();
    refresh();
}

} // namespace brevold
