#pragma once

namespace brevold {

// What the app does when it is started, or started again, without documents.
enum class LaunchResponse { nothing, openShelf, showSettings };

struct UntitledLaunch {
    // Started by the session as a login item (`--autostart`).
    bool asLoginItem = false;
    bool hasStatusItem = false;
    // The hover placement is `manual`.
    bool manualPlacement = false;
    bool hasScreen = true;
    // Started by the user (a launcher, a terminal, a second launch), not by the app itself.
    bool userInitiated = true;
};

// A start without documents: silent as a login item or with a status item; otherwise the settings
// window where the shelf cannot open by hover, else the shelf by keyboard.
LaunchResponse untitledLaunchResponse(const UntitledLaunch& launch);

struct Reopen {
    bool settingsWindowVisible = false;
    // The settings window shows a sheet, or the app has a modal window.
    bool settingsWindowBusy = false;
    bool hasScreen = true;
};

// The app started again while it runs: the visible settings window to the front, else the shelf.
LaunchResponse reopenResponse(const Reopen& reopen);

struct WeatherOnActivation {
    bool usesCurrentLocation = false;
    // The saved widget list holds the weather widget.
    bool weatherPinned = false;
    // The settings window exists, shows its dashboard pane and is at least partly on screen.
    bool settingsShowDashboard = false;
    bool shelfShowsDashboard = false;
    // The weather panel is the shelf's inline detail.
    bool weatherPanelShown = false;
};

// Coming back to the app: a new weather fix only while the weather follows the computer's
// location and is on screen (its pinned tile on a dashboard, or its panel).
bool activationRefreshesWeather(const WeatherOnActivation& state);

} // namespace brevold
