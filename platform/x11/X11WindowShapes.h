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

// Cuts translucent top-level windows to the body they draw, on a connection of its own. Clicks
// outside the body always reach the windows below (the XShape input region). While no
// compositing manager runs, the window is also cut to that body (the bounding region): an X
// server without one shows a window's transparent pixels as black. It follows the
// `_NET_WM_CM_S<screen>` selection, so a compositor that starts or stops switches every shaped
// window at once. Main thread only.
class X11WindowShapes : public QObject {
    Q_OBJECT
public:
    // Connects to `display` (nullptr: $DISPLAY); nullptr without an X server or its Shape
    // extension.
    static std::unique_ptr<X11WindowShapes> open(const char* display = nullptr);
    ~X11WindowShapes() override;

    // Whether a compositing manager holds the screen's selection (as last heard).
    bool compositing() const { return m_compositing; }

    // Shapes `window`: it takes clicks only in `input` and, without a compositor, shows only
    // `visible` (device pixels, window coordinates). Empty lists: nothing is shown or taken.
    void setShape(std::uint32_t window, const std::vector<QRect>& input, const std::vector<QRect>& visible);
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
    };
    void apply(std::uint32_t window, const Shape& shape);
    void readCompositing();
    std::vector<QRect> region(std::uint32_t window, std::uint8_t kind);

    xcb_connection_t* m_connection = nullptr;
    std::uint32_t m_root = 0;
    std::uint32_t m_selection = 0;
    std::uint8_t m_xfixesEvent = 0;
    bool m_compositing = false;
    QSocketNotifier* m_notifier = nullptr;
    std::unordered_map<std::uint32_t, Shape> m_shapes;
};

} // namespace brevold
