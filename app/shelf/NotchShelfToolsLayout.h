#pragma once

// The Tools page's decisions apart from any widget: heights, the grid and footer frames, the
// footer's texts and visibility, the tile menu, removal, moves and drop targets. Frames are in
// the page's coordinates with y growing downwards (distance from the page's top edge).

#include "app/core/NotchShelfState.h"

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <optional>

namespace brevold {

namespace NotchShelfToolsLayout {

inline constexpr double gap = 7;
inline constexpr double finderBand = 37;   // finder height 30 plus its spacing
inline constexpr double emptyGridHeight = 33;
inline constexpr double footerHeight = 24;

// 64 compact, 68 comfortable.
double tileHeight(NotchShelfDensity density);
// Height the grid of `count` tiles needs (33 with no tile).
double gridHeight(int count, int columns, double tileHeight);
// (37 with the finder) + grid height + 24.
double preferredHeight(const NotchShelfState& state);
// Every tool in three columns at the comfortable tile: 504.
double maximumHeight();

// What the page shows, as far as placement goes.
struct Input {
    double width = 0;
    double height = 0;
    int columns = 3;
    double tileHeight = 68;
    bool showsFinder = true;
    int shownCount = 0;
    bool editing = false;
    bool hasFooterMessage = false;
};

// Visibility and texts of the footer (looked up).
struct Footer {
    bool addHidden = false;
    bool editHidden = false;
    bool hintVisible = false;
    QString hintText;
    QString hintTooltip;
    QString editTitle;
    QString editLabel;
};
Footer footer(bool editing, int shownCount, const std::optional<QString>& footerMessage);

struct Frames {
    QRectF finder;
    QList<QRectF> tiles;          // one per shown tool, in order
    QList<QRectF> removeButtons;  // one per shown tool
    QRectF empty;
    QRectF add;
    QRectF dragHint;
    QRectF edit;
};
Frames frames(const Input& input, const Footer& footer);

// The grid cell under a point of the page (y downwards): none outside the grid or below the
// last row; a point after the last tile of a partial row gives the last tile.
std::optional<int> cellAt(const Input& input, QPointF point);

// Frames inside a tile of size (w, h).
struct TileFrames {
    QRectF iconPlate;
    QRectF icon; // inside the plate
    QRectF name;
    QRectF grip;
};
TileFrames tileFrames(double width, double height);

// The tools in subview order: the shown tools, then every other tool in declaration order.
QList<NotchShelfTool> subviewOrder(const QList<NotchShelfTool>& shown);

// Texts of a tile for assistive technology and its tooltip (looked up).
struct TileTexts {
    QString label;
    std::optional<QString> help;       // shown as tooltip when present
    QString tooltip;
    std::optional<QString> accessibilityHelp;
};
TileTexts tileTexts(NotchShelfTool tool, bool editing, const std::optional<QString>& sampledColor);

// One item of a tile's menu, in order.
struct MenuItem {
    enum class Kind { sectionHeader, musicPlayer, moveBackward, moveForward, separator, remove };
    Kind kind;
    QString title;
    int tag = 0;                               // -1 backward, 1 forward, 0 remove
    std::optional<ShelfMusicPlayer> player;    // musicPlayer items
    bool checked = false;                      // the current music service
};
// The menu of a shown tool (empty when the tool is not shown): for music the services first,
// then the moves that are possible, a separator, and remove.
QList<MenuItem> tileMenu(NotchShelfTool tool, const QList<NotchShelfTool>& shown, ShelfMusicPlayer currentPlayer);

// The saved list without any occurrence of `tool` (repeats and hidden tools of the others stay).
QList<NotchShelfTool> removing(const QList<NotchShelfTool>& savedTools, NotchShelfTool tool);
// The saved list after moving `moving` onto `target` among the shown tools; none when nothing
// changes or either is not shown.
std::optional<QList<NotchShelfTool>> movingOnto(const QList<NotchShelfTool>& savedTools,
                                                const QList<NotchShelfTool>& shown, NotchShelfTool moving,
                                                NotchShelfTool target);
// The tool a step from `tool` lands on; none beyond either end or for a tool not shown.
std::optional<NotchShelfTool> stepTarget(const QList<NotchShelfTool>& shown, NotchShelfTool tool, int step);

// Where focus goes when the focused tile (or its remove button) of the tool at index I is
// removed: the tile at I + 1, else at I - 1; none means the edit button.
std::optional<NotchShelfTool> focusAfterRemoving(const QList<NotchShelfTool>& shown, NotchShelfTool tool);

// What a drag step of `dragged` to `point` (page coordinates) means.
struct DropResult {
    bool changesTarget = false;                 // dropTarget is set to `target`
    std::optional<NotchShelfTool> target;       // the new drop target (none clears it)
    std::optional<NotchShelfTool> moveOnto;     // on release: the tool to move onto
};
DropResult dragStep(const Input& input, const QList<NotchShelfTool>& shown, NotchShelfTool dragged, QPointF point,
                    bool finished);

} // namespace NotchShelfToolsLayout

} // namespace brevold
