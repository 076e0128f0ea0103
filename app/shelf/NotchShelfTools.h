#pragma once

// The Tools page of the shelf: a grid of the user's tools, an optional tool-finder button above
// it and a footer with the add button, a hint or feedback line and the edit toggle. In edit mode
// tiles can be reordered by dragging, with the arrow keys and through a tile menu. The page never
// writes preferences: every change is reported as an action, and the next state shows it.

#include "app/core/NotchShelfState.h"
#include "app/shelf/NotchShelfToolsLayout.h"
#include "app/shelf/ShelfPages.h"

#include <QColor>
#include <QList>
#include <QPointF>
#include <QVariant>

#include <map>
#include <optional>

class QMenu;

namespace brevold {

class ShelfControl;
class ShelfTextLabel;
class ShelfToolFinderButton;
class ShelfToolTile;

class NotchShelfTools : public ShelfToolsPage {
    Q_OBJECT

public:
    explicit NotchShelfTools(QWidget* parent = nullptr);
    ~NotchShelfTools() override;

    void apply(const NotchShelfState& state) override;
    void setEditing(bool editing);
    void endEditing() override;
    void setFooterMessage(const std::optional<QString>& message) override;
    QList<ShelfControl*> focusableControls() const override;
    // A tile menu is open or a tile is being dragged.
    bool isTracking() const override { return m_menuTracking || m_dragTracking; }
    void applyPalette(const QColor& accent, bool dark) override;

    static double preferredHeight(const NotchShelfState& state) { return NotchShelfToolsLayout::preferredHeight(state); }
    static double maximumHeight() { return NotchShelfToolsLayout::maximumHeight(); }

    // Menu actions of the tile menu: the represented object names a tool or a music service.
    void editTool(int tag, const QVariant& representedObject);
    void selectMusicPlayer(const QVariant& representedObject);

    // A new tile menu for a shown tool (null for any other); the caller owns it.
    QMenu* makeTileMenu(NotchShelfTool tool);

    bool isEditing() const { return m_editing; }
    const NotchShelfState& state() const { return m_state; }
    std::optional<QString> footerMessage() const { return m_footerMessage; }
    std::optional<NotchShelfTool> dropTarget() const { return m_dropTarget; }
    QList<NotchShelfTool> shownTools() const { return m_shown; }

    ShelfToolFinderButton* finder() const { return m_finder; }
    ShelfToolTile* tile(NotchShelfTool tool) const;
    ShelfControl* removeButton(NotchShelfTool tool) const;
    ShelfControl* editButton() const { return m_edit; }
    ShelfControl* addButton() const { return m_add; }
    ShelfTextLabel* emptyLabel() const { return m_empty; }
    ShelfTextLabel* dragHint() const { return m_dragHint; }

    // The grid and footer placement for the current size and state.
    NotchShelfToolsLayout::Input layoutInput() const;

    // Drag reports of a tile (the point in window coordinates), as the tiles deliver them.
    void tileDragTracking(NotchShelfTool tool, bool active);
    void tileReorder(NotchShelfTool tool, QPointF windowPoint, bool finished);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void activate(NotchShelfTool tool);
    void openTileMenu(NotchShelfTool tool);
    void remove(NotchShelfTool tool);
    void move(NotchShelfTool tool, int step);
    void moveOnto(NotchShelfTool tool, NotchShelfTool target);
    void setDropTarget(std::optional<NotchShelfTool> target);
    void refreshFooter();
    void refreshMusicTile();
    void layoutSubviews();
    void report(const NotchShelfAction& action);

    ShelfToolFinderButton* m_finder = nullptr;
    std::map<int, ShelfToolTile*> m_tiles;
    std::map<int, ShelfControl*> m_removeButtons;
    ShelfControl* m_edit = nullptr;
    ShelfControl* m_add = nullptr;
    ShelfTextLabel* m_empty = nullptr;
    ShelfTextLabel* m_dragHint = nullptr;
    NotchShelfState m_state;
    bool m_editing = false;
    std::optional<QString> m_footerMessage;
    bool m_menuTracking = false;
    bool m_dragTracking = false;
    std::optional<NotchShelfTool> m_dropTarget;

    QList<NotchShelfTool> m_shown;
    QList<QWidget*> m_subviewOrder;
    QColor m_accent;
    bool m_dark = false;
};

} // namespace brevold
