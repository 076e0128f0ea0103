#pragma once

#include "app/notch/NotchDragTracker.h"
#include "app/notch/NotchFileDropView.h"
#include "app/notch/NotchPanel.h"

#include <QPointer>

#include <functional>
#include <memory>

namespace brevold {

class X11DragWatch;

// The drop panel (level 101, never key) with its drop view, as drag tracking drives it. The
// widgets are made on first use: a press that carries no files never builds them.
class NotchFileDropPanel final : public NotchFileDropSurface {
public:
    // `primaryHeight` converts the y-up points of the notch to the desktop's y-down pixels.
    NotchFileDropPanel(NotchFileDropView::DropHandler onDrop, std::function<void()> onDragFinished,
                   NotchFileDropView::CommitCheck canCommitAt, std::function<double()> primaryHeight);
    ~NotchFileDropPanel() override;

    // The widgets, made now when they do not exist yet.
    NotchPanel* panel();
    NotchFileDropView* view();
    bool isCreated() const { return m_panel != nullptr; }
    // Applied to the view now and whenever it is made.
    void setModifierSource(std::function<bool()> optionHeld, std::function<bool()> leftButtonDown);
    void setDisplayOptionsSource(std::function<ShelfDisplayOptions()> source);
    void applyTheme(std::optional<bool> prefersDark, bool rivozeBlack);
    // Cuts the panel (the platform's window shape): it takes clicks and drags only in the drop
    // view's hit area and its guide, so elsewhere they reach the windows below; without a
    // compositing manager only the guide and the band over the notch show (the capsule's
    // near-transparent fill would be black there).
    void setShapeHandler(std::function<void(QWidget*, const QPainterPath& input, const QPainterPath& visible)> handler) {
        m_setShape = std::move(handler);
    }
    void applyAppearance();
    // Where the view looks at dropped files; applied now and whenever the view is made.
    void setDroppedFileInspector(DroppedFileInspector fileInspector);

    bool isVisible() const override;
    QRectF frame() const override;
    void setFrame(const QRectF& frame) override;
    void orderFront() override;
    void orderOut() override;
    bool ignoresMouseEvents() const override { return m_ignoresMouse; }
    void setIgnoresMouseEvents(bool ignores) override;
    QWidget* window() override { return m_panel; }
    void setTopGuideWidth(double width) override;
    void setOverCameraHousing(bool housing) override;
    void setShowsStore(bool showsStore) override;
    void summarize(const NotchDragBoard& board) override { view()->summarize(board); }
    void updateOcclusions(const std::vector<QRectF>& screenRects) override;
    void setHitAreasActive(bool active) override;
    void setGuideVisible(bool visible, bool animated) override;
    bool guideVisible() const override { return m_view && m_view->guideVisible(); }
    void clearHighlight() override;
    bool dragOver() const override { return m_view && m_view->isDragOver(); }

private:
    void applyShape();

    std::function<void(QWidget*, const QPainterPath&, const QPainterPath&)> m_setShape;
    NotchFileDropView::DropHandler m_onDrop;
    std::function<void()> m_onDragFinished;
    NotchFileDropView::CommitCheck m_canCommitAt;
    std::function<bool()> m_optionHeld;
    std::function<bool()> m_leftButtonDown;
    std::function<ShelfDisplayOptions()> m_displayOptions;
    std::optional<DroppedFileInspector> m_fileInspector;
    std::optional<bool> m_prefersDark = true;
    bool m_rivozeBlack = false;
    bool m_overCameraHousing = false;
    QPointer<NotchPanel> m_panel;
    NotchFileDropView* m_view = nullptr;
    std::function<double()> m_primaryHeight;
    bool m_ignoresMouse = false;
};

// The X11 drag selection as the drag board: the change count and file list of the drag that
// `X11DragWatch` follows. Without an X server the count never changes and no drag offers files.
class X11NotchDragBoard final : public NotchDragBoard {
public:
    explicit X11NotchDragBoard(std::unique_ptr<X11DragWatch> watch);
    ~X11NotchDragBoard() override;
    static std::unique_ptr<X11NotchDragBoard> openDefault();

    int changeCount() const override;
    int changeCountBefore(std::uint32_t serverTime) const override;
    bool offersFileURLs() const override;
    int fileItemCount() const override;
    X11DragWatch* watch() const { return m_watch.get(); }

private:
    std::unique_ptr<X11DragWatch> m_watch;
};

} // namespace brevold
