/*
 * Condenses each provider's store into one overview row: a status text, a list of metrics and, for
 * Antigravity, a help text. The row functions read the store, pass its state to the status and
 * metrics functions, and finish the metrics with withPlaceholder. Those functions work on the
 * values they are given and keep no state, and the caller's `now` decides what counts as outdated.
 * summaryText later turns a metric into its visible text, depending on whether title and amount
 * are present.
 */
#include "app/usage/model/UsageOverview.h"

#include "core/text/Localization.h"
#include "app/usage/model/CodexUsageStore.h"
#include "app/usage/model/UsageFormatting.h"

#include <algorithm>

namespace brevold {

namespace {

// Compared with the UTF-8 bytes of a window title, so its size() is also the byte offset where the
// rest of the title begins.
const std::string kWeeklyPrefix = "주간 · ";

QString fromUtf8(const std::string& text) { return QString::fromStdString(text); }

} // namespace

const QList<UsageOverviewPeriod>& allUsageOverviewPeriods() {
    static const QList<UsageOverviewPeriod> periods{UsageOverviewPeriod::automatic, UsageOverviewPeriod::fiveHour,
                                                    UsageOverviewPeriod::weekly};
    return periods;
}

QString usageOverviewPeriodTitle(UsageOverviewPeriod period) {
    switch (period) {
    case UsageOverviewPeriod::automatic: return localized(QStringLiteral("자동 요약"));
    case UsageOverviewPeriod::fiveHour: return localized(QStringLiteral("5시간"));
    case UsageOverviewPeriod::weekly: break;
    }
    return localized(QStringLiteral("주간"));
}

QString UsageOverviewMetric::summaryText() const {
    if (!remaining) {
        // An empty title without an amount is the placeholder metric; a titled one comes from an
        // Antigravity group that lacks the period.
        if (title.isEmpty())
            return localized(QStringLiteral("해당 기간 데이터 없음"));
        return localizedFormat(QStringLiteral("%@ · 해당 기간 미제공"), {title});
    }
    const QString percent = usagePercentText(*remaining);
    if (title.isEmpty())
        return localizedFormat(QStringLiteral("%@ 남음"), {percent});
    return localizedFormat(QStringLiteral("%@ %@ 남음"), {title, percent});
}

namespace UsageOverview {

QString codexStatus(const CodexUsageState& state, bool isRefreshing, bool isConfigured, double now) {
    switch (state.kind()) {
    case CodexUsageState::Kind::unavailable:
        return localized(*state.text());
    case CodexUsageState::Kind::disconnected:
    case CodexUsageState::Kind::loading:
        if (isRefreshing)
            return localized(QStringLiteral("조회 중"));
        return localized(isConfigured ? QStringLiteral("조회 대기") : QStringLiteral("연결되지 않음"));
    case CodexUsageState::Kind::available:
        break;
    }
    const auto& snapshot = *state.snapshot();
    // Age or a warning outranks a running refresh, so an old reading stays marked as such while a
    // new one is being fetched.
    if (snapshot.isOutdated(now) || snapshot.warning)
        return localized(QStringLiteral("이전 조회 기록"));
    if (isRefreshing)
        return localized(QStringLiteral("조회 중"));
    return localized(isConfigured ? QStringLiteral("남은 한도") : QStringLiteral("연결되지 않음"));
}

// The first matching rule wins: problem, outdated reading, running refresh, disabled, reading
// present, waiting. A problem left from the last query therefore still shows during a refresh.
QString quotaStatus(std::optional<QString> problemMessage, bool lastQuotaOutdated, bool hasQuota, bool isRefreshing,
                    bool isEnabled) {
    if (problemMessage)
        return localized(*problemMessage);
    if (hasQuota && lastQuotaOutdated)
        return localized(QStringLiteral("이전 조회 기록"));
    if (isRefreshing)
        return localized(QStringLiteral("조회 중"));
    if (!isEnabled)
        return localized(QStringLiteral("연결되지 않음"));
    if (hasQuota)
        return localized(QStringLiteral("남은 한도"));
    return localized(QStringLiteral("조회 대기"));
}

QList<UsageOverviewMetric> codexMetrics(const CodexUsageState& state, UsageOverviewPeriod period) {
    QList<UsageOverviewMetric> metrics;
    const auto* snapshot = state.snapshot();
    if (!snapshot)
        return metrics;
    // Pointers avoid copying the windows, and the array order puts five hours before the week in
    // the automatic summary.
    const std::pair<UsageOverviewPeriod, const std::optional<CodexUsageWindow>*> pairs[] = {
        {UsageOverviewPeriod::fiveHour, &snapshot->fiveHour}, {UsageOverviewPeriod::weekly, &snapshot->weekly}};
    for (const auto& [pairPeriod, window] : pairs) {
        if (!*window || (period != UsageOverviewPeriod::automatic && period != pairPeriod))
            continue;
        // Only the automatic summary can show both windows and needs titles to tell them apart.
        // The percentage becomes a fraction, so 42 is stored as 0.42.
        metrics.append({period == UsageOverviewPeriod::automatic ? usageOverviewPeriodTitle(pairPeriod) : QString(),
                        (*window)->remainingPercent() / 100.0});
    }
    return metrics;
}

QList<UsageOverviewMetric> claudeMetrics(const ClaudeQuota& quota, UsageOverviewPeriod period) {
    QList<UsageOverviewMetric> metrics;
    switch (period) {
    case UsageOverviewPeriod::automatic: {
        const auto ordered = quota.windowsByRemaining();
        // Takes at most the first two windows in the order windowsByRemaining gives; a single
        // window yields one metric.
        for (std::size_t i = 0; i < ordered.size() && i < 2; ++i)
            metrics.append({ordered[i].displayTitle(), ordered[i].remainingFraction});
        break;
    }
    case UsageOverviewPeriod::fiveHour:
        for (const auto& w : quota.windows)
            if (w.id == "five-hour")
                metrics.append({QString(), w.remainingFraction});
        break;
    case UsageOverviewPeriod::weekly:
        for (const auto& w : quota.windows) {
            // The dash is required: "weekly" and "weekly-x" pass, "weeklyx" does not.
            if (w.id != "weekly" && !w.id.starts_with("weekly-"))
                continue;
            QString title;
            // Drops the prefix, since the period is already chosen. Only the plain weekly window's
            // rest is looked up; for the "weekly-" ids it is shown as received. A title without
            // the prefix leaves the metric untitled.
            if (w.title.starts_with(kWeeklyPrefix)) {
                const QString rest = fromUtf8(w.title.substr(kWeeklyPrefix.size()));
                title = w.id == "weekly" ? localized(rest) : rest;
            }
            metrics.append({title, w.remainingFraction});
        }
        break;
    }
    return metrics;
}

QList<UsageOverviewMetric> antigravityMetrics(const AntigravityQuota& quota, UsageOverviewPeriod period) {
    QList<UsageOverviewMetric> metrics;
    if (period == UsageOverviewPeriod::automatic) {
        // Holds pointers into `quota`, which outlives this vector.
        std::vector<std::pair<const AntigravityQuota::Group*, const AntigravityQuota::Window*>> least;
        for (const auto& group : quota.groups) {
            if (group.windows.empty())
                continue;
            const auto* smallest = &group.windows.front();
            // The strict comparison keeps the first of equally low windows.
            for (const auto& w : group.windows)
                if (w.remainingFraction < smallest->remainingFraction)
                    smallest = &w;
            least.emplace_back(&group, smallest);
        }
        // Stable, so groups with equal amounts keep their order: lowest amounts 0.5, 0.2 and 0.2
        // give the second group, then the third, and the limit of two drops the first.
        std::stable_sort(least.begin(), least.end(),
                         [](const auto& a, const auto& b) { return a.second->remainingFraction < b.second->remainingFraction; });
        for (std::size_t i = 0; i < least.size() && i < 2; ++i)
            metrics.append({localized(fromUtf8(least[i].first->name)) + QStringLiteral(" · ") +
                                localized(fromUtf8(least[i].second->name)),
                            least[i].second->remainingFraction});
        return metrics;
    }
    // Window names are matched against the Korean source text itself, before any lookup, so these
    // literals must stay untranslated.
    const std::string wanted = period == UsageOverviewPeriod::fiveHour ? "5시간" : "주간";
    for (const auto& group : quota.groups) {
        const QString title = localized(fromUtf8(group.name));
        bool any = false;
        for (const auto& w : group.windows) {
            if (w.name != wanted)
                continue;
            metrics.append({title, w.remainingFraction});
            any = true;
        }
        // A group without the period keeps its place with an empty amount, so the list is empty
        // only when the quota has no groups.
        if (!any)
            metrics.append({title, std::nullopt});
    }
    return metrics;
}

QList<UsageOverviewMetric> withPlaceholder(QList<UsageOverviewMetric> metrics, UsageOverviewPeriod period) {
    if (metrics.isEmpty() && period != UsageOverviewPeriod::automatic)
        metrics.append({QString(), std::nullopt});
    return metrics;
}

UsageOverviewRow codexRow(const CodexUsageStore& store, UsageOverviewPeriod period, double now) {
    return {ShelfUsageProvider::codex,
            codexStatus(store.state(), store.isRefreshing(), store.isConfigured(), now),
            withPlaceholder(codexMetrics(store.state(), period), period), std::nullopt};
}

UsageOverviewRow claudeRow(const ClaudeUsageStore& store, UsageOverviewPeriod period, double now) {
    const auto& quota = store.lastQuota();
    const auto problem = store.problem();
    // The age test runs only when a quota exists, because && stops before the dereference.
    return {ShelfUsageProvider::claude,
            quotaStatus(problem ? std::optional(store.message(*problem)) : std::nullopt, quota && quota->isOutdated(now),
                        quota.has_value(), store.isRefreshing(), store.isEnabled()),
            withPlaceholder(quota ? claudeMetrics(*quota, period) : QList<UsageOverviewMetric>{}, period), std::nullopt};
}

UsageOverviewRow antigravityRow(const AntigravityUsageStore& store, UsageOverviewPeriod period, double now) {
    const auto& quota = store.lastQuota();
    const auto problem = store.problem();
    const auto metrics = quota ? antigravityMetrics(*quota, period) : QList<UsageOverviewMetric>{};
    // Judged by the metrics found, so the help describes the summary only when there is one to
    // explain.
    const bool summarises = !metrics.isEmpty() && period == UsageOverviewPeriod::automatic;
    return {ShelfUsageProvider::antigravity,
            quotaStatus(problem ? std::optional(store.message(*problem)) : std::nullopt, quota && quota->isStale(now),
                        quota.has_value(), store.isRefreshing(), store.isEnabled()),
            withPlaceholder(metrics, period),
            localized(summarises ? QStringLiteral("모델 그룹별로 가장 적게 남은 기간을 표시합니다.")
                                 : QStringLiteral("Antigravity 상세 보기"))};
}

} // namespace UsageOverview

} // namespace brevold
