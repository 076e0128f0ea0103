#pragma once

#include "app/usage/model/ShelfUsageProvider.h"
#include "app/usage/model/UsageOverview.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace brevold {

class AntigravityUsageStore;
class BundledUsageService;
class ClaudeUsageStore;
class CodexUsageStore;

// A two-way flag owned by the host (the settings window's show-in-shelf switches).
struct UsageFlagBinding {
    std::function<bool()> get;
    std::function<void(bool)> set;
};

// The settings variant's four switches: the AI usage tab and each provider in the shelf.
struct UsageDetailsVisibility {
    UsageFlagBinding tab, codex, claude, antigravity;
};

// One row of a provider section or of the service block, as the panel draws it. Texts are
// already looked up, except a meter's title, which the meter looks up itself.
struct UsageSectionItem {
    enum class Kind {
        showInShelfToggle,  // text = "사용량 탭에 표시", accessibility = "<provider> 사용량 탭에 표시"
        helperConnection,   // name + the flags
        sourceTitle,        // text = label, detail = value
        folderButtons,      // showsDisconnect
        groupTitle,         // text = an Antigravity model group's name
        meter,              // title, remaining, reset, resetDescription
        observation,        // observedAt, previous
        warning,            // text with the warning symbol
        progress,           // text
        note,               // dimmed text
        claudeLink,         // text
        serviceMessage,     // dimmed status line of the background service
        loginItemsButton,   // text
        serviceSwitch,      // text; enable = the need rule at the press
    };
    Kind kind = Kind::note;
    QString text;
    QString detail;
    QString accessibility;
    ShelfUsageProvider provider = ShelfUsageProvider::all;
    // helperConnection
    bool enabled = false, hasHelper = false, changing = false, refreshing = false;
    // folderButtons
    bool showsDisconnect = false;
    // meter
    QString title;
    double remaining = 0;
    std::optional<double> reset;
    std::optional<QString> resetDescription;
    // observation
    double observedAt = 0;
    bool previous = false;

    bool operator==(const UsageSectionItem&) const = default;
};

// The decisions of the usage details panel: which providers it offers and shows, what each
// section and the service block hold, and what its refreshes and switches do to the stores. The
// widgets only draw what this says. Main thread only.
class UsageDetailsModel {
public:
    struct Stores {
        CodexUsageStore* codex;
        ClaudeUsageStore* claude;
        AntigravityUsageStore* antigravity;
        BundledUsageService* background;
    };
    struct Options {
        ShelfUsageProvider initialProvider = ShelfUsageProvider::all;
        std::optional<ShelfUsageProviderSet> providerFilter;
        bool hasOpenSettings = false;
        std::optional<UsageDetailsVisibility> visibility;  // present: the settings variant
        std::optional<std::function<ShelfUsageProvider()>> selectionGet;  // the host's selection
        std::function<void(ShelfUsageProvider)> selectionSet;
        std::function<bool()> hasLegacyHelpers;  // UsageControl::hasLegacyHelpers by default
    };

    UsageDetailsModel(Stores stores, Options options);

    bool isSettingsVariant() const { return m_options.visibility.has_value(); }
    const Options& options() const { return m_options; }
    const Stores& stores() const { return m_stores; }

    ShelfUsageProviderSet availableProviders() const;
    // The picker's segments in case order (shown only with two or more).
    QList<ShelfUsageProvider> pickerProviders() const;
    ShelfUsageProvider selectedProvider() const;
    void setSelectedProvider(ShelfUsageProvider provider);
    bool shows(ShelfUsageProvider provider) const;

    void refreshShownProvidersIfStale();
    void refreshShownProviders();
    bool canRefresh() const;

    // Layout decisions.
    bool showsServiceSection() const;
    bool showsLegacyNote() const;
    bool showsTabToggle() const;
    bool showsConnectHint() const;  // "AI 사용량 설정에서 서비스를 연결하세요."

    // The need rule: Codex live reading, Claude or Antigravity is on.
    bool needsBackgroundService() const;
    void setProviderEnabled(ShelfUsageProvider provider, bool on);
    void pressServiceSwitch();

    QList<UsageSectionItem> backgroundServiceRows() const;
    QList<UsageSectionItem> codexSection(double now) const;
    QList<UsageSectionItem> claudeSection(double now) const;
    QList<UsageSectionItem> antigravitySection(double now) const;
    QList<UsageOverviewRow> overviewRows(UsageOverviewPeriod period, double now) const;

private:
    UsageSectionItem showInShelf(const QString& provider) const;
    void refreshShown(bool onlyIfStale);

    Stores m_stores;
    Options m_options;
    ShelfUsageProvider m_localProvider;
};

} // namespace brevold
