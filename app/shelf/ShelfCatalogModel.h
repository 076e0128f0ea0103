#pragma once

// The catalogue list's decisions, apart from any widget: which entries a query shows under which
// headings, how tall the list is, the reading size, and where keyboard focus goes.

#include "app/shelf/ShelfCatalogItem.h"

#include <QList>
#include <QRectF>
#include <QSizeF>

#include <optional>

namespace brevold {

class ShelfCatalogQuery;

// One heading and the entries shown under it, in entry order.
struct ShelfCatalogSection {
    ShelfCatalogCategory category;
    QList<ShelfCatalogEntry> entries;
};

// The entries that match the query, grouped by category in category order; categories without
// a match are left out.
QList<ShelfCatalogSection> shelfCatalogSections(const QList<ShelfCatalogEntry>& entries, const ShelfCatalogQuery& query);

// One item of the list, top to bottom: a heading (20 high) or a row (34 high, 2 above).
struct ShelfCatalogContentItem {
    bool isHeading = false;
    double height = 0;
    double gap = 0;
};

QList<ShelfCatalogContentItem> shelfCatalogContent(const QList<ShelfCatalogSection>& sections);
// 8 plus every item's height and gap.
double shelfCatalogListHeight(const QList<ShelfCatalogContentItem>& content);
// The frame of each item inside the list (y grows downwards): headings 9 in from both sides,
// rows the full width.
QList<QRectF> shelfCatalogContentFrames(const QList<ShelfCatalogContentItem>& content, double listWidth);
// The size a host gives the catalogue: 436 wide, the list height + 100 between 142 and 388 high.
QSizeF shelfCatalogReadingSize(double listHeight);

// After a rebuild, the row that takes over the focus that row `rememberedIndex` had: the first
// enabled row at or after the index (capped at the row count), else the last enabled row before
// it; none means the search field.
std::optional<int> shelfCatalogFocusAfterRebuild(const QList<bool>& rowEnabled, int rememberedIndex);

// Where a focus step of `step` from row `from` leads among the rows.
struct ShelfCatalogFocusMove {
    enum class Target { nothing, searchField, row };
    Target target = Target::nothing;
    int row = -1;
};
ShelfCatalogFocusMove shelfCatalogFocusMove(const QList<bool>& rowEnabled, int from, int step);

// The entry a press on a row for `item` selects: the first entry holding the item that is not
// added; none when there is no such entry.
std::optional<ShelfCatalogItem> shelfCatalogSelection(const QList<ShelfCatalogEntry>& entries,
                                                      const ShelfCatalogItem& item);

// Frames of a row's parts (row width `width`, y downwards).
struct ShelfCatalogRowFrames {
    QRectF glyph;
    QRectF name;
    QRectF status;
    QRectF mark;
};
ShelfCatalogRowFrames shelfCatalogRowFrames(double width, bool enabled);

} // namespace brevold
