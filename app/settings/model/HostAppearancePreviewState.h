#pragma once

#include "app/core/NotchShelfState.h"
#include "app/settings/model/HostSettingsUsageVisibility.h"

namespace brevold {

class Defaults;

// The state the appearance pane's preview shows: the default shelf state with the stored
// density, theme and accent, the stored usage-tab override and the three providers' visibility
// (the stored switch, else whether the provider is set up). Read afresh for every rendering.
NotchShelfState makeAppearancePreviewState(Defaults& defaults, const HostSettingsUsageConfigured& configured);

} // namespace brevold
