/*
 * Edits the pinned widget list straight in the settings store, without keeping a copy. Each action
 * decodes the saved list, works out a new one and hands it to save(), the one place that writes
 * the key. save() also finds the pictures that the new list no longer names and has them deleted
 * after the list has reached the disk. The queries decode the same key, so they show an edit as
 * soon as it is saved.
 */
#include "app/settings/model/HostDashboardPaneModel.h"

#include "app/core/MainThread.h"
#include "app/core/NotchShelfPreferences.h"
#include "core/text/Localization.h"
#include "app/core/widgets/ShelfPhotoLibrary.h"
#include "app/settings/model/HostPinnedList.h"
#include "app/core/widgets/ShelfWorldClockCity.h"
#include "platform/defaults/Defaults.h"

#include <QSet>

namespace brevold {

// The store and the library are held by reference, so both must outlive the model.
HostDashboardPaneModel::HostDashboardPaneModel(Defaults& defaults, const ShelfPhotoLibrary& library, Runner background)
    : m_defaults(defaults), m_library(library), m_background(std::move(background)) {}

QList<NotchShelfWidget> HostDashboardPaneModel::widgets() const {
    return NotchShelfPreferences::decodeWidgets(m_defaults.stringValue(NotchShelfPreferences::dashboardWidgetsKey));
}

bool HostDashboardPaneModel::packingListEnabled() const {
    return m_defaults.boolValue(NotchShelfPreferences::packingListKey).value_or(false);
}

bool HostDashboardPaneModel::photoWidgetsEnabled() const { return ShelfPhotoWidgetsPreference::isEnabled(m_defaults); }

QList<NotchShelfWidget> HostDashboardPaneModel::availableWidgets() const {
    const bool packingList = packingListEnabled();
    QList<NotchShelfWidget> available;
    // Filters by kind and leaves the catalogue's order as it is.
    for (const NotchShelfWidget& widget : NotchShelfWidget::allCases())
        if (widget.kind() != NotchShelfWidget::packingList || packingList)
            available.push_back(widget);
    return available;
}

// Takes the switches as arguments, so rows() reads each of them once for the whole list.
std::optional<QString> HostDashboardPaneModel::availabilityNote(const NotchShelfWidget& widget, bool packingListEnabled,
                                                                bool photoWidgetsEnabled) {
    if (widget.kind() == NotchShelfWidget::packingList && !packingListEnabled)
        return localized(QStringLiteral("파일 설정에서 꺼짐"));
    if (widget.kind() == NotchShelfWidget::photo && !photoWidgetsEnabled)
        return localized(QStringLiteral("실험실에서 꺼짐"));
    return std::nullopt;
}

QList<HostWidgetRow> HostDashboardPaneModel::rows() const {
    const QList<NotchShelfWidget> list = widgets();
    const bool packingList = packingListEnabled();
    const bool photos = photoWidgetsEnabled();
    QList<HostWidgetRow> rows;
    for (const NotchShelfWidget& widget : list) {
        HostWidgetRow row{widget, availabilityNote(widget, packingList, photos)};
        row.editsWorldClock = widget.kind() == NotchShelfWidget::worldClock;
        row.editsPhoto = widget.kind() == NotchShelfWidget::photo && photos;
        // In a list of one, the widget is both front and back, so it can move neither way. front()
        // and back() are called only inside the loop, so an empty list never reaches them.
        row.canMoveEarlier = !(widget == list.front());
        row.canMoveLater = !(widget == list.back());
        rows.push_back(row);
    }
    return rows;
}

bool HostDashboardPaneModel::showsRestore() const { return widgets() != NotchShelfWidget::defaultWidgets(); }

bool HostDashboardPaneModel::showsWeatherSettings() const {
    return widgets().contains(NotchShelfWidget(NotchShelfWidget::weather));
}

void HostDashboardPaneModel::moveWidget(const NotchShelfWidget& widget, int offset) {
    assertMainThread();
    // No result means there is nothing to swap, and then the key is not written at all.
    if (const auto moved = swappedWithNeighbour(widgets(), widget, offset))
        save(*moved);
}

// Removing the last widget stores an encoded empty list; it does not remove the key as
// restoreDefaultWidgets() does.
void HostDashboardPaneModel::removeWidget(const NotchShelfWidget& widget) {
    assertMainThread();
    QList<NotchShelfWidget> list = widgets();
    list.removeAll(widget);
    save(list);
}

// With no new list, save() keeps no picture, so those of all photo widgets pinned until now are
// deleted as well.
void HostDashboardPaneModel::restoreDefaultWidgets() {
    assertMainThread();
    save(std::nullopt);
}

bool HostDashboardPaneModel::addWidget(const NotchShelfWidget& widget) {
    assertMainThread();
    // Checked here again because the packing list may have been switched off since the catalogue
    // was drawn. A widget that is already pinned is not refused, so the list can hold equal
    // widgets.
    if (!availableWidgets().contains(widget))
        return false;
    QList<NotchShelfWidget> list = widgets();
    list.push_back(widget);
    save(list);
    return true;
}

// Leaves the placing to `apply`, which gets the list as saved at this moment and not as it was
// when the sheet opened. An empty result leaves the store untouched.
bool HostDashboardPaneModel::saveWorldClockChoice(const ShelfWorldClockCity& city, const WorldClockPickerRequest& request,
                                                  const ApplyChoice& apply) {
    assertMainThread();
    const std::optional<QList<NotchShelfWidget>> list =
        apply(city.zoneIdentifier, city.cityIdentifier, request.clock, widgets());
    if (!list)
        return false;
    save(*list);
    return true;
}

void HostDashboardPaneModel::save(const std::optional<QList<NotchShelfWidget>>& widgets) {
    assertMainThread();
    const QString& key = NotchShelfPreferences::dashboardWidgetsKey;
    // Must be read before the key changes. Read afterwards, it would equal the new list and no
    // picture would ever count as gone.
    const QList<NotchShelfWidget> previous = this->widgets();
    if (widgets)
        m_defaults.setValue(key, NotchShelfPreferences::encodeWidgets(*widgets));
    else
        m_defaults.remove(key);

    // The pictures that only the old list names go once the new list is on disk: until then the
    // file still holds the old list, which names them.
    QSet<QUuid> kept;
    // Pictures are compared by asset ID and not by widget. If the old list names pictures P1 and
    // P2 and the new one only P2, then `gone` holds P1. A picture shared by two widgets stays
    // while either is pinned. Without a new list `kept` stays empty.
    if (widgets)
        for (const NotchShelfWidget& widget : *widgets)
            if (const auto photo = widget.photoValue())
                kept.insert(photo->assetID());
    QList<ShelfPhotoWidget> gone;
    for (const NotchShelfWidget& widget : previous)
        if (const auto photo = widget.photoValue(); photo && !kept.contains(photo->assetID()))
            gone.push_back(*photo);
    // Most edits, such as a move, drop no picture and need no flush callback.
    if (gone.isEmpty())
        return;
    // The store says when the new list is on disk, without anyone waiting for it; the deleting
    // then runs on `background` with copies of its own (the library is a folder's name), so no
    // job holds the store or this model, which may be gone by then.
    m_defaults.whenFlushed([background = m_background, library = m_library, gone](bool written) {
        // After a failed write the file may still name the old pictures, so they have to stay.
        if (!written)
            return;
        // The flush callback only hands the job on, so deleting files does not hold up the thread
        // that reports the flush.
        background([library, gone] {
            for (const ShelfPhotoWidget& photo : gone)
                library.removePhoto(photo); // a picture that cannot be deleted stays; nothing shows it
        });
    });
}

} // namespace brevold
