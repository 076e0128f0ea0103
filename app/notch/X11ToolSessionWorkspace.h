#pragma once

#include "app/shelf/ShelfToolSession.h"

#include <memory>

namespace brevold {

class X11ActiveWindow;

// Application switching on an X11 desktop for tool sessions and keyboard sessions: the frontmost
// application is the EWMH active window and its process, activations are observed through
// `_NET_ACTIVE_WINDOW` changes, and another application is activated with the window manager's
// activation request. Without an X server every answer is empty and activation does nothing.
class X11ToolSessionWorkspace final : public ShelfToolSessionWorkspace {
public:
    explicit X11ToolSessionWorkspace(std::shared_ptr<X11ActiveWindow> activeWindow);
    ~X11ToolSessionWorkspace() override;
    // Connects to $DISPLAY when the app runs on X11; an empty workspace otherwise.
    static std::shared_ptr<X11ToolSessionWorkspace> openDefault();

    Application frontmostApplication() const override;
    std::unique_ptr<ShelfToolSessionSubscription> observeActivations(std::function<void(Application)> handler) override;
    void activateCurrentApplication() override;
    void makeKeyWindow(QWidget* view) override;

private:
    std::shared_ptr<X11ActiveWindow> m_activeWindow;
};

} // namespace brevold
