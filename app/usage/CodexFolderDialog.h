#pragma once

#include "app/usage/model/CodexUsageStore.h"

namespace brevold {

// The directory chooser behind the Codex store's folder panel: hidden files shown, no new
// folders, one folder; a sheet on the given window when it is visible.
CodexFolderPanelFactory codexFolderDialogFactory();

} // namespace brevold
