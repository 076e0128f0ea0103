#pragma once

#include "app/core/NotchShelfState.h"
#include "app/main/ShelfStateSources.h"

namespace brevold {

// The snapshot the shelf draws, computed afresh from the preferences and the stores on every call.
// Reads only; starts no query and no task. Main thread only.
NotchShelfState makeShelfState(const ShelfStateSources& sources);

// The saved Home widget list ("shelfDashboardWidgets"; no text gives the default list).
QList<NotchShelfWidget> storedWidgets(const Defaults& defaults);

} // namespace brevold
