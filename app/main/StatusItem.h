#pragma once

#include "app/main/StatusMenuModel.h"

#include <QIcon>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QMenu;
class QSystemTrayIcon;

namespace brevold {

// The status item: an icon in the desktop's tray (StatusNotifierItem or XEmbed) whose menu is
// rebuilt from `makeItems` each time it opens, on a left click too. Main thread only.
class StatusItem : public QObject {
    Q_OBJECT
public:
    using Command = std::function<void(StatusMenuCommand, const QString& argument)>;

    // `markPath` is the monochrome mark; when it does not load, the icon shows "BV".
    StatusItem(const QString& markPath, std::function<std::vector<StatusMenuItem>()> makeItems, Command run,
               QObject* parent = nullptr);
    ~StatusItem() override;

    QMenu* menu() const { return m_menu.get(); }
    QSystemTrayIcon* icon() const { return m_icon; }

    // The monochrome mark at the tray's sizes; null when the file does not render.
    static QIcon markIcon(const QString& path);

    // Fills a menu with items; "&" in titles shows as itself.
    static void fill(QMenu* menu, const std::vector<StatusMenuItem>& items, const Command& run);

private:
    void rebuild();

    std::function<std::vector<StatusMenuItem>()> m_makeItems;
    Command m_run;
    std::unique_ptr<QMenu> m_menu;
    QSystemTrayIcon* m_icon = nullptr;
};

} // namespace brevold
