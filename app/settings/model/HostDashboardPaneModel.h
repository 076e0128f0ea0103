#pragma once

#include "app/core/widgets/NotchShelfWidget.h"
#include "app/settings/model/WorldClockPickerRequest.h"
#include "app/core/widgets/ShelfWorldClock.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace brevold {

class Defaults;
class ShelfPhotoLibrary;
struct ShelfWorldClockCity;

// One pinned widget as the dashboard pane lists it.
struct HostWidgetRow {
    NotchShelfWidget widget;
    // Why the shelf does not show it now ("파일 설정에서 꺼짐", "실험실에서 꺼짐"); it stays pinned.
    std::optional<QString> note;
    bool editsWorldClock = false; // the zone can be changed
    bool editsPhoto = false;      // the picture can be changed (photo widgets are on)
    bool canMoveEarlier = false;
    bool canMoveLater = false;
};

// The dashboard pane's view of the pinned Home widgets. It keeps no list: each action reads the
// saved list, changes it and saves it again, so a list changed elsewhere is always the one edited.
// Saving writes the key at once (the shelf follows through the change router); waiting for the
// disk and deleting the pictures of photo widgets that left the list run on `background`.
// Main thread only.
class HostDashboardPaneModel {
public:
    // Runs a job off the UI thread.
    using Runner = std::function<void(std::function<void()>)>;

    HostDashboardPaneModel(Defaults& defaults, const ShelfPhotoLibrary& library, Runner background);

    QList<NotchShelfWidget> widgets() const;
    bool packingListEnabled() const;
    bool photoWidgetsEnabled() const;
    // The plain widgets the catalogue may add: all nine, without the packing list while it is off.
    QList<NotchShelfWidget> availableWidgets() const;
    static std::optional<QString> availabilityNote(const NotchShelfWidget& widget, bool packingListEnabled,
                                                   bool photoWidgetsEnabled);
    QList<HostWidgetRow> rows() const;
    // The saved list differs from the default widgets (order counts).
    bool showsRestore() const;
    bool showsWeatherSettings() const;

    // Swaps the first equal widget with its neighbour (offset -1 or +1); nothing at either end.
    void moveWidget(const NotchShelfWidget& widget, int offset);
    // Removes every equal widget.
    void removeWidget(const NotchShelfWidget& widget);
    // Removes the key: the default widgets apply again.
    void restoreDefaultWidgets();
    // Appends a plain widget the catalogue offers; false (nothing saved) when it is not available.
    bool addWidget(const NotchShelfWidget& widget);
    // Places a chosen zone (and city) in a widget list: a new clock appended, or the edited clock
    // replaced in place; none when the zone is unknown or the edited clock is not in the list.
    using ApplyChoice = std::function<std::optional<QList<NotchShelfWidget>>(
        const QString& zoneIdentifier, const std::optional<QString>& cityIdentifier,
        const std::optional<ShelfWorldClock>& editing, const QList<NotchShelfWidget>& widgets)>;
    // The sheet's choice for a new clock or the edited one; false when nothing was saved.
    bool saveWorldClockChoice(const ShelfWorldClockCity& city, const WorldClockPickerRequest& request,
                              const ApplyChoice& apply);

    // Saves a list (none removes the key).
    void save(const std::optional<QList<NotchShelfWidget>>& widgets);

private:
    Defaults& m_defaults;
    const ShelfPhotoLibrary& m_library;
    Runner m_background;
};

} // namespace brevold
