/*
 * Builds the state for the appearance preview by starting from a default shelf state and replacing
 * only the fields that the stored settings decide.
 */
#include "app/settings/model/HostAppearancePreviewState.h"

#include "app/core/NotchShelfPreferences.h"
#include "app/settings/model/HostSettingsBindings.h"
#include "platform/defaults/Defaults.h"

namespace brevold {

NotchShelfState makeAppearancePreviewState(Defaults& defaults, const HostSettingsUsageConfigured& configured) {
    NotchShelfState state;
    const auto text = [&defaults](const QString& key) { return HostSettingsBindings::read(defaults, key).toString(); };
    // A stored text that fromRawValue() does not know yields nothing, and value_or() then keeps
    // the default already in the state. Theme and accent work the same way.
    state.density = NotchShelfDensity::fromRawValue(text(NotchShelfPreferences::densityKey)).value_or(state.density);
    state.theme = NotchShelfTheme::fromRawValue(text(NotchShelfPreferences::themeKey)).value_or(state.theme);
    state.accent = NotchShelfAccent::fromRawValue(text(NotchShelfPreferences::accentKey)).value_or(state.accent);
    // Stays optional: a key that was never stored is passed on as unset, which is not the same as
    // a stored false.
    state.usageTabOverride = defaults.boolValue(QStringLiteral("showAIUsageTab"));
    const UsageDetailsVisibility visibility = makeUsageVisibility(defaults, configured);
    state.showsCodexUsage = visibility.codex.get();
    state.showsClaude = visibility.claude.get();
    state.showsAntigravity = visibility.antigravity.get();
    return state;
}

} // namespace brevold
