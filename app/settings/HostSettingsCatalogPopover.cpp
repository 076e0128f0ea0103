/*
 * Wraps a catalogue view in a popup frame placed next to an anchor widget. The owner constructs
 * it, calls present to place and show it, and may call refresh while it is open. An accepted close
 * emits closed and then deletes the popup, so the owner must not keep a plain pointer to it.
 */
#include "app/settings/HostSettingsCatalogPopover.h"

#include "app/shelf/ShelfCatalogView.h"

#include <QCloseEvent>
#include <QScreen>
#include <QVBoxLayout>

namespace brevold {

HostSettingsCatalogPopover::HostSettingsCatalogPopover(ShelfCatalogKind kind, const QList<ShelfCatalogEntry>& entries,
                                                       std::function<void(const ShelfCatalogItem&)> onAdd,
                                                       QWidget* anchor)
    : QFrame(anchor->window(), Qt::Popup), m_anchor(anchor) {
    setObjectName(QStringLiteral("catalogPopover"));
    setFrameShape(QFrame::StyledPanel);
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(frameSize);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(inset, inset, inset, inset);
    m_catalog = new ShelfCatalogView(kind, entries, true, std::move(onAdd));
    column->addWidget(m_catalog);
}

void HostSettingsCatalogPopover::present() {
    // With the anchor gone, the popup keeps its position and skips the screen checks.
    QPoint place = m_anchor ? m_anchor->mapToGlobal(QPoint(0, m_anchor->height() + 4)) : pos();
    if (QScreen* screen = m_anchor ? m_anchor->screen() : nullptr) {
        const QRect room = screen->availableGeometry();
        // An anchor at y 900, 24 high, gives 928; 928 + 332 passes a bottom of 1079, so the popup
        // moves above, to 900 - 332 - 4 = 564.
        if (place.y() + height() > room.bottom() && m_anchor)
            place.setY(m_anchor->mapToGlobal(QPoint()).y() - height() - 4);
        // The inner max keeps the upper limit from falling below the lower one on a screen smaller
        // than the popup, where std::clamp would be undefined; the left and top edges win.
        place.setX(std::clamp(place.x(), room.left(), std::max(room.left(), room.right() - width())));
        place.setY(std::clamp(place.y(), room.top(), std::max(room.top(), room.bottom() - height())));
    }
    move(place);
    show();
    activateWindow();
}

void HostSettingsCatalogPopover::refresh(const QList<ShelfCatalogEntry>& entries,
                                         std::function<void(const ShelfCatalogItem&)> onAdd) {
    m_catalog->setOnSelect(std::move(onAdd));
    m_catalog->update(entries);
}

void HostSettingsCatalogPopover::closeEvent(QCloseEvent* event) {
    QFrame::closeEvent(event);
    // The popup still exists here, since WA_DeleteOnClose acts only after this handler returns.
    if (event->isAccepted())
        emit closed();
}

} // namespace brevold
