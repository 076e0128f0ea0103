#pragma once

#include "app/usage/model/ClaudeUsageResponse.h"
#include "app/usage/model/CodexUsageRecords.h"
#include "app/usage/model/ShelfUsageProvider.h"
#include "app/usage/model/UsageQuotaStore.h"

#include <QList>
#include <QString>

#include <optional>

namespace brevold {

class CodexUsageStore;

enum class UsageOverviewPeriod { automatic, fiveHour, weekly };

const QList<UsageOverviewPeriod>& allUsageOverviewPeriods();
// "자동 요약", "5시간", "주간", looked up.
QString usageOverviewPeriodTitle(UsageOverviewPeriod period);

// One amount of an overview row.
struct UsageOverviewMetric {
    QString title;                    // already looked up; may be empty
    std::optional<double> remaining;  // 0 to 1; none: the period has no data for this title

    QString summaryText() const;
    bool operator==(const UsageOverviewMetric&) const = default;
};

// One provider's row of the overview.
struct UsageOverviewRow {
    ShelfUsageProvider provider = ShelfUsageProvider::all;
    QString status;                     // looked up
    QList<UsageOverviewMetric> metrics;  // empty: no metrics column
    std::optional<QString> help;        // Antigravity only, looked up

    bool operator==(const UsageOverviewRow&) const = default;
};

namespace UsageOverview {

// Status texts (looked up) by the rules of each provider; `now` judges whether a reading is
// outdated.
QString codexStatus(const CodexUsageState& state, bool isRefreshing, bool isConfigured, double now);
QString quotaStatus(std::optional<QString> problemMessage, bool lastQuotaOutdated, bool hasQuota, bool isRefreshing,
                    bool isEnabled);

// Metrics before the placeholder rule.
QList<UsageOverviewMetric> codexMetrics(const CodexUsageState& state, UsageOverviewPeriod period);
QList<UsageOverviewMetric> claudeMetrics(const ClaudeQuota& quota, UsageOverviewPeriod period);
QList<UsageOverviewMetric> antigravityMetrics(const AntigravityQuota& quota, UsageOverviewPeriod period);
// A period other than `automatic` without metrics gets the one placeholder metric.
QList<UsageOverviewMetric> withPlaceholder(QList<UsageOverviewMetric> metrics, UsageOverviewPeriod period);

UsageOverviewRow codexRow(const CodexUsageStore& store, UsageOverviewPeriod period, double now);
UsageOverviewRow claudeRow(const ClaudeUsageStore& store, UsageOverviewPeriod period, double now);
UsageOverviewRow antigravityRow(const AntigravityUsageStore& store, UsageOverviewPeriod period, double now);

} // namespace UsageOverview

} // namespace brevold
