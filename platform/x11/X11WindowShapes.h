#pragma once

#include <QObject>
#include <QRect>

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

class QSocketNotifier;
struct xcb_connection_t;

namespace brevold {

// Cuts translucent top-level windows to the body they draw, watching the server on a connection
// of its own. Clicks outside the body always reach the windows below (the XShape input region).
// While no compositing manager runs, the window is also cut to that body (the bounding region): an
// X server without one shows a window's transparent pixels as black. It follows the
// `_NET_WM_CM_S<screen>` selection, so a compositor that starts or stops switches every shaped
// window at once. Main thread only.
class X11WindowShapes : public QObject {
    Q_OBJECT
public:
    // Connects to `display` (nullptr: $DISPLAY); nullptr without an X server or its Shape
    // extension. The shapes are sent on `drawing` when given: the connection the windows draw
    // through, so that the server takes a shape and the frames drawn around it in the order they
    // were sent.
    static std::unique_ptr<X11WindowShapes> open(const char* display = nullptr,
                                                 xcb_connection_t* drawing = nullptr);
    ~X11WindowShapes() override;

    // Whether a compositing manager holds the screen's selection (as last heard).
    bool compositing() const { return m_compositing; }

    // Shapes `window`: it takes clicks only in `input` and, without a compositor, shows only
    // `visible` (device pixels, window coordinates). Empty lists: nothing is shown or taken.
    // Only the part of `visible` that the window's last frame covers shows until the window draws
    // a frame for it (frameStarting()): a body that shrinks is cut at once, one that grows shows
    // more only with the frame that draws it, so neither shows the window's transparent pixels.
    void setShape(std::uint32_t window, const std::vector<QRect>& input, const std::vector<QRect>& visible);
    // `window` is about to draw and send a frame of its shape as it is now: all of the shape shows
    // from that frame on. On the drawing connection the shape is not sent alone but with the
    // frame, right before it: the server takes both before it shows the window again. (A window
    // keeps no pixels outside its shape: the frame must come after the shape that lets it in.)
    void frameStarting(std::uint32_t window);
    // A hidden window shows nothing and takes no clicks, with or without a compositor, whatever
    // its shape (which it keeps for later). Shown again, it takes clicks in its shape at once and
    // shows with its next frame (frameStarting()): the pixels left from before never show.
    void setHidden(std::uint32_t window, bool hidden);
    // Forgets `window` and gives it back its whole rectangle.
    void clearShape(std::uint32_t window);

    // The regions as the server reports them (tests).
    std::vector<QRect> inputRegion(std::uint32_t window);
    std::vector<QRect> boundingRegion(std::uint32_t window);

    // Reads queued events now (tests; the socket notifier does it otherwise).
    void drain();

signals:
    void compositingChanged(bool compositing);

private:
    X11WindowShapes() = default;
    struct Shape {
        std::vector<QRect> input;
        std::vector<QRect> visible;
        std::vector<QRect> drawn; // the shape of the window's last frame
        bool hidden = false;
        bool framed = true; // a frame was drawn since the window was last shown
    };
    void apply(std::uint32_t window, const Shape& shape);
    void readCompositing();
    std::vector<QRect> region(std::uint32_t window, std::uint8_t kind);

    xcb_connection_t* m_connection = nullptr;
    xcb_connection_t* m_requests = nullptr; // where shapes are sent: m_connection or the drawing one
    std::uint32_t m_root = 0;
    std::uint32_t m_selection = 0;
    std::uint8_t m_xfixesEvent = 0;
    bool m_compositing = false;
    QSocketNotifier* m_notifier = nullptr;
    std::unordered_map<std::uint32_t, Shape> m_shapes;
};

} // namespace brevold
