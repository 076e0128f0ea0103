#pragma once

#include "app/usage/model/UsageDetailsModel.h"

#include <functional>

namespace brevold {

class Defaults;

// The usage pane's four switches over "showAIUsageTab" and the three provider keys. A provider
// reads its stored Bool, else its configured state; the tab reads its stored Bool, else whether any
// provider reads on. Setting a switch always stores a Bool, which then overrides for good.
struct HostSettingsUsageConfigured {
    std::function<bool()> codex;
    std::function<bool()> claude;
    std::function<bool()> antigravity;
};

UsageDetailsVisibility makeUsageVisibility(Defaults& defaults, HostSettingsUsageConfigured configured);

} // namespace brevold
