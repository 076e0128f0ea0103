#pragma once

#include "app/notch/NotchBayGeometry.h"

#include <QRectF>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace brevold {

// What of the system's occupies the notch.
enum class ShelfSystemSurface { clear, indicator, priority };

// The cached answer of the last probe; `nextCheck` is system uptime in seconds.
struct ShelfSystemPriority {
    double nextCheck = 0;
    ShelfSystemSurface surface = ShelfSystemSurface::clear;

    // Answers the stored surface while it is fresh; otherwise probes and stores the result for
    // 0.15 s (1/15 s when `fast`). A forced query always probes.
    template <typename Probe>
    ShelfSystemSurface resolve(bool force, bool fast, double now, Probe&& probe) {
        if (!force && now < nextCheck)
            return surface;
        surface = probe();
        nextCheck = now + (fast ? 1.0 / 15.0 : 0.15);
        return surface;
    }
};

// The gate of all notch activity.
struct ShelfSessionAvailability {
    bool screensAwake = true;
    bool systemAwake = true;
    bool sessionActive = true;
    bool isAvailable() const { return screensAwake && systemAwake && sessionActive; }
};

// One window of a system program near the notch; bounds in display coordinates.
struct ShelfSystemWindow {
    QRectF bounds;
    std::int64_t layer = 0;
    double alpha = 1;
    std::optional<QString> bundleIdentifier;
    bool operator==(const ShelfSystemWindow&) const = default;
};

// One entry of the window server's on-screen list, front to back, as the platform reports it.
// Missing facts stay empty and make the entry fail the filters.
struct WindowListEntry {
    std::optional<QRectF> bounds; // display coordinates
    std::optional<std::int64_t> layer;
    std::optional<double> alpha;
    std::optional<std::int64_t> ownerPID;
};

// What the platform knows about the program that owns a window.
struct RunningApplicationInfo {
    // The program is part of the system (its executable lies in the system's own folders).
    bool isSystem = false;
    // An ordinary application with windows in the task switcher (as opposed to panels, docks,
    // on-screen displays and other accessory programs).
    bool isRegular = true;
    std::optional<QString> bundleIdentifier;
};

class SystemWindowSource {
public:
    virtual ~SystemWindowSource() = default;
    virtual std::vector<WindowListEntry> onScreenWindows() = 0;
    virtual std::optional<RunningApplicationInfo> application(std::int64_t pid) = 0;
};

// The system windows under the notch, front to back.
std::vector<ShelfSystemWindow> collectSystemWindows(const NotchBayGeometry& geometry, SystemWindowSource& source);
ShelfSystemSurface classifySystemSurface(const NotchBayGeometry& geometry, const std::vector<ShelfSystemWindow>& windows);
// Whether a collected window in the band lies under a point in global (y-up) points.
bool systemWindowContains(const NotchBayGeometry& geometry, const std::vector<ShelfSystemWindow>& windows, QPointF p);

} // namespace brevold
