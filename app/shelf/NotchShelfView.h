#pragma once

// The content view of the shelf panel: a rounded surface that grows out of the notch, with the
// page tabs, the pin and settings buttons at the top, one page below them (Home, Files, AI usage
// or Tools) and a feedback line at the bottom. It holds no policy: the notch controller pushes a
// state, a page and a message in with `update`, opens and collapses it with `setExpanded`, and
// hears every intent through the callbacks. Main thread only.
//
// The view fills the whole panel; the surface is drawn top-centred inside it and everything
// outside the surface is transparent and ignores the pointer. Sizes are points.

#include "app/core/NotchShelfAction.h"
#include "app/core/NotchShelfState.h"
#include "app/shelf/ShelfCatalogItem.h"
#include "app/shelf/ShelfMotion.h"
#include "app/shelf/ShelfPages.h"
#include "app/shelf/ShelfTheme.h"
#include "app/shelf/ShelfViewLogic.h"
#include "app/core/widgets/ShelfWorldClock.h"

#include <QPainterPath>
#include <QPointer>
#include <QSizeF>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QGraphicsOpacityEffect;
class QTimer;

namespace brevold {

class Clock;
class ShelfControl;
class ShelfPageScroller;
class ShelfSymbolView;
class ShelfTextLabel;

// What the shelf view reports. The callbacks are owned by the view; owners capture themselves
// weakly in them.
struct ShelfViewCallbacks {
    std::function<void(const NotchShelfAction&)> onAction;
    std::function<void(NotchShelfPage)> onPage;
    std::function<void()> onDismiss;
    std::function<void()> onTogglePin;
};

class NotchShelfView : public QWidget {
    Q_OBJECT

public:
    // When the controls and pages are made: with the view, or when `buildContent` is called (a
    // launch paints the surface's first frame first; the content shows only once the surface has
    // nearly grown to its size).
    enum class ContentTiming { now, onRequest };
    // Builds the surface and (at once or on request) every control and the pages the factories
    // give (the installed ones when `pages` is empty), then shows the default state on the Home
    // page without animation.
    explicit NotchShelfView(ShelfViewCallbacks callbacks, ShelfPages pages = {}, QWidget* parent = nullptr,
                            ContentTiming timing = ContentTiming::now);
    ~NotchShelfView() override;

    // Makes the controls and pages and shows the last state given; nothing once they exist.
    // Until then the view draws its surface at the state's size and nothing on it.
    void buildContent();
    bool hasContent() const { return m_hasContent; }

    // Optional requests, set by the controller after creation.
    std::function<void(ShelfCatalogKind)> onShowCatalog;
    std::function<void(const ShelfWorldClock&)> onConfigureWorldClock;
    // The drawn surface changed (each frame of a motion, a new page size).
    std::function<void()> onSurfaceChanged;

    // Renders a state on a page (resolved with `effectivePage`) with an optional feedback line.
    void update(const NotchShelfState& state, NotchShelfPage page, const std::optional<QString>& message, bool animated);
    using QWidget::update; // repaint requests keep working
    // Shows the pin button's state; the view never changes it by itself.
    void setPinned(bool pinned);
    // Re-derives the appearance from the theme and the desktop's display options.
    void applyAppearance();
    // Rebuilds the keyboard ring and focuses the current page's tab.
    void focusDefaultControl();
    // The dashboard or the Tools page tracks a menu or a tile drag.
    bool isTrackingInteraction() const;
    bool isEditingDashboard() const;
    void resumeDashboardEditing();
    // A point in the view's own coordinates (Qt's, y down) lies on the rounded surface.
    bool shapeContains(QPointF point) const;

    // Opens or collapses the surface. The completion runs once when this motion ends (at once
    // without animation or while the view cannot be seen); a later call drops it uncalled.
    void setExpanded(bool expanded, bool animated, std::function<void()> completion = {});
    bool isExpanded() const;
    // The size rule for the current state and page; `targetSize` adds the feedback line.
    QSizeF preferredSize() const;
    QSizeF targetSize() const;
    static QSizeF size(const NotchShelfState& state, NotchShelfPage page);
    using QWidget::size;
    static QSizeF maximumSize();
    static double usageContentHeight(NotchShelfDensity density, int count);
    // While set, the surface covers the whole view and the content takes this opacity.
    void setInlineReturnOpacity(std::optional<double> opacity);
    // The most height the screen leaves the shelf, feedback line included (none: the size rule's).
    // A taller page then opens at this height and its content scrolls.
    void setHeightLimit(std::optional<double> limit);
    std::optional<double> heightLimit() const { return m_heightLimit; }

    // Where the desktop's Reduce Motion, Increase Contrast and Reduce Transparency come from.
    // The default source is installed by the app; without one every option is off.
    static void setDefaultDisplayOptionsSource(std::function<ShelfDisplayOptions()> source);
    // The desktop's motion and contrast preferences as the default source tells them (all off
    // without a source); other shelf surfaces read them here too.
    static ShelfDisplayOptions defaultDisplayOptions();
    void setDisplayOptionsSource(std::function<ShelfDisplayOptions()> source);
    // The clock of animation time (default: the continuous clock).
    void setMediaClock(const Clock* clock);
    // Runs one animation frame at once (tests drive the motion with a fake clock).
    void stepMotion();

    // State, for the controller and tests.
    const NotchShelfState& state() const { return m_state; }
    NotchShelfPage page() const { return m_page; }
    std::optional<QString> message() const { return m_message; }
    QList<NotchShelfPage> visiblePages() const { return m_state.pages(); }
    const ShelfMotion& motion() const { return *m_motion; }
    bool isAnimating() const;
    QPainterPath shapePath() const { return m_shapePath; }
    double contentOpacity() const { return m_contentOpacity; }
    bool reduceMotion() const { return m_reduceMotion; }
    bool materialHidden() const { return m_materialHidden; }
    QColor outlineColor() const { return m_outlineColor; }
    QColor surfaceColor() const { return m_surfaceColor; }
    QList<ShelfControl*> keyViewRing() const { return m_ring; }
    // Page whose content fades in after a page change (none when no fade runs).
    std::optional<NotchShelfPage> fadingPage() const;

    ShelfControl* tab(NotchShelfPage page) const;
    ShelfControl* pinButton() const { return m_pin; }
    ShelfControl* settingsButton() const { return m_settings; }
    ShelfControl* openTrayButton() const { return m_openTray; }
    ShelfControl* chooseFilesButton() const { return m_chooseFiles; }
    ShelfControl* pasteFilesButton() const { return m_pasteFiles; }
    ShelfTextLabel* trayTitleLabel() const { return m_trayTitle; }
    ShelfTextLabel* trayCountLabel() const { return m_trayCount; }
    // Why the tray cannot take files; hidden while it can.
    ShelfTextLabel* trayIssueLabel() const { return m_trayIssue; }
    ShelfTextLabel* feedbackLabel() const { return m_feedback; }
    QWidget* contentView() const { return m_content; }
    QWidget* navigationView() const { return m_navigation; }
    QWidget* trayPage() const { return m_trayContent; }
    ShelfDashboardPage* dashboardPage() const { return m_dashboard; }
    // The AI usage and tools pages exist once they were first shown.
    ShelfUsagePage* usagePage() const { return m_usage; }
    ShelfToolsPage* toolsPage() const { return m_tools; }
    ShelfPageScroller* toolsScroller() const { return m_toolsScroller; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void buildControls();
    void buildPage(NotchShelfPage page);
    void applyToContent(bool pageChanged);
    void refreshColors();
    void updateTrayCount();
    void moveTab(int step);
    void openWidget(const NotchShelfWidget& widget);
    void rebuildKeyViewLoop(ShelfControl* preserving);
    void performLayout();
    void updateShape();
    void startMotion(bool animated);
    void syncFrames();
    void onFrame();
    void updateDashboardPresented();
    bool canAnimate() const;
    bool effectivelyHidden() const;
    QWidget* pageWidget(NotchShelfPage page) const;
    QList<ShelfControl*> pageControls() const;
    void reportAction(const NotchShelfAction& action);

    ShelfViewCallbacks m_callbacks;
    ShelfPages m_pages;

    QWidget* m_content = nullptr;
    QWidget* m_navigation = nullptr;
    QWidget* m_outline = nullptr;
    ShelfControl* m_dashboardTab = nullptr;
    ShelfControl* m_codexTab = nullptr;
    ShelfControl* m_trayTab = nullptr;
    ShelfControl* m_toolsTab = nullptr;
    ShelfControl* m_pin = nullptr;
    ShelfControl* m_settings = nullptr;
    ShelfDashboardPage* m_dashboard = nullptr;
    ShelfUsagePage* m_usage = nullptr;
    QWidget* m_trayContent = nullptr;
    ShelfControl* m_openTray = nullptr;
    QWidget* m_trayIconPlate = nullptr;
    ShelfSymbolView* m_trayIcon = nullptr;
    ShelfTextLabel* m_trayTitle = nullptr;
    ShelfTextLabel* m_trayCount = nullptr;
    ShelfTextLabel* m_trayIssue = nullptr;
    ShelfControl* m_chooseFiles = nullptr;
    ShelfControl* m_pasteFiles = nullptr;
    ShelfToolsPage* m_tools = nullptr;
    ShelfPageScroller* m_toolsScroller = nullptr;
    ShelfTextLabel* m_feedback = nullptr;

    NotchShelfState m_state;
    NotchShelfPage m_page = NotchShelfPage::dashboard;
    std::optional<QString> m_message;
    ShelfScrollTracker m_scroll;
    bool m_themeIsReady = false;
    // The home page has not taken a state yet: the one the view is made with is replaced by the
    // shelf's own before it shows, so the page is filled once, with that one.
    bool m_dashboardAwaitsState = false;
    bool m_constructed = false;
    bool m_hasContent = false;
    bool m_pinned = false;
    // The keyboard went to the view before its content was built.
    bool m_focusOnContent = false;
    std::function<ShelfDisplayOptions()> m_displayOptionsSource;
    ShelfDisplayOptions m_displayOptions;
    bool m_reduceMotion = false;
    bool m_materialHidden = true;

    std::unique_ptr<Clock> m_ownClock;
    const Clock* m_clock = nullptr;
    std::unique_ptr<ShelfMotion> m_motion;
    QTimer* m_frames = nullptr;
    QPainterPath m_shapePath;
    std::optional<double> m_inlineReturnOpacity;
    std::optional<double> m_heightLimit;
    double m_contentOpacity = 0;
    QGraphicsOpacityEffect* m_contentEffect = nullptr;
    struct PageFade {
        NotchShelfPage page;
        double start;
    };
    std::optional<PageFade> m_pageFade;
    QPointer<QGraphicsOpacityEffect> m_pageFadeEffect;

    QColor m_surfaceColor;
    QColor m_outlineColor;
    QColor m_navigationColor;
    QColor m_trayPlateColor;
    QList<ShelfControl*> m_ring;
    bool m_pressedInside = false;

    friend class ShelfOutlineOverlay;
};

} // namespace brevold
