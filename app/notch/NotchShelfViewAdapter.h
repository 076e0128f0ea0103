#pragma once

#include "app/notch/NotchShelfViewInterface.h"
#include "app/shelf/NotchShelfView.h"

#include <QPointer>

namespace brevold {

// The shelf view as the controller drives it. Its controls and pages are made when the controller
// asks for them (buildContent).
class NotchShelfViewAdapter final : public NotchShelfViewInterface {
public:
    explicit NotchShelfViewAdapter(NotchShelfViewCallbacks callbacks, ShelfPages pages = {});

    NotchShelfView* view() const { return m_view; }

    QWidget* widget() override { return m_view; }
    void update(const NotchShelfState& state, NotchShelfPage page, const std::optional<QString>& message,
                bool animated) override;
    void setPinned(bool pinned) override;
    void setExpanded(bool expanded, bool animated, std::function<void()> completion) override;
    QSizeF preferredSize() const override;
    bool shapeContains(QPointF point) const override;
    bool isTrackingInteraction() const override;
    void applyAppearance() override;
    QSizeF size(const NotchShelfState& state, NotchShelfPage page) const override;
    QSizeF maximumSize() const override;
    void focusDefaultControl() override;
    bool isEditingDashboard() const override;
    void resumeDashboardEditing() override;
    void setInlineReturnOpacity(std::optional<double> opacity) override;
    void setHeightLimit(std::optional<double> limit) override;
    std::optional<QPainterPath> drawnSurface() const override;
    void buildContent() override;

private:
    QPointer<NotchShelfView> m_view; // owned by the panel it is placed in
};

// Makes the real shelf view with the given pages (the installed ones when empty).
NotchShelfViewFactory makeNotchShelfViewFactory(ShelfPages pages = {});

} // namespace brevold
