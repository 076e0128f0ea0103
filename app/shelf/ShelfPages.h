#pragma once

// The pages that the shelf view hosts but other parts of the app build: the Home dashboard, the
// AI usage summary and the Tools grid. The view talks to them only through these interfaces and
// creates them through `ShelfPages`; the app installs the real factories once at start-up.

#include "app/core/NotchShelfAction.h"
#include "app/core/NotchShelfState.h"
#include "app/core/widgets/NotchShelfWidget.h"
#include "app/shelf/ShelfCatalogItem.h"
#include "app/core/widgets/ShelfWorldClock.h"

#include <QColor>
#include <QList>
#include <QWidget>

#include <functional>
#include <optional>

namespace brevold {

class ShelfControl;

// The Home page: a reorderable grid of widget tiles with edit and add controls.
class ShelfDashboardPage : public QWidget {
public:
    using QWidget::QWidget;

    // Renders a state; called on every shelf update, also while the page is hidden.
    virtual void apply(const NotchShelfState& state) = 0;
    // Whether the page is on screen (time-based tiles refresh when it becomes true).
    virtual void setPresented(bool presented) = 0;
    virtual void beginEditing() = 0;
    virtual void endEditing() = 0;
    virtual bool isEditing() const = 0;
    // A tile menu or a tile drag is being tracked.
    virtual bool isTracking() const = 0;
    // Keyboard order; may include controls that are hidden at the moment.
    virtual QList<ShelfControl*> focusableControls() const = 0;
    virtual void applyPalette(const QColor& accent, bool dark) = 0;
    // The most height the page may take when a short screen cuts the shelf (none: its own rule);
    // its grid then scrolls in what is left above the control row.
    virtual void setHeightLimit(std::optional<double>) {}

    // Set by the shelf view right after creation.
    std::function<void()> onControlsChanged;
    std::function<void(const QList<NotchShelfWidget>&)> onChange;
    std::function<void()> onAdd;
    std::function<void(const ShelfWorldClock&)> onConfigureWorldClock;
    std::function<void(const NotchShelfWidget&)> onOpen;
};

// The AI usage page: one row per shown provider. Its buttons report actions through the callback
// it was created with.
class ShelfUsagePage : public QWidget {
public:
    using QWidget::QWidget;

    virtual void update(const NotchShelfState& state, const QList<ShelfProvider>& providers) = 0;
    virtual QList<ShelfControl*> focusableControls() const = 0;
    // Re-derives the dark flag and the palette of its buttons from the appearance in effect.
    virtual void applyAppearance() = 0;
};

// The Tools page: the grid of the user's tools with the tool finder, edit mode and footer.
class ShelfToolsPage : public QWidget {
public:
    using QWidget::QWidget;

    virtual void apply(const NotchShelfState& state) = 0;
    virtual void endEditing() = 0;
    // Feedback shown in the page's footer instead of its hint; none clears it.
    virtual void setFooterMessage(const std::optional<QString>& message) = 0;
    virtual QList<ShelfControl*> focusableControls() const = 0;
    virtual bool isTracking() const = 0;
    virtual void applyPalette(const QColor& accent, bool dark) = 0;

    // Set by the shelf view right after creation.
    std::function<void()> onControlsChanged;
    std::function<void(const NotchShelfAction&)> onAction;
    std::function<void(ShelfCatalogKind)> onShowCatalog;
};

// Factories of the hosted pages. A missing factory leaves that page empty.
struct ShelfPages {
    std::function<ShelfDashboardPage*(QWidget* parent)> makeDashboard;
    std::function<ShelfUsagePage*(std::function<void(const NotchShelfAction&)> onAction, QWidget* parent)> makeUsage;
    std::function<ShelfToolsPage*(QWidget* parent)> makeTools;

    bool isEmpty() const { return !makeDashboard && !makeUsage && !makeTools; }

    // The factories the app installed at start-up; views created without their own use them.
    static ShelfPages& installed();
};

} // namespace brevold
