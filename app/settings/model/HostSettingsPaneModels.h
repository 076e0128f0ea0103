#pragma once

#include "app/notch/NotchBayGeometry.h"

#include <QString>
#include <QVariant>

#include <optional>
#include <vector>

namespace brevold {

// One picker option: the value its key stores and its shown title.
struct HostSettingsOption {
    QVariant value;
    QString title;
};

// The pickers' options, in the order they are listed; titles are looked up.
namespace HostSettingsOptions {
std::vector<HostSettingsOption> language();
std::vector<HostSettingsOption> hoverPlacement();
std::vector<HostSettingsOption> openingScreen();
std::vector<HostSettingsOption> density();
std::vector<HostSettingsOption> theme();
std::vector<HostSettingsOption> accent();
} // namespace HostSettingsOptions

// The general pane's shelf section: the "선반 열기" button and the footer under it.
struct HostShelfOpeningSection {
    bool showsOpenShelfButton = false;
    std::optional<QString> footer;

    // `trayHost`: the desktop has a tray that shows the icon.
    static HostShelfOpeningSection make(ShelfHoverPlacement placement, bool showsMenuBarIcon, bool trayHost = true);
};

} // namespace brevold
