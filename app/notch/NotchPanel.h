#pragma once

#include "app/shelf/ShelfKeyboardSurface.h"

#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <functional>

namespace brevold {

// A borderless, transparent, always-on-top panel at the notch that never activates the app by
// itself, takes no window-manager decoration and stays on every workspace (override-redirect on
// X11). The shelf panel may take the keyboard; the drop panel never does.
class NotchPanel : public QWidget, public ShelfKeyboardSurface {
    Q_OBJECT
public:
    // `level` orders the two panels (3: the shelf, 101: the drop panel above it).
    NotchPanel(QWidget* contentView, int level, bool acceptsKeyboard, std::function<bool()> onBacktab,
               std::function<bool()> onEscape);
    ~NotchPanel() override;

    int level() const { return m_level; }
    bool acceptsKeyboard() const override { return m_acceptsKeyboard; }
    QWidget* contentView() const { return m_content; }

    // Ctrl+, anywhere in the panel (the shelf, a tool open in it, or the panel itself while no
    // control holds the keyboard) calls this; true when it was taken. A text field never keeps the
    // key from it.
    void setOnSettings(std::function<bool()> onSettings);

    bool keyboardFocusVisible() const override { return m_keyboardFocusVisible; }
    // A change redraws the focused control so its focus ring follows.
    void setKeyboardFocusVisible(bool visible) override;

    // The frame in global points with y up; `primaryHeight` is the primary screen's height.
    void setFrame(const QRectF& frame, double primaryHeight);
    QRectF frame() const { return m_frame; }

    // Shows the panel above other windows without activating anything.
    void orderFront();
    void orderOut();
    // A panel that stays mapped while it is closed (its owner hides the window by its shape):
    // ordering it out only hides its content and stops its drawing, and ordering it in shows them
    // again, so that opening asks the window system for nothing. A panel that holds the keyboard
    // is still hidden whole, so that the keyboard goes back as it always does.
    void setStaysMapped(bool stays) { m_staysMapped = stays; }
    bool staysMapped() const { return m_staysMapped; }
    // Maps a panel that stays mapped, its content hidden, ahead of its first ordering in.
    void prepareMapped();
    // Whether the user sees the panel: its window is shown and so is its content.
    bool isShown() const;
    void setIgnoresMouseEvents(bool ignores);

protected:
    bool event(QEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* m_content;
    int m_level;
    bool m_acceptsKeyboard;
    std::function<bool()> m_onBacktab;
    std::function<bool()> m_onEscape;
    std::function<bool()> m_onSettings;
    void settleBackingStore();
    void prepareBackingStore();

    bool m_keyboardFocusVisible = false;
    bool m_staysMapped = false;
    QRectF m_frame;
};

// The content of the shelf panel: the shelf view and (later) the inline detail view, laid out to
// fill it. Clicks on the root itself, and on the shelf while it is not accepting clicks, go
// nowhere.
class NotchShelfPanelRoot : public QWidget {
    Q_OBJECT
public:
    explicit NotchShelfPanelRoot(QWidget* parent = nullptr);

    bool acceptsShelfClicks() const { return m_acceptsShelfClicks; }
    void setAcceptsShelfClicks(bool accepts);
    QWidget* activeDetailSurface() const { return m_activeDetailSurface; }
    void setActiveDetailSurface(QWidget* surface) { m_activeDetailSurface = surface; }

    // Sets the frame and lays the children out at once (also while hidden).
    void setGeometryNow(const QRect& rect);
    void layoutChildren();

    // The widget a click at `point` (root coordinates) reaches; nullptr when nothing takes it.
    QWidget* hitTest(QPoint point) const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    bool m_acceptsShelfClicks = true;
    QPointer<QWidget> m_activeDetailSurface;
};

} // namespace brevold
