/*
 * Works out where the Tools page puts things and what its menus, moves and drags mean, from plain
 * values and with no widget involved. A caller fills an Input, passes the result of footer() to
 * frames() so that hidden buttons free their space, and uses the same Input for dragStep(), so
 * hits and drawing agree on the grid. The list functions take the saved tools or the shown ones
 * and return new lists, leaving the arguments alone. The functions keep no state between calls, so
 * their order matters just where one result feeds another.
 */
#include "app/shelf/NotchShelfToolsLayout.h"

#include "app/core/NotchShelfPreferences.h"
#include "app/core/ReorderVisible.h"
#include "core/text/Localization.h"
#include "app/core/widgets/ShelfBoardGrid.h"

#include <algorithm>
#include <cmath>

namespace brevold::NotchShelfToolsLayout {

double tileHeight(NotchShelfDensity density) {
    return density == NotchShelfDensity::compact ? 64 : 68;
}

double gridHeight(int count, int columns, double tile) {
    if (count <= 0)
        return emptyGridHeight;
    // A column count of zero or less counts as one, which keeps the division valid. The row count
    // rounds up: 7 tiles in 3 columns give (7 + 2) / 3 = 3 rows, and at 68 a tile that is 3 * 68 +
    // 2 * 7 = 218.
    const int safeColumns = std::max(columns, 1);
    const int rows = (count + safeColumns - 1) / safeColumns;
    return tile * rows + gap * (rows - 1);
}

double preferredHeight(const NotchShelfState& state) {
    const int count = static_cast<int>(state.visibleTools().size());
    return (state.showsToolFinder ? finderBand : 0) +
           gridHeight(count, state.toolColumns.rawValue(), tileHeight(state.density)) + footerHeight;
}

double maximumHeight() {
    // The 504 given in the header is 443 for the grid plus 37 and 24, and 443 is six rows of 68
    // with five gaps of 7. A tool that opens another row raises the result by 75.
    return gridHeight(static_cast<int>(NotchShelfTool::allCases().size()), 3, 68) + finderBand + footerHeight;
}

Footer footer(bool editing, int shownCount, const std::optional<QString>& footerMessage) {
    Footer result;
    // Add and edit are not both hidden in any state: outside edit mode the add button stands for
    // an empty page and the edit button for one with tools, while edit mode shows both.
    result.addHidden = !editing && shownCount > 0;
    result.editHidden = !editing && shownCount == 0;
    result.hintText = footerMessage.value_or(localized(QStringLiteral("드래그 · 방향키")));
    result.hintTooltip = footerMessage.value_or(localized(QStringLiteral("타일을 끌거나 방향키로 이동합니다.")));
    // A message shows in every mode. The reorder hint needs two tiles, since a single one has
    // nowhere to go.
    result.hintVisible = footerMessage.has_value() || (editing && shownCount >= 2);
    result.editTitle = editing ? localized(QStringLiteral("완료")) : localized(QStringLiteral("도구 편집"));
    result.editLabel = editing ? localized(QStringLiteral("도구 편집 완료")) : localized(QStringLiteral("도구 편집"));
    return result;
}

namespace {

double top(const Input& input) {
    return input.showsFinder ? finderBand : 0;
}

ShelfBoardGrid grid(const Input& input) {
    // The grid works with y upwards from the page's bottom edge.
    return ShelfBoardGrid(QRectF(0, 0, input.width, std::max(input.height - top(input), 0.0)), input.columns,
                          input.tileHeight, gap);
}

} // namespace

Frames frames(const Input& input, const Footer& foot) {
    Frames result;
    const double w = input.width;
    const double t = top(input);
    const int columns = std::max(input.columns, 1);
    // The gaps come off before the division: a width of 300 with 3 columns leaves (300 - 14) / 3,
    // about 95.3 a tile. A page narrower than its gaps gets zero-width tiles, not negative ones.
    const double columnWidth = std::max((w - gap * (columns - 1)) / columns, 0.0);
    auto sized = [](double x, double y, double width, double height) {
        return QRectF(x, y, std::max(width, 0.0), std::max(height, 0.0));
    };

    result.finder = sized(0, 0, w, 30);
    for (int i = 0; i < input.shownCount; ++i) {
        // Tiles fill row by row: with 3 columns, index 4 lands in column 1 of row 1, one tile and
        // one gap from the left and from the grid's top.
        const QRectF tile = sized((columnWidth + gap) * (i % columns), t + (input.tileHeight + gap) * (i / columns),
                                  columnWidth, input.tileHeight);
        result.tiles.append(tile);
        result.removeButtons.append(QRectF(tile.right() - 4 - 24, tile.top() + 3, 24, 24));
    }
    result.empty = sized(6, t + 7, w - 12, 19);
    const double b = t + gridHeight(input.shownCount, columns, input.tileHeight);
    // The add button is centred just when it has the footer to itself; a message or the edit
    // button would otherwise run into it.
    const bool centredAdd = input.shownCount == 0 && !input.editing && !input.hasFooterMessage;
    result.add = sized(centredAdd ? (w - 100) / 2 : 0, b + 3, 100, 21);
    // 103 is the add button's 100 plus 3 of spacing. On the right, 112 keeps the edit button's 110
    // and 2 of spacing free while that button shows.
    const double left = foot.addHidden ? 3 : 103;
    result.dragHint = sized(left, b + 6, w - (foot.editHidden ? 0 : 112) - left, 16);
    result.edit = sized(w - 110, b + 3, 110, 21);
    return result;
}

std::optional<int> cellAt(const Input& input, QPointF point) {
    // Flips y because the grid counts upwards: on a page 300 high, a point 40 from the top is
    // looked up at 260.
    return grid(input).index(QPointF(point.x(), input.height - point.y()), input.shownCount);
}

TileFrames tileFrames(double width, double height) {
    // The lower inset lets plate and name fit the compact tile exactly: 6 + 27 + 31 = 64. The 68
    // tile starts at 8 and keeps 2 below the name.
    const double topInset = height < 68 ? 6 : 8;
    return {
        QRectF((width - 27) / 2, topInset, 27, 27),
        QRectF(5, 5, 17, 17),
        QRectF(4, topInset + 27, std::max(width - 8, 0.0), 31),
        QRectF(10, 9, 13, 13),
    };
}

QList<NotchShelfTool> subviewOrder(const QList<NotchShelfTool>& shown) {
    QList<NotchShelfTool> order = shown;
    for (NotchShelfTool tool : NotchShelfTool::allCases()) {
        if (!shown.contains(tool))
            order.append(tool);
    }
    return order;
}

TileTexts tileTexts(NotchShelfTool tool, bool editing, const std::optional<QString>& sampledColor) {
    TileTexts texts;
    // Without a sampled colour, or in edit mode, the colour tool falls through to the general open
    // or edit label.
    if (!editing && tool == NotchShelfTool::copyLastColor && sampledColor)
        texts.label = localizedFormat(QStringLiteral("최근 색상 %@ 복사"), {*sampledColor});
    else
        texts.label = localizedFormat(editing ? QStringLiteral("%@ 편집") : QStringLiteral("%@ 열기"), {tool.title()});
    if (!editing && tool == NotchShelfTool::screenCapture)
        texts.help = localized(QStringLiteral(
            "데스크톱의 스크린샷 및 화면 녹화 도구를 엽니다."));
    texts.tooltip = texts.help.value_or(texts.label);
    if (editing)
        texts.accessibilityHelp = localized(QStringLiteral("타일을 끌거나 방향키로 이동합니다."));
    else
        texts.accessibilityHelp = texts.help;
    return texts;
}

QList<MenuItem> tileMenu(NotchShelfTool tool, const QList<NotchShelfTool>& shown, ShelfMusicPlayer currentPlayer) {
    const qsizetype index = shown.indexOf(tool);
    if (index < 0)
        return {};
    auto make = [](MenuItem::Kind kind, const QString& title, int tag = 0) {
        MenuItem item{kind, title, tag, std::nullopt, false};
        return item;
    };
    QList<MenuItem> items;
    if (tool == NotchShelfTool::music) {
        items.append(make(MenuItem::Kind::sectionHeader, localized(QStringLiteral("음악 서비스"))));
        for (ShelfMusicPlayer player : ShelfMusicPlayer::allCases()) {
            MenuItem item = make(MenuItem::Kind::musicPlayer, player.title());
            item.player = player;
            item.checked = ShelfMusicPlayer::Case(player) == ShelfMusicPlayer::Case(currentPlayer);
            items.append(item);
        }
        items.append(make(MenuItem::Kind::separator, QString()));
    }
    if (index > 0)
        items.append(make(MenuItem::Kind::moveBackward, localized(QStringLiteral("도구 앞으로 이동")), -1));
    if (index < shown.size() - 1)
        items.append(make(MenuItem::Kind::moveForward, localized(QStringLiteral("도구 뒤로 이동")), 1));
    // Adds a separator only after a move item. A lone music tool already ends with the one below
    // its services, and any other lone tool has an empty list here, so its menu is just the remove
    // item.
    if (!items.isEmpty() && items.last().kind != MenuItem::Kind::separator)
        items.append(make(MenuItem::Kind::separator, QString()));
    items.append(make(MenuItem::Kind::remove, localized(QStringLiteral("도구 제거"))));
    return items;
}

QList<NotchShelfTool> removing(const QList<NotchShelfTool>& savedTools, NotchShelfTool tool) {
    QList<NotchShelfTool> result;
    for (NotchShelfTool saved : savedTools) {
        if (saved != tool)
            result.append(saved);
    }
    return result;
}

std::optional<QList<NotchShelfTool>> movingOnto(const QList<NotchShelfTool>& savedTools,
                                                const QList<NotchShelfTool>& shown, NotchShelfTool moving,
                                                NotchShelfTool target) {
    // The rule rewrites every equal element of the full list, so it gets the list without repeats.
    return reorderVisible(NotchShelfPreferences::uniqueTools(savedTools), shown, moving, target);
}

std::optional<NotchShelfTool> stepTarget(const QList<NotchShelfTool>& shown, NotchShelfTool tool, int step) {
    const qsizetype index = shown.indexOf(tool);
    if (index < 0)
        return std::nullopt;
    const qsizetype target = index + step;
    if (target < 0 || target >= shown.size())
        return std::nullopt;
    return shown[target];
}

std::optional<NotchShelfTool> focusAfterRemoving(const QList<NotchShelfTool>& shown, NotchShelfTool tool) {
    const qsizetype index = shown.indexOf(tool);
    if (index < 0)
        return std::nullopt;
    if (index + 1 < shown.size())
        return shown[index + 1];
    if (index > 0)
        return shown[index - 1];
    return std::nullopt;
}

DropResult dragStep(const Input& input, const QList<NotchShelfTool>& shown, NotchShelfTool dragged, QPointF point,
                    bool finished) {
    DropResult result;
    // Outside edit mode, or for a tool no longer shown, an empty target with changesTarget set
    // clears the highlight and no move follows.
    if (!input.editing || !shown.contains(dragged)) {
        result.changesTarget = true;
        return result;
    }
    const std::optional<int> cell = cellAt(input, point);
    if (!cell || *cell >= shown.size()) {
        // Off the tiles, a drag in progress clears the target. A release there asks for nothing,
        // so what becomes of the old target is up to the caller.
        result.changesTarget = !finished;
        return result;
    }
    const NotchShelfTool over = shown[*cell];
    if (finished) {
        // A release over the dragged tile itself names that tile as well; movingOnto() is what
        // reports that nothing changes.
        result.moveOnto = over;
        return result;
    }
    result.changesTarget = true;
    // The dragged tile is not its own drop target, so hovering over it clears the highlight.
    if (over != dragged)
        result.target = over;
    return result;
}

} // namespace brevold::NotchShelfToolsLayout
