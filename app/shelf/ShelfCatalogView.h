#pragma once

// The searchable list of everything that can be put on the shelf (tools, widgets) or opened
// (the tool finder). It changes nothing itself: a chosen item goes to `onSelect`.

#include "app/shelf/ShelfCatalogItem.h"
#include "app/shelf/ShelfControl.h"
#include "app/shelf/ShelfLabel.h"

#include <QLineEdit>
#include <QList>
#include <QPointer>
#include <QSizeF>
#include <QWidget>

#include <functional>

class QScrollArea;

namespace brevold {

class ShelfCatalogSymbol;
class ShelfCatalogView;
class ShelfTextLabel;

// The list inside the scroll area (y grows downwards, as every Qt widget).
class ShelfCatalogList : public QWidget {
    Q_OBJECT

public:
    explicit ShelfCatalogList(QWidget* parent = nullptr) : QWidget(parent) {}
};

// A category heading of the list; assistive technology reads it as a heading.
class ShelfCatalogHeading : public ShelfTextLabel {
    Q_OBJECT

public:
    ShelfCatalogHeading(const QString& text, QWidget* parent);
};

// One line of the catalogue. Added items can be neither pressed nor focused.
class ShelfCatalogRow : public ShelfControl {
    Q_OBJECT

public:
    ShelfCatalogRow(ShelfCatalogKind kind, const ShelfCatalogEntry& entry, QWidget* parent = nullptr);

    const ShelfCatalogItem& item() const { return m_item; }
    ShelfTextLabel* name() const { return m_name; }
    ShelfTextLabel* status() const { return m_status; }
    ShelfCatalogSymbol* glyph() const { return m_glyph; }
    ShelfCatalogSymbol* mark() const { return m_mark; }

    // Up and Down Arrow report -1 and +1.
    std::function<void(int)> onMove;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void layoutSubviews() override;

private:
    ShelfCatalogItem m_item;
    ShelfCatalogSymbol* m_glyph = nullptr;
    ShelfTextLabel* m_name = nullptr;
    ShelfTextLabel* m_status = nullptr;
    ShelfCatalogSymbol* m_mark = nullptr;
};

// The query input. It tells the catalogue about Down Arrow and Return unless an input method is
// composing (Hangul being typed), and about every change of its text.
class ShelfCatalogSearchField : public QLineEdit {
    Q_OBJECT

public:
    explicit ShelfCatalogSearchField(ShelfCatalogView* owner);

    // An input-method composition is in progress.
    bool hasMarkedText() const { return m_composing; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    QPointer<ShelfCatalogView> m_owner;
    bool m_composing = false;
};

class ShelfCatalogView : public QWidget {
    Q_OBJECT

public:
    ShelfCatalogView(ShelfCatalogKind kind, const QList<ShelfCatalogEntry>& entries, bool focusesOnMount,
                     std::function<void(const ShelfCatalogItem&)> onSelect, QWidget* parent = nullptr);
    ~ShelfCatalogView() override;

    ShelfCatalogKind kind() const { return m_kind; }
    const QList<ShelfCatalogEntry>& entries() const { return m_entries; }
    // Stores new entries and rebuilds the list keeping the scroll position; equal entries change
    // nothing.
    using QWidget::update;
    void update(const QList<ShelfCatalogEntry>& entries);
    // Replaces the handler of a chosen item (a host that outlives its handler's captures gives
    // the newest one before each update).
    void setOnSelect(std::function<void(const ShelfCatalogItem&)> onSelect) { m_onSelect = std::move(onSelect); }

    // The reading size a host gives the catalogue: 436 wide, between 142 and 388 high.
    QSizeF preferredSize() const;
    // Set by the host after creation: a new `preferredSize`.
    std::function<void(QSizeF)> onReadingSizeChange;

    ShelfCatalogSearchField* searchField() const { return m_search; }
    QScrollArea* scrollArea() const { return m_scroll; }
    ShelfTextLabel* emptyLabel() const { return m_empty; }
    // A message above the list (a tool chosen here that could not be opened); an empty text takes
    // it away. The catalogue grows by its line while it shows.
    void showNotice(const QString& text);
    QString notice() const;
    ShelfTextLabel* noticeLabel() const { return m_notice; }
    ShelfCatalogList* list() const { return m_list; }
    const QList<ShelfCatalogRow*>& rows() const { return m_rows; }
    // The heading labels of the current list, top to bottom.
    QList<ShelfTextLabel*> headings() const;
    const QString& displayedQuery() const { return m_displayedQuery; }

    // How the search field's Down Arrow and Return are handled; true when consumed.
    bool handleSearchCommand(int key);
    // The field's text changed (ignored during an input-method composition).
    void searchChanged();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuild(bool scrollToTop);
    void layoutSubviews();
    void layoutList();
    void select(const ShelfCatalogItem& item);
    void moveFocus(ShelfCatalogRow* row, int step);
    QList<bool> rowEnabledFlags() const;
    // Styles the search field and the scroller for the appearance in effect.
    void refreshColors();

    const ShelfCatalogKind m_kind;
    ShelfCatalogSearchField* m_search;
    QScrollArea* m_scroll;
    ShelfCatalogList* m_list;
    ShelfTextLabel* m_empty;
    ShelfTextLabel* m_notice;
    const bool m_focusesOnMount;
    QList<ShelfCatalogEntry> m_entries;
    QString m_displayedQuery;
    struct ContentItem {
        QPointer<QWidget> view;
        double height;
        double gap;
        bool isHeading;
    };
    QList<ContentItem> m_content;
    QList<ShelfCatalogRow*> m_rows;
    std::function<void(const ShelfCatalogItem&)> m_onSelect;
    bool m_mountFocusPending = false;
    int m_styledAppearance = -1;
};

} // namespace brevold
