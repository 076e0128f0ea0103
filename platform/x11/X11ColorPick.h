#pragma once

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QSocketNotifier;
struct xcb_connection_t;

namespace brevold {

// Picking one pixel of the screen on an X server, without help from the desktop: the pointer and
// the keyboard are grabbed on the root window under a crosshair cursor; a click of the first
// button picks the root window's pixel under the pointer, Escape or another button cancels.
// Main thread only, on a connection of its own.
class X11ColorPick : public QObject {
    Q_OBJECT
public:
    enum class Outcome { picked, cancelled, unavailable };
    // 8-bit channels of a pixel as the screen shows it.
    struct Rgb {
        int red = 0;
        int green = 0;
        int blue = 0;
        bool operator==(const Rgb&) const = default;
    };

    // Connects to `display` (nullptr: $DISPLAY); nullptr without an X server.
    static std::unique_ptr<X11ColorPick> open(const char* display = nullptr);
    ~X11ColorPick() override;

    // Takes the grabs and waits for the pick; `done` runs once, from the event loop, with the
    // outcome and, when picked, the colour. The grabs are given back before `done` runs. When
    // another client holds the pointer or the keyboard for longer than a moment, the outcome is
    // `unavailable`. One pick per object.
    void start(std::function<void(Outcome, std::optional<Rgb>)> done);
    // The grabs are held: the pick waits for the user.
    bool isGrabbing() const { return m_grabbing; }

signals:
    // The grabs were taken and the crosshair shows.
    void grabbed();

private:
    X11ColorPick() = default;
    void tryGrab();
    void drain();
    void finish(Outcome outcome, std::optional<Rgb> color = std::nullopt);
    std::optional<Rgb> pixelAt(int x, int y);
    void release();

    xcb_connection_t* m_connection = nullptr;
    std::uint32_t m_root = 0;
    std::uint32_t m_rootVisual = 0;
    std::uint32_t m_cursor = 0;
    std::uint32_t m_escapeKeycodes[4] = {};
    QSocketNotifier* m_notifier = nullptr;
    std::function<void(Outcome, std::optional<Rgb>)> m_done;
    int m_attempts = 0;
    bool m_grabbing = false;
    bool m_finished = false;
};

} // namespace brevold
