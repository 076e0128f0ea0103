#pragma once

#include <QObject>

#include <functional>

namespace brevold {

class HapticPerformer;

// The haptic test of the settings window: a click asks for one haptic 0.22 s later and then shows
// "요청됨" for 0.7 s. Clicks while waiting are ignored; a click while confirmed starts a new test.
// A reset (the test no longer available, an app window losing activation, the controls hidden)
// cancels a waiting test and hides the confirmation. Main thread only.
class ShelfHapticPreviewMachine : public QObject {
    Q_OBJECT
public:
    // Runs `action` after `milliseconds` on a monotonic clock; the returned function cancels it.
    using Scheduler = std::function<std::function<void()>(int milliseconds, std::function<void()> action)>;
    static constexpr int pendingMilliseconds = 220;
    static constexpr int confirmationMilliseconds = 700;

    // The scheduler defaults to single-shot precise timers.
    explicit ShelfHapticPreviewMachine(HapticPerformer& performer, Scheduler scheduler = {}, QObject* parent = nullptr);
    ~ShelfHapticPreviewMachine() override;

    bool previewPending() const { return m_pending; }
    bool requestSent() const { return m_requestSent; }
    bool isAvailable() const { return m_available; }

    // Whether the test may run: the master switch on and one of the two moments on. Becoming
    // unavailable resets.
    void setAvailable(bool available);
    void click();
    void reset();

signals:
    void changed();

private:
    void firePending();
    void setRequestSent(bool sent);
    void cancel(std::function<void()>& task);

    HapticPerformer& m_performer;
    Scheduler m_scheduler;
    bool m_available = false;
    bool m_pending = false;
    bool m_requestSent = false;
    std::function<void()> m_pendingTask;
    std::function<void()> m_confirmationTask;
};

} // namespace brevold
