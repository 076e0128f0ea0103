/*
 * Turns the state of the three usage stores into the values the shelf shows. Codex is mapped by
 * the kind of its state, while Claude and Antigravity show the quota they hold, or a status text
 * from quotaStatus when they hold none. A quota that is held stays on show through a later
 * problem, which then just sets the flag passed to makeReady. The caller gives `now`, so one call
 * judges every reading by the same moment.
 */
#include "app/usage/model/UsageShelfState.h"

#include "app/core/NotchShelfState.h"
#include "core/text/Localization.h"
#include "app/usage/model/CodexUsageStore.h"
#include "app/usage/model/UsageQuotaStore.h"
#include "platform/clock/Clock.h"
#include "platform/defaults/Defaults.h"

#include <QTimeZone>

#include <cmath>

namespace brevold {

namespace {

// Takes a fraction of one, so 0.256 gives 26. The Codex windows go through remaining() instead,
// which rounds remainingPercent() without scaling it.
qint64 percent(double fraction) { return static_cast<qint64>(std::round(fraction * 100)); }

std::optional<qint64> remaining(const std::optional<CodexUsageWindow>& window) {
    if (!window)
        return std::nullopt;
    return static_cast<qint64>(std::round(window->remainingPercent()));
}

// Called when the store holds no quota. A problem comes before a running query, and a running
// query before the idle text, which depends on the switch.
NotchShelfProviderUsage quotaStatus(const UsageQuotaStoreBase& store) {
    if (const auto problem = store.problem())
        return NotchShelfProviderUsage::makeStatus(store.message(*problem));
    if (store.isRefreshing())
        return NotchShelfProviderUsage::makeStatus(localized(QStringLiteral("조회 중…")));
    return NotchShelfProviderUsage::makeStatus(
        localized(store.isEnabled() ? QStringLiteral("조회 대기") : QStringLiteral("연결 안 됨")));
}

QDateTime dateFrom(double referenceSeconds) {
    return QDateTime::fromMSecsSinceEpoch(msecsSinceEpochFromReferenceSeconds(referenceSeconds), Qt::UTC);
}

} // namespace

void applyUsageState(NotchShelfState& state, const CodexUsageStore& codex, const ClaudeUsageStore& claude,
                     const AntigravityUsageStore& antigravity, const Defaults& defaults, double now) {
    state.usageTabOverride = defaults.boolValue(QStringLiteral("showAIUsageTab"));
    // A stored preference wins, a stored false included. When the key is absent the provider shows
    // if it is configured, unlike onScreen in the refresh code, which takes an absent key as true.
    state.showsCodexUsage = defaults.boolValue(QStringLiteral("showCodexInShelf")).value_or(codex.isConfigured());
    state.showsClaude =
        defaults.boolValue(QStringLiteral("showClaudeInShelf")).value_or(ClaudeUsageStore::isConfigured(defaults));
    state.showsAntigravity = defaults.boolValue(QStringLiteral("showAntigravityInShelf"))
                                 .value_or(AntigravityUsageStore::isConfigured(defaults));

    state.connectedProviders.clear();
    if (codex.isConfigured())
        state.connectedProviders.append(ShelfProvider::codex);
    if (claude.isEnabled())
        state.connectedProviders.append(ShelfProvider::claude);
    if (antigravity.isEnabled())
        state.connectedProviders.append(ShelfProvider::antigravity);

    // Cleared first because the unavailable case alone sets it; otherwise the text of an earlier
    // call would stay beside a newer state.
    state.codexIssue.reset();
    const auto& codexState = codex.state();
    switch (codexState.kind()) {
    case CodexUsageState::Kind::available: {
        const auto& snapshot = *codexState.snapshot();
        state.codex = NotchCodexUsage::makeReady(remaining(snapshot.fiveHour), remaining(snapshot.weekly),
                                                 dateFrom(snapshot.observedAt),
                                                 snapshot.isOutdated(now) || snapshot.warning.has_value());
        break;
    }
    case CodexUsageState::Kind::unavailable:
        state.codex = NotchCodexUsage::unavailable;
        state.codexIssue = *codexState.text();
        break;
    case CodexUsageState::Kind::disconnected:
        state.codex = NotchCodexUsage::disconnected;
        break;
    case CodexUsageState::Kind::loading:
        state.codex = NotchCodexUsage::loading;
        break;
    }

    if (const auto& quota = claude.lastQuota()) {
        QList<NotchShelfLimit> limits;
        for (const auto& w : quota->windowsByRemaining())
            limits.append({QString::fromStdString(w.title), percent(w.remainingFraction), std::nullopt});
        state.claude = NotchShelfProviderUsage::makeReady(limits, quota->isOutdated(now) || claude.problem().has_value());
    } else {
        state.claude = quotaStatus(claude);
    }
    if (const auto& quota = antigravity.lastQuota()) {
        // The groups are flattened into one list in their own order, and each limit carries its
        // group's name; the Claude limits above have none.
        QList<NotchShelfLimit> limits;
        for (const auto& group : quota->groups)
            for (const auto& w : group.windows)
                limits.append({QString::fromStdString(w.name), percent(w.remainingFraction), QString::fromStdString(group.name)});
        state.antigravity =
            NotchShelfProviderUsage::makeReady(limits, quota->isStale(now) || antigravity.problem().has_value());
    } else {
        state.antigravity = quotaStatus(antigravity);
    }
}

} // namespace brevold
