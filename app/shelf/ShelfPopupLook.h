#pragma once

// Popups, menus and scroll bars of the shelf in the shelf's own colours. Qt gives a popup window
// (a menu, a picker's list) the desktop palette, not the palette of the widget that opened it, and
// draws scroll bars in the style's default look: on the dark shelf both came out light. Installed
// once on the application, the look follows every such widget that belongs to a shelf surface
// (a widget with a shelf appearance on it or an ancestor) each time it is shown; widgets outside
// the shelf (the settings window, the desktop's dialogs) keep the desktop's look.

#include "app/shelf/ShelfAppearance.h"

#include <QObject>
#include <QPalette>
#include <QString>

class QWidget;

namespace brevold {

// The palette of a popup list or menu drawn over the shelf: an opaque surface a step above the
// shelf's background, label-coloured text and the accent for the current row.
QPalette shelfPopupPalette(ShelfAppearance appearance, const QPalette& base);

// The thin scroller of the shelf: no arrows, no track, a rounded handle in the secondary label.
QString shelfScrollBarStyleSheet(ShelfAppearance appearance);

// Gives `widget` the shelf look if it is a popup window, a menu or a scroll bar on a shelf
// surface; returns whether it did.
bool applyShelfPopupLook(QWidget* widget);

class ShelfPopupLook : public QObject {
    Q_OBJECT
public:
    explicit ShelfPopupLook(QObject* parent = nullptr) : QObject(parent) {}

    // Installs one filter on the running application (a second call does nothing).
    static void install();

    bool eventFilter(QObject* watched, QEvent* event) override;
};

} // namespace brevold
