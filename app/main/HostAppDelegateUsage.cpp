// The AI usage monitor in the app: its three stores, their change notices and the background
// agent's status feeding the shelf, the usage part of the shelf-open refresh, and the usage
// details panel.

#include "app/main/HostAppDelegate.h"

#include "app/settings/model/HostSettingsPane.h"

#include "core/text/Localization.h"
#include "app/main/AppTrace.h"
#include "app/notch/NotchBayController.h"
#include "app/shelf/ShelfToolSession.h"
#include "app/usage/AIProviderMark.h"
#include "app/usage/CodexFolderDialog.h"
#include "app/usage/ShelfUsageDetailsView.h"
#include "app/usage/model/BundledUsageService.h"
#include "app/usage/model/CodexUsageStore.h"
#include "app/usage/model/UsageQuotaStore.h"
#include "app/usage/model/UsageShelfRefresh.h"
#include "platform/defaults/Defaults.h"

#include <QGuiApplication>

namespace brevold {

void HostAppDelegate::makeUsageStores() {
    // A read that finds the agent gone (killed, crashed) starts it again through the login item.
    UsageAgentAccess access;
    access.startAgent = [](std::function<void(bool)> done) { BundledUsageService::shared().startAgentAgain(std::move(done)); };
    CodexUsageStore::Environment codex;
    codex.folderPanel = codexFolderDialogFactory();
    codex.access = access;
    m_usage = std::make_unique<CodexUsageStore>(codex);
    m_claude = std::make_unique<ClaudeUsageStore>(nullptr, HelperLookup(), access);
    m_antigravity = std::make_unique<AntigravityUsageStore>(nullptr, HelperLookup(), access);
}

namespace {

QString usageProblemTraceWord(std::optional<UsageQuotaProblem> problem) {
    if (!problem)
        return QStringLiteral("none");
    switch (*problem) {
    case UsageQuotaProblem::helperUnavailable: return QStringLiteral("helperUnavailable");
    case UsageQuotaProblem::cliUnavailable: return QStringLiteral("cliUnavailable");
    case UsageQuotaProblem::signedOut: return QStringLiteral("signedOut");
    case UsageQuotaProblem::noQuota: return QStringLiteral("noQuota");
    case UsageQuotaProblem::unavailable: return QStringLiteral("unavailable");
    case UsageQuotaProblem::agentNotRunning: return QStringLiteral("agentNotRunning");
    }
    return QStringLiteral("unknown");
}

// "usage-store <provider> refreshing=<0|1> problem=<word>" whenever that changes (the trace's
// view of a quota store, for tests that wait for a reading).
void traceUsageQuotaStore(UsageQuotaStoreBase* store, const QString& provider) {
    auto last = std::make_shared<QString>();
    QObject::connect(store, &UsageQuotaStoreBase::changed, store, [store, provider, last] {
        const QString line = QStringLiteral("usage-store %1 refreshing=%2 problem=%3")
                                 .arg(provider, store->isRefreshing() ? QStringLiteral("1") : QStringLiteral("0"),
                                      usageProblemTraceWord(store->problem()));
        if (line != *last)
            AppTrace::line(*last = line);
    });
}

} // namespace

void HostAppDelegate::wireUsage() {
    installProviderMarksInShelf();
    if (AppTrace::enabled()) {
        ShelfUsageDetailsView::drawnHook() = [](const QString& drawn) { AppTrace::line(QStringLiteral("usage-drawn ") + drawn); };
        traceUsageQuotaStore(m_claude.get(), QStringLiteral("claude"));
        traceUsageQuotaStore(m_antigravity.get(), QStringLiteral("antigravity"));
    }
    BundledUsageService& background = BundledUsageService::shared();
    refreshWhileOpen(m_usage.get(), &CodexUsageStore::changed);
    refreshWhileOpen(m_claude.get(), &UsageQuotaStoreBase::changed);
    refreshWhileOpen(m_antigravity.get(), &UsageQuotaStoreBase::changed);
    refreshWhileOpen(&background, &BundledUsageService::changed);

    // A change to `enabled` (not a repeat, not the status at launch) refreshes every switched-on store.
    auto last = std::make_shared<UsageControl::Status>(background.status());
    connect(&background, &BundledUsageService::statusStored, this, [this, last](UsageControl::Status status) {
        const bool becameEnabled = status == UsageControl::Status::enabled && *last != status;
        *last = status;
        if (becameEnabled)
            refreshSwitchedOnStores({m_usage.get(), m_claude.get(), m_antigravity.get()});
    });
    // The agent's status is checked again whenever the app becomes active.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            BundledUsageService::shared().refreshStatus();
    });
    // A shelf app often starts without a window to activate: the launch checks it too, so an
    // agent that ended before this session is started again.
    background.refreshStatus();
}

void HostAppDelegate::refreshUsageOnShelfOpen(bool usageWidget) {
    UsageOnScreen onScreen;
    onScreen.usageWidget = usageWidget;
    onScreen.usagePage = m_notch && m_notch->isShowingUsagePage();
    if (m_notch)
        onScreen.inlineProviders = m_notch->inlineUsageProviders();
    brevold::refreshUsageOnShelfOpen({m_usage.get(), m_claude.get(), m_antigravity.get()}, Defaults::standard(), onScreen);
}

void HostAppDelegate::openUsageDetails(const QList<ShelfProvider>& providers) {
    // Without providers the settings window's usage pane stands in.
    if (providers.isEmpty()) {
        notch().closeShelf();
        m_settingsSelection->setPane(HostSettingsPane::usage);
        showSettings();
        return;
    }
    const bool overSummary = notch().inlineUsageProviders().has_value();
    std::shared_ptr<ShelfToolSession> session = beginToolPanel(448);
    ShelfUsageDetailsView::Options options;
    options.initialProvider = ShelfUsageProvider::all;
    ShelfUsageProviderSet filter;
    for (const ShelfProvider provider : providers)
        filter.insert(ShelfUsageProvider(provider));
    options.providerFilter = filter;
    options.openSettings = [self = QPointer<HostAppDelegate>(this)](ShelfUsageProvider provider) {
        if (!self)
            return;
        if (const std::optional<ShelfProvider> one = provider.shelfProvider()) {
            self->showUsageSettings(*one);
            return;
        }
        self->notch().closeShelf();
        self->m_settingsSelection->setUsageProvider(ShelfUsageProvider::all);
        self->m_settingsSelection->setPane(HostSettingsPane::usage);
        self->showSettings();
    };
    options.beginSettingsReturn = [] { return std::function<void()>(); };
    options.beginSettingsHandoff = [] {};
    auto* view = new ShelfUsageDetailsView(*m_usage, *m_claude, *m_antigravity, options);
    ToolPanel panel;
    panel.title = localized(QStringLiteral("AI 사용량"));
    panel.symbol = QStringLiteral("gauge.with.dots.needle.67percent");
    panel.size = QSizeF(448, 366);
    panel.stacked = overSummary;
    panel.keepsHeight = true;
    panel.keepsWidth = true;
    if (!presentToolPanel(*session, view, panel)) {
        delete view;
        return;
    }
    // The session lives as long as its view.
    connect(view, &QObject::destroyed, this, [session] {});
    QStringList names;
    for (const ShelfProvider provider : providers)
        names << provider.rawValue();
    AppTrace::line(QStringLiteral("usage-details ") + names.join(QLatin1Char(',')));
}

} // namespace brevold
