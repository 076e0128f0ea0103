#pragma once

#include "app/shelf/ShelfCatalogItem.h"

#include <QList>
#include <QPointer>
#include <QSize>
#include <QFrame>

#include <functional>

namespace brevold {

class ShelfCatalogView;

// The add catalogue of the dashboard and tools panes: a popup hung under its add button, 390 x 332
// with an 8-point inset around the shelf's catalogue view, its search field focused. It stays open
// while items are added (the owner passes the new entries and handler with `refresh`); a click
// outside or Escape closes it, and it is made anew (empty search) the next time.
class HostSettingsCatalogPopover : public QFrame {
    Q_OBJECT
public:
    static constexpr QSize frameSize{390, 332};
    static constexpr int inset = 8;

    HostSettingsCatalogPopover(ShelfCatalogKind kind, const QList<ShelfCatalogEntry>& entries,
                               std::function<void(const ShelfCatalogItem&)> onAdd, QWidget* anchor);

    // Shows it under the anchor, kept on the anchor's screen.
    void present();
    // The newest handler first, then the entries (unchanged entries leave the list alone).
    void refresh(const QList<ShelfCatalogEntry>& entries, std::function<void(const ShelfCatalogItem&)> onAdd);

    ShelfCatalogView* catalog() const { return m_catalog; }

signals:
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QPointer<QWidget> m_anchor;
    ShelfCatalogView* m_catalog;
};

} // namespace brevold
