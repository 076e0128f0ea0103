#pragma once

// What the add catalogue offers: its three kinds, the category headings, the items with their
// titles, symbols and search keywords, and the entries built from a shelf state.

#include "app/core/ShelfVocabulary.h"
#include "app/core/widgets/NotchShelfWidget.h"

#include <QList>
#include <QString>

#include <optional>
#include <string>

namespace brevold {

struct NotchShelfState;
class ShelfCatalogQuery;
struct ShelfCatalogEntry;

// Which catalogue: add a tool, add a widget, or find any available tool to open it.
class ShelfCatalogKind {
public:
    enum class Case { tools, widgets, toolFinder };
    using enum Case;
    constexpr ShelfCatalogKind(Case value) : m_case(value) {}
    constexpr operator Case() const { return m_case; }

    QString title() const;        // looked up: "도구 추가", "위젯 추가", "도구 찾기"
    QString symbol() const;       // "square.grid.2x2", "widget.small", "magnifyingglass"
    QString searchPrompt() const; // looked up: "도구 검색", "위젯 검색", "도구 검색"
    // The symbol at the right end of a row.
    QString rowMark(bool isAdded) const;
    // The row's accessibility label for an item title: "%@ 추가" (the title alone once added)
    // or, in the tool finder, "%@ 열기".
    QString rowAccessibilityLabel(const QString& itemTitle, bool isAdded) const;

    // Everything the catalogue offers for a state.
    QList<ShelfCatalogEntry> entries(const NotchShelfState& state) const;

private:
    Case m_case;
};

// The headings the catalogue groups its items under, in display order.
class ShelfCatalogCategory {
public:
    enum class Case { productivity, capture, glance, files, utilities, intelligence, labs };
    using enum Case;
    constexpr ShelfCatalogCategory(Case value) : m_case(value) {}
    constexpr operator Case() const { return m_case; }

    static const QList<ShelfCatalogCategory>& allCases();
    QString title() const; // looked up

private:
    Case m_case;
};

// One thing the catalogue offers: a tool, a Home widget, or a new world clock or photo widget.
class ShelfCatalogItem {
public:
    enum class Kind { tool, widget, worldClock, photo };

    static ShelfCatalogItem makeTool(NotchShelfTool tool);
    static ShelfCatalogItem makeWidget(const NotchShelfWidget& widget);
    static ShelfCatalogItem makeWorldClock();
    static ShelfCatalogItem makePhoto();

    Kind kind() const { return m_kind; }
    std::optional<NotchShelfTool> tool() const; // `tool` only
    // The widget of a `widget` item; null for every other item.
    const NotchShelfWidget* widget() const;

    QString title() const; // looked up (a photo widget shows its own name)
    QString symbol() const;
    QString id() const;
    ShelfCatalogCategory category() const;
    // Fixed words in both languages, never looked up.
    QString searchKeywords() const;
    // Title, id, category title and keywords joined with single spaces: the text a query
    // searches.
    QString searchText() const;

    // Every word of the query occurs in `searchText`, ignoring case and diacritics under the
    // formatting locale of the current app language; a query without words matches.
    bool matches(const QString& query) const;
    bool matches(const ShelfCatalogQuery& query) const;

    bool operator==(const ShelfCatalogItem& other) const;

private:
    ShelfCatalogItem(Kind kind, NotchShelfTool tool, NotchShelfWidget widget)
        : m_kind(kind), m_tool(tool), m_widget(std::move(widget)) {}

    // Only the member of the item's kind means anything; the other holds a placeholder.
    Kind m_kind;
    NotchShelfTool m_tool;
    NotchShelfWidget m_widget;
};

// One catalogue line: the item and whether it is already on the shelf.
struct ShelfCatalogEntry {
    ShelfCatalogItem item;
    bool isAdded = false;

    bool operator==(const ShelfCatalogEntry&) const = default;

    // Every tool, in declaration order, that is available or pinned; pinned ones are added. A
    // pinned tool that is not available is still listed.
    static QList<ShelfCatalogEntry> toolEntries(const QList<NotchShelfTool>& available,
                                                const QList<NotchShelfTool>& pinned);
    // Every plain widget, in catalogue order, that is available or current (added when
    // current), then a world clock and, when photos are on, a photo; those two are never added.
    static QList<ShelfCatalogEntry> widgetEntries(const QList<NotchShelfWidget>& available,
                                                  const QList<NotchShelfWidget>& current, bool showsPhotos);
};

// The formatting locale catalogue searches fold with: that of the current app language.
QString shelfCatalogSearchLocale();

} // namespace brevold
