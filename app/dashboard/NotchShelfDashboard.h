#pragma once

#include "app/core/NotchShelfState.h"
#include "app/core/widgets/ShelfBoardGrid.h"
#include "app/shelf/ShelfPages.h"

#include <QColor>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QScrollArea>
#include <QWidget>

#include <functional>
#include <optional>

class QMenu;
class QAction;
class QScrollBar;
class QTimer;

namespace brevold {

class Clock;
class ShelfControl;
class ShelfPhotoThumbnailLoader;
class ShelfTextLabel;
class ShelfWidgetTile;
class SystemTimeNotifier;

// The scroll view of the Home board. It scrolls only when the board has a scroller and the
// gesture is mostly vertical; every other wheel event goes on to the shelf view (which pages
// horizontally). Its scroller is drawn over the board's trailing inset, as overlay scrollers are.
class ShelfDashboardScrollView : public QScrollArea {
    Q_OBJECT

public:
    explicit ShelfDashboardScrollView(QWidget* parent = nullptr);

    bool hasVerticalScroller() const { return m_hasScroller; }
    void setHasVerticalScroller(bool has);
    // Drawn only while the board scrolls and shortly after, or while the pointer is over it.
    QScrollBar* overlayScroller() const { return m_overlay; }

protected:
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void flashScroller();

    bool m_hasScroller = false;
    QScrollBar* m_overlay = nullptr;
    QTimer* m_hideScroller = nullptr;
};

// The shelf's Home page: the pinned widgets as tiles in a scrolling grid of two or three columns,
// with an add button, a drag hint (edit mode) and an edit button below. It renders the states it
// is given and reports every user change through its callbacks; it never edits the list itself.
// Main thread only.
class NotchShelfDashboard : public ShelfDashboardPage {
    Q_OBJECT

public:
    // `photoLoader`, `timeNotifier` and `clock` default to the process's shared instances.
    explicit NotchShelfDashboard(ShelfPhotoThumbnailLoader* photoLoader = nullptr,
                                 SystemTimeNotifier* timeNotifier = nullptr, const Clock* clock = nullptr,
                                 QWidget* parent = nullptr);
    ~NotchShelfDashboard() override;

    static ShelfPhotoThumbnailLoader& defaultPhotoLoader();

    // The factory the app installs in ShelfPages::installed().makeDashboard.
    static ShelfDashboardPage* make(QWidget* parent);

    void apply(const NotchShelfState& state) override;
    const NotchShelfState& state() const { return m_state; }

    static double contentHeight(const NotchShelfState& state);
    static double preferredHeight(const NotchShelfState& state);
    struct Heights {
        double comfortable;
        double compact;
    };
    static constexpr Heights maximumHeights{386, 366};

    // The keyboard focus order: each visible widget's tile and remove button, then add, then edit
    // (hidden controls included; the shelf view skips them).
    QList<ShelfControl*> focusableControls() const override;
    bool isTracking() const override { return m_menuTracking || m_dragTracking; }
    bool editing() const { return m_editing; }
    bool isEditing() const override { return m_editing; }

    void applyPalette(const QColor& accent, bool isDark) override;
    void setHeightLimit(std::optional<double> limit) override;

    void setPresented(bool presented) override;
    bool presented() const { return m_presented; }
    void beginEditing() override;
    void endEditing() override;

    // Runs the layout pass now (it otherwise runs once per event-loop turn after a change).
    void layoutBoard();

    // The callbacks onOpen, onConfigureWorldClock, onChange, onAdd and onControlsChanged of the
    // page interface are set by the owner right after creation (capture the owner weakly).

    // Parts of the page, for the shelf view and for tests.
    ShelfDashboardScrollView* scrollView() const { return m_scroll; }
    QWidget* gridView() const { return m_gridView; }
    ShelfControl* editButton() const { return m_edit; }
    ShelfControl* addButton() const { return m_add; }
    ShelfTextLabel* emptyLabel() const { return m_empty; }
    ShelfTextLabel* dragHint() const { return m_dragHint; }
    ShelfWidgetTile* tile(const QString& widgetID) const { return m_tiles.value(widgetID); }
    ShelfControl* removeButton(const QString& widgetID) const { return m_removeButtons.value(widgetID); }
    QList<QString> tileIDs() const { return m_tiles.keys(); }
    // The views the grid holds, in order (tiles and remove buttons, then the empty label).
    const QList<QWidget*>& gridSubviews() const { return m_gridSubviews; }
    std::optional<QString> highlightedWidget() const { return m_highlightedWidget; }
    // Fire date of the pending minute timer, in seconds since 2001-01-01; none without a timer.
    std::optional<double> timeTickFireDate() const;
    // Grid geometry in the grid view's own coordinates (y up).
    ShelfBoardGrid gridGeometry(double trailingInset) const;

    // The tile menu's items for a tile: (tag, title) in order, separators as tag 99 and an empty
    // title; empty when the widget is not visible. The menu itself is shown by a press in edit mode.
    QList<QPair<int, QString>> menuItems(const ShelfWidgetTile* tile) const;
    // The tile menu's action: the item's tag and the saved item it carries.
    void editWidget(int tag, const QVariant& representedObject);
    // Runs what the minute timer runs when it fires (for tests that drive a fake clock).
    void fireTimeTick();

    static constexpr int kMenuSeparatorTag = 99;

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void makeTile(const NotchShelfWidget& widget);
    NotchShelfWidgetContent placeholderContent(const NotchShelfWidget& widget) const;
    QList<ShelfControl*> controls(const QList<NotchShelfWidget>& widgets) const;
    void setNeedsLayout();
    void setEditing(bool editing);
    void refreshControls();
    void openOrShowMenu(ShelfWidgetTile* tile);
    void showMenu(ShelfWidgetTile* tile);
    void remove(const NotchShelfWidget& widget);
    void move(const NotchShelfWidget& widget, int delta);
    void moveOnto(const NotchShelfWidget& widget, const NotchShelfWidget& target);
    void reorder(const NotchShelfWidget& widget, QPointF windowPoint, bool finished);
    void dragTrackingChanged(bool dragging);
    void setHighlightedWidget(const std::optional<QString>& id);
    void scheduleTimeTick();
    void refreshTimeTiles();
    void updatePhotoTiles();
    void systemTimeChanged();
    double now() const;
    QDateTime currentMoment() const;
    bool isCompact() const;
    int columns() const;
    std::optional<int> visibleIndex(const NotchShelfWidget& widget) const;
    QRect toGridRect(const QRectF& upRect) const;

    ShelfDashboardScrollView* m_scroll = nullptr;
    QWidget* m_gridView = nullptr;
    ShelfPhotoThumbnailLoader* m_photoLoader = nullptr;
    SystemTimeNotifier* m_timeNotifier = nullptr;
    const Clock* m_clock = nullptr;
    QHash<QString, ShelfWidgetTile*> m_tiles;
    QHash<QString, ShelfControl*> m_removeButtons;
    ShelfControl* m_edit = nullptr;
    ShelfControl* m_add = nullptr;
    ShelfTextLabel* m_empty = nullptr;
    ShelfTextLabel* m_dragHint = nullptr;
    NotchShelfState m_state;
    QList<NotchShelfWidget> m_visible;
    bool m_editing = false;
    bool m_menuTracking = false;
    bool m_dragTracking = false;
    bool m_presented = false;
    QTimer* m_timeTick = nullptr;
    double m_timeTickFireDate = 0;
    QColor m_paletteAccent;
    bool m_paletteIsDark = false;
    std::optional<QString> m_highlightedWidget;
    QList<QWidget*> m_gridSubviews;
    bool m_layoutPending = false;
    std::optional<double> m_heightLimit;
};

} // namespace brevold
