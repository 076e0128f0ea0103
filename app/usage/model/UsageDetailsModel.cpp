/*
 * Decides what the usage details panel shows and which actions it offers, from the live state of
 * the provider stores and the background service. The available providers limit the selection, and
 * the selection limits what is shown and refreshed. Sections are built afresh on each call as flat
 * lists of items, with extra control rows in the settings variant. Switching a provider changes
 * its store first, then the background service if the overall need for it has changed.
 */
#include "app/usage/model/UsageDetailsModel.h"

#include "core/text/Localization.h"
#include "app/usage/model/BundledUsageService.h"
#include "app/usage/model/CodexUsageStore.h"
#include "app/usage/model/UsageQuotaStore.h"
#include "usage/control/UsageControl.h"

namespace brevold {

namespace {

using Item = UsageSectionItem;
using Kind = UsageSectionItem::Kind;
using Status = UsageControl::Status;

Item make(Kind kind, const QString& text = {}) {
    Item item;
    item.kind = kind;
    item.text = text;
    return item;
}

Item helperRow(const QString& name, bool enabled, bool hasHelper, bool changing, bool refreshing) {
    Item item = make(Kind::helperConnection, name);
    item.enabled = enabled;
    item.hasHelper = hasHelper;
    item.changing = changing;
    item.refreshing = refreshing;
    return item;
}

// `remaining` is a fraction, so a source that reports percent must divide by 100 first.
Item meter(const QString& title, double remaining, std::optional<double> reset, std::optional<QString> description) {
    Item item = make(Kind::meter);
    item.title = title;
    item.remaining = remaining;
    item.reset = reset;
    item.resetDescription = std::move(description);
    return item;
}

// `previous` marks figures that may no longer hold, because they are old or because a later query
// failed.
Item observation(double observedAt, bool previous) {
    Item item = make(Kind::observation);
    item.observedAt = observedAt;
    item.previous = previous;
    return item;
}

QString L(const char* korean) { return localized(QString::fromUtf8(korean)); }

} // namespace

UsageDetailsModel::UsageDetailsModel(Stores stores, Options options)
    : m_stores(stores), m_options(std::move(options)), m_localProvider(m_options.initialProvider) {
    // Filling in the default here lets showsLegacyNote call the function without testing for an
    // empty one.
    if (!m_options.hasLegacyHelpers)
        m_options.hasLegacyHelpers = [] { return UsageControl::hasLegacyHelpers(); };
}

ShelfUsageProviderSet UsageDetailsModel::availableProviders() const {
    // A given filter replaces the stores' own state entirely. `all` is added even when the filter
    // leaves it out, because selectedProvider falls back to it.
    if (m_options.providerFilter) {
        auto set = *m_options.providerFilter;
        set.insert(ShelfUsageProvider::all);
        return set;
    }
    ShelfUsageProviderSet set{ShelfUsageProvider::all};
    if (m_stores.codex->isConfigured())
        set.insert(ShelfUsageProvider::codex);
    if (m_stores.claude->isEnabled())
        set.insert(ShelfUsageProvider::claude);
    if (m_stores.antigravity->isEnabled())
        set.insert(ShelfUsageProvider::antigravity);
    return set;
}

// Walks allCases rather than the set, so the picker's order follows that list.
QList<ShelfUsageProvider> UsageDetailsModel::pickerProviders() const {
    const auto available = availableProviders();
    QList<ShelfUsageProvider> providers;
    for (const auto provider : ShelfUsageProvider::allCases())
        if (available.count(provider))
            providers.append(provider);
    return providers;
}

// An unavailable choice reads as `all` but is not overwritten. If Claude is stored and then
// switched off, this returns `all`; once Claude is on again, the stored choice applies again.
ShelfUsageProvider UsageDetailsModel::selectedProvider() const {
    const ShelfUsageProvider stored = m_options.selectionGet ? (*m_options.selectionGet)() : m_localProvider;
    return availableProviders().count(stored) ? stored : ShelfUsageProvider(ShelfUsageProvider::all);
}

void UsageDetailsModel::setSelectedProvider(ShelfUsageProvider provider) {
    // The outside selection is written only when it is also the one being read. A setter without a
    // getter is passed over, since selectedProvider would then read the local choice.
    if (m_options.selectionGet && m_options.selectionSet)
        m_options.selectionSet(provider);
    else
        m_localProvider = provider;
}

// Availability is tested as well as the selection, so choosing `all` does not bring in a provider
// that is not connected.
bool UsageDetailsModel::shows(ShelfUsageProvider provider) const {
    const auto selected = selectedProvider();
    return availableProviders().count(provider) && (selected == ShelfUsageProvider::all || selected == provider);
}

void UsageDetailsModel::refreshShownProvidersIfStale() { refreshShown(true); }

void UsageDetailsModel::refreshShownProviders() { refreshShown(false); }

// Each shown provider re-checks its tool first, then queries when it is configured or switched
// on: at once, or only when its last query is a minute old.
void UsageDetailsModel::refreshShown(bool onlyIfStale) {
    if (shows(ShelfUsageProvider::codex)) {
        m_stores.codex->updateLiveHelperAvailability();
        if (m_stores.codex->isConfigured())
            onlyIfStale ? m_stores.codex->refreshIfStale() : m_stores.codex->refresh();
    }
    // These two stores share a base class, so one loop serves both; Codex has a store of another
    // type and is handled above.
    for (auto [provider, store] : {std::pair<ShelfUsageProvider, UsageQuotaStoreBase*>{ShelfUsageProvider::claude, m_stores.claude},
                                   {ShelfUsageProvider::antigravity, m_stores.antigravity}}) {
        if (!shows(provider))
            continue;
        store->updateHelperAvailability();
        if (store->isEnabled())
            onlyIfStale ? store->refreshIfStale() : store->refresh();
    }
}

// One shown provider that is connected and idle is enough. With `all` selected, Codex refreshing
// and Claude idle, the answer is true, so a slow query does not block the others.
bool UsageDetailsModel::canRefresh() const {
    if (shows(ShelfUsageProvider::codex) && m_stores.codex->isConfigured() && !m_stores.codex->isRefreshing())
        return true;
    if (shows(ShelfUsageProvider::claude) && m_stores.claude->isEnabled() && !m_stores.claude->isRefreshing())
        return true;
    return shows(ShelfUsageProvider::antigravity) && m_stores.antigravity->isEnabled() &&
           !m_stores.antigravity->isRefreshing();
}

// A failed status or a change under way can bring up the section even when no provider needs the
// service. The rows are still checked last: an enabled service without a message yields none, and
// the section stays hidden.
bool UsageDetailsModel::showsServiceSection() const {
    // A running service has nothing to say or offer: no section, rather than an empty box.
    return isSettingsVariant() &&
           (needsBackgroundService() || m_stores.background->isChanging() || m_stores.background->status() == Status::failed) &&
           !backgroundServiceRows().isEmpty();
}

// The helper check comes last, so it runs only when the settings variant is showing `all`.
bool UsageDetailsModel::showsLegacyNote() const {
    return isSettingsVariant() && selectedProvider() == ShelfUsageProvider::all && m_options.hasLegacyHelpers();
}

bool UsageDetailsModel::showsTabToggle() const { return isSettingsVariant() && selectedProvider() == ShelfUsageProvider::all; }

// `all` is in every available set, so a size of 1 means that no provider is connected.
bool UsageDetailsModel::showsConnectHint() const { return availableProviders().size() == 1; }

// Codex counts only while its live reading is on, because that goes through the agent; a connected
// sessions folder alone does not need the service.
bool UsageDetailsModel::needsBackgroundService() const {
    return m_stores.codex->isLiveEnabled() || m_stores.claude->isEnabled() || m_stores.antigravity->isEnabled();
}

void UsageDetailsModel::setProviderEnabled(ShelfUsageProvider provider, bool on) {
    auto& background = *m_stores.background;
    // While the service is changing, the whole request is dropped before any store is touched, so
    // a provider is not switched without the matching service step.
    if (background.isChanging())
        return;
    // The need is measured before and after the store changes, and the service is touched only
    // when the two differ. With Claude already on, adding Codex leaves it alone; switching off the
    // last provider turns it off.
    const bool before = needsBackgroundService();
    const bool serviceEnabled = background.status() == Status::enabled;
    switch (provider) {
    case ShelfUsageProvider::codex:
        // Switching on asks for a refresh only if the service is already enabled, since a live
        // read goes through the agent. Switching off asks for one regardless, as the session logs
        // remain a possible source.
        m_stores.codex->setLiveEnabled(on, on ? serviceEnabled : true);
        break;
    case ShelfUsageProvider::claude:
    case ShelfUsageProvider::antigravity: {
        UsageQuotaStoreBase* store = provider == ShelfUsageProvider::claude
                                         ? static_cast<UsageQuotaStoreBase*>(m_stores.claude)
                                         : static_cast<UsageQuotaStoreBase*>(m_stores.antigravity);
        if (on)
            store->enable(serviceEnabled);
        else
            store->disable();
        break;
    }
    case ShelfUsageProvider::all:
        // `all` has no store of its own, so nothing changes and the service is not considered.
        return;
    }
    const bool after = needsBackgroundService();
    if (after != before)
        background.setEnabled(after);
}

// Sets the service to match the current need rather than flipping it. After a failure with a
// provider still on, pressing therefore tries to enable it again.
void UsageDetailsModel::pressServiceSwitch() { m_stores.background->setEnabled(needsBackgroundService()); }

QList<UsageSectionItem> UsageDetailsModel::backgroundServiceRows() const {
    QList<Item> rows;
    const auto& background = *m_stores.background;
    if (const auto message = background.message())
        rows.append(make(Kind::serviceMessage, *message));
    // Allowing the background item cannot help an agent that refuses this app.
    if (background.status() == Status::approval && !background.isChanging() && !background.agentRefusesApp())
        rows.append(make(Kind::loginItemsButton, L("로그인 항목 열기")));
    // The label tests the same need that pressServiceSwitch acts on, so the text and the effect of
    // the press agree. The row is left out during a change.
    if (!background.isChanging() && (background.status() == Status::failed || background.status() == Status::disabled))
        rows.append(make(Kind::serviceSwitch,
                         needsBackgroundService() ? L("백그라운드 사용량 켜기") : L("백그라운드 사용량 끄기")));
    return rows;
}

// The visible text is the same for each provider, so the accessibility text adds the provider's
// name to tell the toggles apart.
UsageSectionItem UsageDetailsModel::showInShelf(const QString& provider) const {
    Item item = make(Kind::showInShelfToggle, L("사용량 탭에 표시"));
    item.accessibility = localizedFormat(QStringLiteral("%@ 사용량 탭에 표시"), {provider});
    return item;
}

// The settings rows come first and do not depend on the reading, so the connection controls stay
// available when usage is missing or failed.
QList<UsageSectionItem> UsageDetailsModel::codexSection(double now) const {
    QList<Item> rows;
    const auto& codex = *m_stores.codex;
    if (isSettingsVariant()) {
        rows.append(showInShelf(QStringLiteral("Codex")));
        rows.back().provider = ShelfUsageProvider::codex;
        rows.append(helperRow(QStringLiteral("Codex"), codex.isLiveEnabled(), codex.hasLiveHelper(),
                              m_stores.background->isChanging(), codex.isRefreshing()));
        rows.back().provider = ShelfUsageProvider::codex;
        Item source = make(Kind::sourceTitle, L("연결 방식"));
        // The store hands out its source title untranslated, so it is looked up here.
        source.detail = localized(codex.sourceTitle());
        rows.append(source);
        Item buttons = make(Kind::folderButtons);
        buttons.showsDisconnect = codex.hasSessionsFolder();
        rows.append(buttons);
    }
    const auto& state = codex.state();
    // The kind decides which value may be read: the snapshot for `available`, the text for
    // `unavailable`. Both are dereferenced without a further test.
    switch (state.kind()) {
    case CodexUsageState::Kind::available: {
        const auto& snapshot = *state.snapshot();
        // The snapshot counts in percent and the meter takes a fraction: 40 percent left becomes
        // 0.4. A window missing from the snapshot gets no meter.
        if (snapshot.fiveHour)
            rows.append(meter(QStringLiteral("5시간"), snapshot.fiveHour->remainingPercent() / 100, snapshot.fiveHour->resetsAt, {}));
        if (snapshot.weekly)
            rows.append(meter(QStringLiteral("주간"), snapshot.weekly->remainingPercent() / 100, snapshot.weekly->resetsAt, {}));
        rows.append(observation(snapshot.observedAt, snapshot.isOutdated(now)));
        // A warning can accompany a good snapshot, because the store keeps its last reading when a
        // later read fails; the meters stay and the warning follows them.
        if (snapshot.warning)
            rows.append(make(Kind::warning, localized(*snapshot.warning)));
        break;
    }
    case CodexUsageState::Kind::unavailable:
        rows.append(make(Kind::warning, localized(*state.text())));
        break;
    case CodexUsageState::Kind::disconnected:
        // The settings variant already has the connection controls above, so the pointer to the
        // settings appears only outside it.
        if (!isSettingsVariant())
            rows.append(make(Kind::note, L("AI 사용량 설정에서 Codex를 연결할 수 있습니다.")));
        break;
    case CodexUsageState::Kind::loading:
        // This state also covers a store that has not queried yet, so isRefreshing chooses between
        // the progress row and the plain note.
        rows.append(codex.isRefreshing() ? make(Kind::progress, L("Codex 사용량 조회 중"))
                                         : make(Kind::note, L("아직 조회한 사용량이 없습니다.")));
        break;
    }
    return rows;
}

// The last quota is shown whatever the current status is, so the meters stay in place during a
// refresh or after a failure, and the status row comes below them.
QList<UsageSectionItem> UsageDetailsModel::claudeSection(double now) const {
    QList<Item> rows;
    const auto& claude = *m_stores.claude;
    if (isSettingsVariant()) {
        rows.append(showInShelf(QStringLiteral("Claude")));
        rows.back().provider = ShelfUsageProvider::claude;
        rows.append(helperRow(QStringLiteral("Claude"), claude.isEnabled(), claude.hasHelper(),
                              m_stores.background->isChanging(), claude.isRefreshing()));
        rows.back().provider = ShelfUsageProvider::claude;
    }
    if (const auto& quota = claude.lastQuota()) {
        for (const auto& w : quota->windows)
            rows.append(meter(w.displayTitle(), w.remainingFraction, w.resetsAt,
                              w.resetDescription ? std::optional(QString::fromStdString(*w.resetDescription)) : std::nullopt));
        // A current problem marks the figures as previous even when they are recent, since they
        // come from before the failed query.
        rows.append(observation(quota->observedAt, quota->isOutdated(now) || claude.problem().has_value()));
    }
    // At most one of these rows appears. Refreshing is tested first, so an earlier problem is
    // hidden until the running query ends.
    if (claude.isRefreshing())
        rows.append(make(Kind::progress, L("Claude 사용량 조회 중")));
    else if (const auto problem = claude.problem())
        rows.append(make(Kind::warning, localized(claude.message(*problem))));
    else if (claude.isEnabled() && !claude.lastQuota())
        rows.append(make(Kind::note, L("아직 조회한 사용량이 없습니다.")));
    if (!claude.isEnabled() && !isSettingsVariant())
        rows.append(make(Kind::note, L("AI 사용량 설정에서 Claude를 연결할 수 있습니다.")));
    // The link is left out only while Claude is on and without a problem; when it is off or
    // failing, the account's own page is offered as another way to see usage.
    if (!(claude.isEnabled() && !claude.problem()))
        rows.append(make(Kind::claudeLink, L("Claude 계정의 사용량 설정 열기")));
    return rows;
}

QList<UsageSectionItem> UsageDetailsModel::antigravitySection(double now) const {
    QList<Item> rows;
    const auto& store = *m_stores.antigravity;
    if (isSettingsVariant()) {
        rows.append(showInShelf(QStringLiteral("Antigravity")));
        rows.back().provider = ShelfUsageProvider::antigravity;
        rows.append(helperRow(QStringLiteral("Antigravity"), store.isEnabled(), store.hasHelper(),
                              m_stores.background->isChanging(), store.isRefreshing()));
        rows.back().provider = ShelfUsageProvider::antigravity;
    }
    if (const auto& quota = store.lastQuota()) {
        // Windows here belong to named groups, so each group puts its title ahead of its meters.
        for (const auto& group : quota->groups) {
            rows.append(make(Kind::groupTitle, localized(QString::fromStdString(group.name))));
            for (const auto& w : group.windows)
                rows.append(meter(QString::fromStdString(w.name), w.remainingFraction, w.resetsAt, {}));
        }
        rows.append(observation(quota->observedAt, quota->isStale(now) || store.problem().has_value()));
    }
    const auto problem = store.problem();
    // The order decides which single row appears. `unavailable` must come before the general
    // problem test, which would also match it, because it gets a note with steps to try instead of
    // a warning. The connect note comes last, so a remaining problem takes its place, whereas the
    // Claude section can show both.
    if (store.isRefreshing())
        rows.append(make(Kind::progress, L("Antigravity 사용량 조회 중")));
    else if (problem == UsageQuotaProblem::unavailable)
        rows.append(make(Kind::note, L("Antigravity 사용량을 조회할 수 없습니다. CLI 설정에서 슬래시 명령이 켜져 있는지 확인하고 "
                                       "터미널에서 /usage를 실행해 보세요.")));
    else if (problem)
        rows.append(make(Kind::warning, localized(store.message(*problem))));
    else if (store.isEnabled() && !store.lastQuota())
        rows.append(make(Kind::note, L("아직 조회한 사용량이 없습니다.")));
    else if (!store.isEnabled() && !isSettingsVariant())
        rows.append(make(Kind::note, L("AI 사용량 설정에서 Antigravity를 연결할 수 있습니다.")));
    return rows;
}

// Uses the available providers, not the selected one, so the picker's choice does not shorten the
// overview. Rows keep the fixed order Codex, Claude, Antigravity, and the list is empty when none
// is connected.
QList<UsageOverviewRow> UsageDetailsModel::overviewRows(UsageOverviewPeriod period, double now) const {
    QList<UsageOverviewRow> rows;
    const auto available = availableProviders();
    if (available.count(ShelfUsageProvider::codex))
        rows.append(UsageOverview::codexRow(*m_stores.codex, period, now));
    if (available.count(ShelfUsageProvider::claude))
        rows.append(UsageOverview::claudeRow(*m_stores.claude, period, now));
    if (available.count(ShelfUsageProvider::antigravity))
        rows.append(UsageOverview::antigravityRow(*m_stores.antigravity, period, now));
    return rows;
}

} // namespace brevold
