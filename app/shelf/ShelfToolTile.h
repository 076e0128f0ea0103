#pragma once

// The controls of the Tools page: one reorderable tile per tool and the tool-finder button that
// looks like a search field.

#include "app/core/ShelfVocabulary.h"
#include "app/shelf/ShelfBoardTile.h"
#include "app/shelf/ShelfControl.h"

#include <QColor>
#include <QString>

#include <optional>

namespace brevold {

class ShelfCatalogSymbol;
class ShelfTextLabel;

// The coloured square behind a tile's icon.
class ShelfToolTilePlate : public QWidget {
    Q_OBJECT

public:
    explicit ShelfToolTilePlate(QWidget* parent = nullptr);
    QColor color() const { return m_color; }
    void setColor(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_color;
};

class ShelfToolTile : public ShelfBoardTile {
    Q_OBJECT

public:
    explicit ShelfToolTile(NotchShelfTool tool, QWidget* parent = nullptr);

    NotchShelfTool tool() const { return m_tool; }
    ShelfToolTilePlate* iconPlate() const { return m_iconPlate; }
    ShelfCatalogSymbol* icon() const { return m_icon; }
    ShelfTextLabel* name() const { return m_name; }
    ShelfCatalogSymbol* grip() const { return m_grip; }

    QColor tileAccent() const { return m_tileAccent; }
    void setTileAccent(const QColor& accent) { m_tileAccent = accent; }
    std::optional<QString> sampledColor() const { return m_sampledColor; }
    void setSampledColor(const std::optional<QString>& color) { m_sampledColor = color; }
    bool isEditing() const { return m_editing; }
    void setEditing(bool editing) { m_editing = editing; }
    bool isDropTarget() const { return m_dropTarget; }
    void setDropTarget(bool dropTarget) { m_dropTarget = dropTarget; }

    // The border: 2 wide in the accent while a dragged tile is over this one, 1 wide in the
    // separator colour in edit mode, none otherwise.
    void refreshBorder();
    double borderWidth() const;
    QColor borderColor() const;

    // Texts for assistive technology and the tooltip for the current mode.
    void refreshAccessibilityTexts();

protected:
    void paintEvent(QPaintEvent* event) override;
    void layoutSubviews() override;

private:
    const NotchShelfTool m_tool;
    ShelfToolTilePlate* m_iconPlate = nullptr;
    ShelfCatalogSymbol* m_icon = nullptr;
    ShelfTextLabel* m_name = nullptr;
    ShelfCatalogSymbol* m_grip = nullptr;
    QColor m_tileAccent;
    std::optional<QString> m_sampledColor;
    bool m_editing = false;
    bool m_dropTarget = false;
};

// The search-prompt button above the tools grid.
class ShelfToolFinderButton : public ShelfControl {
    Q_OBJECT

public:
    explicit ShelfToolFinderButton(QWidget* parent = nullptr);

    ShelfCatalogSymbol* glass() const { return m_glass; }
    ShelfTextLabel* prompt() const { return m_prompt; }

protected:
    void layoutSubviews() override;

private:
    ShelfCatalogSymbol* m_glass = nullptr;
    ShelfTextLabel* m_prompt = nullptr;
};

} // namespace brevold
