/*
 * Stateless choices from flags the caller gathers; in each function the first matching test wins,
 * so order matters.
 */
#include "app/main/LaunchDecisions.h"

namespace brevold {

LaunchResponse untitledLaunchResponse(const UntitledLaunch& launch) {
    if (launch.asLoginItem || launch.hasStatusItem)
        return LaunchResponse::nothing;
    // Tested before userInitiated, so even a start by the app itself shows settings here.
    if (launch.manualPlacement || !launch.hasScreen)
        return LaunchResponse::showSettings;
    return launch.userInitiated ? LaunchResponse::openShelf : LaunchResponse::nothing;
}

bool activationRefreshesWeather(const WeatherOnActivation& state) {
    if (!state.usesCurrentLocation)
        return false;
    // A pinned tile on neither dashboard still falls through to the panel test.
    if (state.weatherPinned && (state.settingsShowDashboard || state.shelfShowsDashboard))
        return true;
    return state.weatherPanelShown;
}

LaunchResponse reopenResponse(const Reopen& reopen) {
    // While this window is visible, hasScreen is not consulted.
    if (reopen.settingsWindowVisible)
        return reopen.settingsWindowBusy ? LaunchResponse::nothing : LaunchResponse::showSettings;
    return reopen.hasScreen ? LaunchResponse::openShelf : LaunchResponse::showSettings;
}

} // namespace brevold
