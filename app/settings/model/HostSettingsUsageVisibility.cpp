/*
 * Builds the getter and setter pairs behind the four usage switches. The closures hold the store
 * by reference, so it must outlive the returned object.
 */
#include "app/settings/model/HostSettingsUsageVisibility.h"

#include "platform/defaults/Defaults.h"

namespace brevold {

namespace {

// An empty callback counts as not configured. A supplied one runs on every read, even when a
// stored value wins, because the argument of value_or is evaluated first.
UsageFlagBinding providerBinding(Defaults& defaults, const QString& key, std::function<bool()> configured) {
    return {[&defaults, key, configured] {
                return defaults.boolValue(key).value_or(configured && configured());
            },
            [&defaults, key](bool on) { defaults.setValue(key, on); }};
}

} // namespace

UsageDetailsVisibility makeUsageVisibility(Defaults& defaults, HostSettingsUsageConfigured configured) {
    UsageDetailsVisibility visibility;
    visibility.codex = providerBinding(defaults, QStringLiteral("showCodexInShelf"), configured.codex);
    visibility.claude = providerBinding(defaults, QStringLiteral("showClaudeInShelf"), configured.claude);
    visibility.antigravity = providerBinding(defaults, QStringLiteral("showAntigravityInShelf"), configured.antigravity);
    // The tab getter captures copies, since a reference to the local visibility would dangle after
    // the return.
    const UsageFlagBinding codex = visibility.codex, claude = visibility.claude, antigravity = visibility.antigravity;
    visibility.tab = {[&defaults, codex, claude, antigravity] {
                          // A stored false hides the tab even if a provider is on. With nothing
                          // stored and only Claude configured, the tab reads on.
                          if (const std::optional<bool> stored = defaults.boolValue(QStringLiteral("showAIUsageTab")))
                              return *stored;
                          return codex.get() || claude.get() || antigravity.get();
                      },
                      [&defaults](bool on) { defaults.setValue(QStringLiteral("showAIUsageTab"), on); }};
    return visibility;
}

} // namespace brevold
