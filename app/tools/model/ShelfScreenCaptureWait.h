#pragma once

// The screen-capture launcher's rules: which capture tool to start, and the wait until its
// capture window has come and gone.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace brevold {

class Clock;

// One capture tool of the desktops we know, with the class of its capture window.
struct ScreenCaptureTool {
    QString program;
    QStringList arguments;
    QString windowClass;
    QString desktop; // the XDG_CURRENT_DESKTOP name it belongs to

    // The known tools, those of `currentDesktop` (XDG_CURRENT_DESKTOP, ":"-separated) first.
    static std::vector<ScreenCaptureTool> candidates(const QString& currentDesktop);
};

// A mapped top-level window as the wait sees it.
struct CaptureWindow {
    std::optional<std::int64_t> pid;
    QString instanceName; // WM_CLASS instance
    QString className;    // WM_CLASS class
};

// Waits, on the main thread and without blocking it, for the capture window to appear (up to 2 s,
// looking every 0.08 s) and then to go away (looking every 0.16 s). A window matches by the
// tool's window class (either WM_CLASS part, case-insensitive) or by the tool's process.
class ShelfScreenCaptureWait : public QObject {
    Q_OBJECT
public:
    using WindowList = std::function<std::optional<std::vector<CaptureWindow>>()>;

    static constexpr double appearanceTimeout = 2.0;
    static constexpr double appearanceInterval = 0.08;
    static constexpr double disappearanceInterval = 0.16;

    ShelfScreenCaptureWait(WindowList windows, const Clock& clock, QString windowClass, std::int64_t pid,
                           QObject* parent = nullptr);

    void start();
    // The tool ended before its window showed: with a failure status the wait fails at once.
    void toolExited(bool succeeded);
    // Ends the wait at once (cancelled), as a success.
    void cancel();

    bool sawWindow() const { return m_sawWindow; }
    bool isRunning() const { return m_running; }

signals:
    // The wait is over; `failed` when the tool failed before any window showed.
    void finished(bool failed);

private:
    bool matches(const std::vector<CaptureWindow>& windows) const;
    void look();
    void end(bool failed);

    WindowList m_windows;
    const Clock& m_clock;
    QString m_windowClass;
    std::int64_t m_pid;
    QTimer m_timer;
    double m_deadline = 0;
    bool m_appearing = true;
    bool m_sawWindow = false;
    bool m_running = false;
};

} // namespace brevold
