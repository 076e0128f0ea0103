#pragma once

#include "app/core/ShelfVocabulary.h"

#include <QList>

#include <optional>

namespace brevold {

class AntigravityUsageStore;
class ClaudeUsageStore;
class CodexUsageStore;
class Defaults;

// The usage stores the app owns for its whole life, with the standard defaults and the
// product's tool lookups (and the directory dialog behind the Codex folder panel when given).
struct UsageStores {
    CodexUsageStore* codex = nullptr;
    ClaudeUsageStore* claude = nullptr;
    AntigravityUsageStore* antigravity = nullptr;
};

// What of the usage the open shelf shows.
struct UsageOnScreen {
    bool usageWidget = false;  // the dashboard is shown and its widgets hold the AI usage widget
    bool usagePage = false;    // the AI usage page is shown
    std::optional<QList<ShelfProvider>> inlineProviders;  // the providers of an open usage summary
};

// The shelf-open refresh of the usage stores: the Codex tool re-checked when live reading is on,
// then each active store whose provider is on screen refreshed at most once a minute. Providers
// are on screen through the usage widget, the open summary's providers, or else the show-in-shelf
// preferences ("showCodexInShelf", ... absent = shown).
void refreshUsageOnShelfOpen(const UsageStores& stores, const Defaults& defaults, const UsageOnScreen& onScreen);

// When the background agent becomes enabled: every switched-on store queries at once.
void refreshSwitchedOnStores(const UsageStores& stores);

} // namespace brevold
