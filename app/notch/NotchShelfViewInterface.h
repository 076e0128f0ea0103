#pragma once

#include "app/core/NotchShelfAction.h"
#include "app/core/NotchShelfState.h"
#include "app/core/ShelfVocabulary.h"
#include "app/shelf/ShelfCatalogItem.h"
#include "app/core/widgets/ShelfWorldClock.h"

#include <QPainterPath>
#include <QPointF>
#include <QSizeF>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace brevold {

// What the shelf view reports; the controller owns the decisions.
struct NotchShelfViewCallbacks {
    std::function<void(const NotchShelfAction&)> onAction;
    std::function<void(NotchShelfPage)> onPage;
    std::function<void()> onDismiss;
    std::function<void()> onTogglePin;
    std::function<void(ShelfCatalogKind)> onShowCatalog;
    std::function<void(const ShelfWorldClock&)> onConfigureWorldClock;
    // The drawn surface moved or changed size (each frame of a motion).
    std::function<void()> onSurfaceChanged;
};

// The content view of the shelf panel as the controller drives it.
class NotchShelfViewInterface {
public:
    virtual ~NotchShelfViewInterface() = default;
    virtual QWidget* widget() = 0;
    virtual void update(const NotchShelfState& state, NotchShelfPage page, const std::optional<QString>& message,
                        bool animated) = 0;
    virtual void setPinned(bool pinned) = 0;
    // The completion runs once when the motion ends (at once without animation).
    virtual void setExpanded(bool expanded, bool animated, std::function<void()> completion) = 0;
    virtual QSizeF preferredSize() const = 0;
    // A point in the view's own coordinates (y down) lies on the rounded surface.
    virtual bool shapeContains(QPointF point) const = 0;
    virtual bool isTrackingInteraction() const = 0;
    virtual void applyAppearance() = 0;
    // The size rule of the view for a state and page, and the largest size it ever needs.
    virtual QSizeF size(const NotchShelfState& state, NotchShelfPage page) const = 0;
    virtual QSizeF maximumSize() const = 0;
    // Keyboard focus, dashboard editing and the fade back from an inline detail.
    virtual void focusDefaultControl() {}
    virtual bool isEditingDashboard() const { return false; }
    virtual void resumeDashboardEditing() {}
    virtual void setInlineReturnOpacity(std::optional<double>) {}
    // The most height the screen leaves the shelf (feedback line included); none: the size rule's.
    // A taller page opens at this height and its content scrolls.
    virtual void setHeightLimit(std::optional<double>) {}
    // The surface as drawn right now, in the view's own coordinates (y down); nothing when the view
    // cannot tell (the panel is then cut to the preferred size).
    virtual std::optional<QPainterPath> drawnSurface() const { return std::nullopt; }
    // Makes the controls and pages (a view may first draw only its surface); idempotent.
    virtual void buildContent() {}
};

using NotchShelfViewFactory =
    std::function<std::unique_ptr<NotchShelfViewInterface>(NotchShelfViewCallbacks callbacks)>;

} // namespace brevold
