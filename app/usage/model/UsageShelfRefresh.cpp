/*
 * Picks the usage stores that query when the shelf opens or when the background agent comes on. On
 * opening, a store must be switched on and its provider pass onScreen before the rate-limited
 * refreshIfStale is called; the other path calls refresh directly and ignores what is shown. The
 * store pointers are used without a null test, so all of them must be set.
 */
#include "app/usage/model/UsageShelfRefresh.h"

#include "app/usage/model/CodexUsageStore.h"
#include "app/usage/model/UsageQuotaStore.h"
#include "platform/defaults/Defaults.h"

namespace brevold {

namespace {

bool onScreen(ShelfProvider provider, const Defaults& defaults, const UsageOnScreen& screen) {
    if (screen.usageWidget)
        return true;
    // An open summary decides alone: a provider missing from its list is off screen whatever its
    // preference says.
    if (screen.inlineProviders)
        return screen.inlineProviders->contains(provider);
    // Indexed by the provider's case value, so the order must match ShelfProvider::Case.
    static const QString keys[] = {QStringLiteral("showCodexInShelf"), QStringLiteral("showClaudeInShelf"),
                                   QStringLiteral("showAntigravityInShelf")};
    return defaults.boolValue(keys[static_cast<int>(ShelfProvider::Case(provider))]).value_or(true);
}

} // namespace

void refreshUsageOnShelfOpen(const UsageStores& stores, const Defaults& defaults, const UsageOnScreen& screen) {
    if (stores.codex->isLiveEnabled())
        stores.codex->updateLiveHelperAvailability();
    if (!screen.usageWidget && !screen.usagePage && !screen.inlineProviders)
        return;
    if (stores.codex->isConfigured() && onScreen(ShelfProvider::codex, defaults, screen))
        stores.codex->refreshIfStale();
    if (stores.claude->isEnabled() && onScreen(ShelfProvider::claude, defaults, screen))
        stores.claude->refreshIfStale();
    if (stores.antigravity->isEnabled() && onScreen(ShelfProvider::antigravity, defaults, screen))
        stores.antigravity->refreshIfStale();
}

void refreshSwitchedOnStores(const UsageStores& stores) {
    if (stores.codex->isLiveEnabled())
        stores.codex->refresh();
    if (stores.claude->isEnabled())
        stores.claude->refresh();
    if (stores.antigravity->isEnabled())
        stores.antigravity->refresh();
}

} // namespace brevold
