/*
 * Turns catalogue entries and a query into what the list shows, with no widget involved.
 * shelfCatalogSections filters and groups the entries; shelfCatalogContent flattens the sections
 * into headings and rows with fixed heights and gaps, from which the list height, the item frames
 * and the reading size follow. The focus functions work on one enabled flag per row, in list
 * order, so their indexes mean rows and skip headings. No state is kept between calls.
 */
#include "app/shelf/ShelfCatalogModel.h"

#include "app/shelf/ShelfCatalogSearch.h"

#include <algorithm>

namespace brevold {

// Matching runs first and the category of a match is stored beside it at the same index, so the
// pass over the categories neither repeats the query nor asks an item for its category again.
QList<ShelfCatalogSection> shelfCatalogSections(const QList<ShelfCatalogEntry>& entries, const ShelfCatalogQuery& query) {
    QList<ShelfCatalogSection> sections;
    QList<ShelfCatalogEntry> shown;
    QList<ShelfCatalogCategory::Case> categories;
    for (const ShelfCatalogEntry& entry : entries) {
        if (entry.item.matches(query)) {
            shown.append(entry);
            categories.append(entry.item.category());
        }
    }
    for (ShelfCatalogCategory category : ShelfCatalogCategory::allCases()) {
        ShelfCatalogSection section{category, {}};
        for (qsizetype i = 0; i < shown.size(); ++i) {
            if (categories[i] == ShelfCatalogCategory::Case(category))
                section.entries.append(shown[i]);
        }
        if (!section.entries.isEmpty())
            sections.append(std::move(section));
    }
    return sections;
}

// Two sections with 2 and 1 entries give 20 + 36 + 36 for the first and 12 + 20 + 36 for the
// second, 160 in all. ShelfCatalogView::rebuild writes the same 20, 12, 34 and 2 into its own
// items, so a change here must be made there too.
QList<ShelfCatalogContentItem> shelfCatalogContent(const QList<ShelfCatalogSection>& sections) {
    QList<ShelfCatalogContentItem> content;
    for (const ShelfCatalogSection& section : sections) {
        content.append({true, 20, content.isEmpty() ? 0.0 : 12.0});
        for (qsizetype i = 0; i < section.entries.size(); ++i)
            content.append({false, 34, 2});
    }
    return content;
}

double shelfCatalogListHeight(const QList<ShelfCatalogContentItem>& content) {
    double height = 8;
    for (const ShelfCatalogContentItem& item : content)
        height += item.height + item.gap;
    return height;
}

// The gap lies above its item, so with one section of two rows the heading spans 0 to 20 and the
// rows 22 to 56 and 58 to 92. A list narrower than the heading margins gets headings of width 0,
// not a negative one.
QList<QRectF> shelfCatalogContentFrames(const QList<ShelfCatalogContentItem>& content, double listWidth) {
    QList<QRectF> frames;
    double offset = 0;
    for (const ShelfCatalogContentItem& item : content) {
        const double x = item.isHeading ? 9 : 0;
        frames.append(QRectF(x, offset + item.gap, std::max(listWidth - 2 * x, 0.0), item.height));
        offset += item.gap + item.height;
    }
    return frames;
}

// A list height of 168 gives 268; an empty list has height 8, and its 108 is raised to 142.
QSizeF shelfCatalogReadingSize(double listHeight) {
    return QSizeF(436, std::clamp(listHeight + 100, 142.0, 388.0));
}

// With flags true, false, false and index 1, the forward pass finds nothing and the backward pass
// returns 0. An index past the end skips the forward pass, and a negative one starts at 0.
std::optional<int> shelfCatalogFocusAfterRebuild(const QList<bool>& rowEnabled, int rememberedIndex) {
    const int count = static_cast<int>(rowEnabled.size());
    const int start = std::clamp(rememberedIndex, 0, count);
    for (int i = start; i < count; ++i) {
        if (rowEnabled[i])
            return i;
    }
    for (int i = start - 1; i >= 0; --i) {
        if (rowEnabled[i])
            return i;
    }
    return std::nullopt;
}

// The step counts enabled rows: with flags true, false, true, a step of -1 from row 2 lands on row
// 0. Above the first enabled row lies the search field; past the last, or from a row that is not
// enabled, the move is nothing.
ShelfCatalogFocusMove shelfCatalogFocusMove(const QList<bool>& rowEnabled, int from, int step) {
    QList<int> enabled;
    for (int i = 0; i < rowEnabled.size(); ++i) {
        if (rowEnabled[i])
            enabled.append(i);
    }
    const qsizetype position = enabled.indexOf(from);
    if (position < 0)
        return {};
    const qsizetype target = position + step;
    if (target < 0)
        return {ShelfCatalogFocusMove::Target::searchField, -1};
    if (target < enabled.size())
        return {ShelfCatalogFocusMove::Target::row, enabled[target]};
    return {};
}

// The item is looked up in the entries passed in, so a press from a row built for older entries
// cannot select something that has been added since.
std::optional<ShelfCatalogItem> shelfCatalogSelection(const QList<ShelfCatalogEntry>& entries,
                                                      const ShelfCatalogItem& item) {
    for (const ShelfCatalogEntry& entry : entries) {
        if (entry.item == item && !entry.isAdded)
            return entry.item;
    }
    return std::nullopt;
}

// The name ends 8 before the mark in an enabled row and 6 before the status text in an added one.
// At width 420 it is 348 wide, ending at 386 with the mark at 394, or 299 wide, ending at 337 with
// the status at 343.
ShelfCatalogRowFrames shelfCatalogRowFrames(double width, bool enabled) {
    auto nonNegative = [](double value) { return std::max(value, 0.0); };
    return {
        QRectF(10, 8, 18, 18),
        QRectF(38, 8, nonNegative(width - 38 - (enabled ? 34 : 83)), 19),
        QRectF(width - 77, 9, 45, 16),
        QRectF(width - 26, 9, 16, 16),
    };
}

} // namespace brevold
