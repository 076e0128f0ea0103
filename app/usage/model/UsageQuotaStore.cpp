/*
 * Keeps the last accepted quota, the current problem and the refreshing flag for two command-line
 * tools, and fetches new readings off the main thread. A refresh goes through the subclass's
 * startQuery to queryTool, which reads and checks the reply on a worker and ends in finishQuery on
 * the main thread. When the agent is not running, startAgentAndQueryAgain starts it and repeats
 * the query once with the same token. That token, held in m_refreshTask, ties the steps together:
 * a result whose token is cancelled or no longer current changes nothing.
 */
#include "app/usage/model/UsageQuotaStore.h"

#include "app/usage/model/UsageMainThread.h"
#include "platform/clock/Clock.h"
#include "platform/defaults/Defaults.h"

#include <QPointer>
#include <QThread>

#include <cmath>

namespace brevold {

namespace {

constexpr double kQuotaStaleInterval = 60;
constexpr std::size_t kMaximumEntries = 16;

// queryTool casts the response's status to int and finishQuery switches on these values, so they
// must match the numbering of both response types' status enums.
enum StatusIndex { available = 0, signedOut = 1, noQuota = 2, cliUnavailable = 3, unavailable = 4 };

Defaults* orStandard(Defaults* defaults) { return defaults ? defaults : &Defaults::standard(); }
const Clock* orSystem(const Clock* clock, const Clock* system) { return clock ? clock : system; }

// The lookup holds its own copy of `access` but keeps `tool` as a bare pointer, so the name must
// live as long as the lookup; the callers pass literals.
HelperLookup defaultLookup(HelperLookup given, const UsageAgentAccess& access, const char* tool) {
    if (given)
        return given;
    return [access, tool] { return access.helperURL(tool); };
}

QString agentNotRunningMessage() {
    return QStringLiteral("사용량 에이전트를 시작하지 못했습니다.");
}

// The limit counts bytes, not characters: 33 Hangul syllables of three bytes in UTF-8 fit, 34 do
// not.
bool passesNameRule(const std::string& name) {
    return !name.empty() && name.size() <= 100 && !containsControlCharacter(name);
}

} // namespace

UsageQuotaStoreBase::UsageQuotaStoreBase(Traits traits, Environment environment, QObject* parent)
    : QObject(parent), m_traits(std::move(traits)), m_environment(std::move(environment)),
      m_lentWall(m_environment.wall, Clocks::system().wall) {
    m_isEnabled = m_environment.defaults->boolValue(m_traits.enableKey).value_or(false);
    m_hasHelper = helperFound();
}

bool UsageQuotaStoreBase::helperFound() const { return m_environment.findHelper().has_value(); }

void UsageQuotaStoreBase::notifyChanged() { m_notice.post(); }

void UsageQuotaStoreBase::updateHelperAvailability() {
    const bool found = helperFound();
    if (found == m_hasHelper)
        return;
    m_hasHelper = found;
    // Forgetting the attempt lets the next refreshIfStale query at once instead of waiting out the
    // interval.
    if (m_traits.resetsAttemptWhenHelperChanges)
        m_lastAttempt.reset();
    notifyChanged();
}

// Without a helper nothing is stored and the switch stays off. m_isEnabled must be set before the
// refresh, which returns early otherwise.
void UsageQuotaStoreBase::enable(bool refreshNow) {
    updateHelperAvailability();
    if (m_isEnabled || !m_hasHelper)
        return;
    m_environment.defaults->setValue(m_traits.enableKey, true);
    m_isEnabled = true;
    notifyChanged();
    if (refreshNow)
        refresh();
}

// Cancelling and dropping the token makes a late answer fail the test in finishQuery, so it cannot
// bring back the cleared quota. Forgetting the attempt means a later enable is not held back by
// the stale interval.
void UsageQuotaStoreBase::disable() {
    if (m_refreshTask) {
        m_refreshTask->cancel();
        m_refreshTask.reset();
    }
    m_lastAttempt.reset();
    m_isRefreshing = false;
    clearQuota();
    m_problem.reset();
    m_environment.defaults->remove(m_traits.enableKey);
    m_isEnabled = false;
    notifyChanged();
}

void UsageQuotaStoreBase::refresh() {
    Q_ASSERT(QThread::currentThread() == thread());
    if (!m_isEnabled || m_isRefreshing)
        return;
    std::optional<std::filesystem::path> helper;
    if (m_traits.resetsAttemptWhenHelperChanges) {
        updateHelperAvailability();
        helper = m_environment.findHelper();
    } else {
        helper = m_environment.findHelper();
        if (helper.has_value() != m_hasHelper) {
            m_hasHelper = helper.has_value();
            notifyChanged();
        }
    }
    if (!helper) {
        // With the flag set, a repeated miss stays silent; otherwise each refresh without a helper
        // posts another notice.
        if (!(m_traits.skipsRepeatedHelperProblem && m_problem == Problem::helperUnavailable)) {
            m_problem = Problem::helperUnavailable;
            notifyChanged();
        }
        return;
    }
    // Recorded at the start, so a failed query also holds off refreshIfStale for the interval; a
    // missing helper has returned above and does not count.
    m_lastAttempt = m_environment.continuous->now();
    m_isRefreshing = true;
    m_refreshTask = UsageAgent::Cancellation::make();
    notifyChanged();
    startQuery(*helper, m_refreshTask);
}

void UsageQuotaStoreBase::refreshIfStale() {
    if (m_traits.checksHelperBeforeStaleTest)
        updateHelperAvailability();
    // For an attempt at 100, a call at 159 returns and one at 160 refreshes. Without a recorded
    // attempt the call goes straight on to refresh, which has its own guards.
    if (m_lastAttempt && m_environment.continuous->now() - *m_lastAttempt < kQuotaStaleInterval)
        return;
    refresh();
}

// Returns true once the agent start has been requested, and the caller must then leave the query
// open. m_agentStartedFor remembers the token, so a second failure within the same refresh returns
// false and ends as agentNotRunning instead of looping.
bool UsageQuotaStoreBase::startAgentAndQueryAgain(const std::shared_ptr<UsageAgent::Cancellation>& token,
                                                  const std::filesystem::path& helper) {
    if (token->isCancelled() || token != m_refreshTask || m_agentStartedFor == token || !m_environment.access.startAgent)
        return false;
    m_agentStartedFor = token;
    QPointer<UsageQuotaStoreBase> self(this);
    m_environment.access.startAgent([self, token, helper](bool running) {
        // By the time the start is reported the store may be gone, disabled or on a newer refresh;
        // each case drops the callback. m_isRefreshing stays true during the wait, which keeps
        // refresh from starting a second query.
        if (!self || token->isCancelled() || token != self->m_refreshTask)
            return;
        if (running)
            self->startQuery(helper, token);
        else
            self->finishQuery(token, std::nullopt, {}, true);
    });
    return true;
}

void UsageQuotaStoreBase::finishQuery(const std::shared_ptr<UsageAgent::Cancellation>& token,
                                      std::optional<int> status, const std::function<void()>& takeQuota,
                                      bool agentNotRunning) {
    // Checked before anything is touched, so the answer to a cancelled or replaced refresh leaves
    // the current one's state alone.
    if (token->isCancelled() || token != m_refreshTask)
        return;
    m_refreshTask.reset();
    m_agentStartedFor.reset();
    m_isRefreshing = false;
    // No status means no usable reply. This path and the cliUnavailable and default cases keep the
    // last quota beside the problem, while signedOut and noQuota clear it.
    if (!status) {
        m_problem = agentNotRunning ? Problem::agentNotRunning : Problem::unavailable;
    } else {
        switch (*status) {
        case available:
            takeQuota();
            m_problem.reset();
            break;
        case signedOut:
            clearQuota();
            m_problem = Problem::signedOut;
            break;
        case noQuota:
            clearQuota();
            m_problem = Problem::noQuota;
            break;
        case cliUnavailable:
            m_problem = Problem::cliUnavailable;
            break;
        default:
            m_problem = Problem::unavailable;
            break;
        }
    }
    notifyChanged();
}

// The query off the main thread: the agent's reply, decoded and accepted, or none; back on the
// main thread its outcome, with the record's quota written to `lastQuota` when it is taken.
template <typename Response, typename Quota>
void UsageQuotaStoreBase::queryTool(const std::filesystem::path& helper, std::shared_ptr<UsageAgent::Cancellation> token,
                                    bool (*accepts)(const Response&, double), std::optional<Quota>* lastQuota) {
    struct Outcome {
        std::optional<int> status;
        std::optional<Quota> quota;
        bool agentNotRunning = false;
    };
    // The worker gets copies of what it needs and does not touch the store. `lastQuota` points
    // into the store and is written only from the second function, which runOffMainThread calls
    // only while the store exists.
    runOffMainThread(
        this,
        [helper, token, access = m_environment.access, wall = m_lentWall.share(), maximumBytes = m_traits.maximumBytes,
         accepts]() -> Outcome {
            const auto bytes = access.read(helper, maximumBytes, token);
            if (!bytes.ok())
                return {std::nullopt, std::nullopt, bytes.failure == UsageAgent::QueryFailure::agentNotRunning};
            auto response = Response::decode(*bytes.bytes);
            // A reply that does not decode or is not accepted becomes an outcome without a status,
            // so finishQuery reports unavailable and the old quota stays.
            if (!response || !accepts(*response, wall->now()))
                return {};
            return {static_cast<int>(response->status), std::move(response->quota)};
        },
        [token, lastQuota, helper](UsageQuotaStoreBase& store, Outcome outcome) {
            // This must come before finishQuery, which would drop the token the repeated query
            // needs.
            if (outcome.agentNotRunning && store.startAgentAndQueryAgain(token, helper))
                return;
            store.finishQuery(token, outcome.status, [&] { *lastQuota = std::move(outcome.quota); }, outcome.agentNotRunning);
        });
}

// ---- Antigravity

AntigravityUsageStore::AntigravityUsageStore(Defaults* defaults, HelperLookup findHelper, UsageAgentAccess access,
                                             const Clock* continuous, const Clock* wall, QObject* parent)
    : UsageQuotaStoreBase({enableKey, "agy-tally", 8192, false, false, false},
                          {orStandard(defaults), defaultLookup(std::move(findHelper), access, "agy-tally"), access,
                           orSystem(continuous, Clocks::system().continuous), orSystem(wall, Clocks::system().wall)},
                          parent) {}

// Reads the key that enable writes and disable removes; a missing value counts as off.
bool AntigravityUsageStore::isConfigured(const Defaults& defaults) {
    return defaults.boolValue(enableKey).value_or(false);
}

// The text is returned in Korean without a lookup; UsageOverview::quotaStatus looks it up for the
// overview row.
QString AntigravityUsageStore::message(Problem problem) const {
    switch (problem) {
    case Problem::helperUnavailable: return QStringLiteral("이 빌드에는 사용량 도우미가 없습니다.");
    case Problem::cliUnavailable: return QStringLiteral("Antigravity CLI(agy)를 찾을 수 없습니다.");
    case Problem::signedOut: return QStringLiteral("터미널에서 Antigravity CLI에 로그인한 뒤 다시 조회해 주세요.");
    case Problem::noQuota: return QStringLiteral("Antigravity에서 이 계정의 모델 한도를 제공하지 않습니다.");
    case Problem::agentNotRunning: return agentNotRunningMessage();
    case Problem::unavailable: break;
    }
    return QStringLiteral("Antigravity CLI에서 사용량을 조회할 수 없습니다.");
}

// Replies with another status pass unchecked, since finishQuery does not take their quota. An
// available one needs a reading within 60 seconds of `now` on either side, 1 to 16 groups and 1 to
// 16 windows in each.
bool AntigravityUsageStore::accepts(const AntigravityUsageResponse& response, double now) {
    if (response.status != AntigravityUsageResponse::Status::available)
        return true;
    const auto& quota = response.quota;
    if (!quota || std::fabs(quota->observedAt - now) > 60 || quota->groups.empty() ||
        quota->groups.size() > kMaximumEntries)
        return false;
    for (const auto& group : quota->groups) {
        if (group.windows.empty() || group.windows.size() > kMaximumEntries || !passesNameRule(group.name))
            return false;
        // The range test is negated as a whole so that NaN, which fails both comparisons, is
        // rejected too.
        for (const auto& window : group.windows)
            if (!(window.remainingFraction >= 0 && window.remainingFraction <= 1) || !passesNameRule(window.name))
                return false;
    }
    return true;
}

void AntigravityUsageStore::startQuery(const std::filesystem::path& helper,
                                       std::shared_ptr<UsageAgent::Cancellation> token) {
    queryTool<AntigravityUsageResponse>(helper, std::move(token), &accepts, &m_lastQuota);
}

// ---- Claude

ClaudeUsageStore::ClaudeUsageStore(Defaults* defaults, HelperLookup findHelper, UsageAgentAccess access,
                                   const Clock* continuous, const Clock* wall, QObject* parent)
    : UsageQuotaStoreBase({enableKey, "claude-tally", 4096, true, true, true},
                          {orStandard(defaults), defaultLookup(std::move(findHelper), access, "claude-tally"), access,
                           orSystem(continuous, Clocks::system().continuous), orSystem(wall, Clocks::system().wall)},
                          parent) {}

bool ClaudeUsageStore::isConfigured(const Defaults& defaults) { return defaults.boolValue(enableKey).value_or(false); }

QString ClaudeUsageStore::message(Problem problem) const {
    switch (problem) {
    case Problem::helperUnavailable: return QStringLiteral("이 빌드에는 사용량 도우미가 없습니다.");
    case Problem::cliUnavailable: return QStringLiteral("Claude Code CLI(claude)를 찾을 수 없습니다.");
    case Problem::signedOut: return QStringLiteral("터미널에서 Claude Code에 로그인한 뒤 다시 조회해 주세요.");
    case Problem::noQuota: return QStringLiteral("Claude Code가 이 계정의 구독 한도를 제공하지 않습니다.");
    case Problem::agentNotRunning: return agentNotRunningMessage();
    case Problem::unavailable: break;
    }
    return QStringLiteral("Claude Code에서 사용량을 확인할 수 없습니다.");
}

void ClaudeUsageStore::startQuery(const std::filesystem::path& helper, std::shared_ptr<UsageAgent::Cancellation> token) {
    // The lambda captures nothing, so it converts to the plain function pointer that queryTool
    // expects.
    queryTool<ClaudeUsageResponse>(
        helper, std::move(token), [](const ClaudeUsageResponse& r, double now) { return r.validate(now); }, &m_lastQuota);
}

} // namespace brevold
