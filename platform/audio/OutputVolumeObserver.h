#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>

struct pa_threaded_mainloop;
struct pa_context;

namespace brevold {

// Watches the default output of the sound server (PulseAudio or PipeWire's Pulse service) and
// reports every change of its volume or mute state while that output is the machine's own
// (built-in) one. The server is talked to on libpulse's own thread; `changed` runs on the thread
// that created the observer.
class OutputVolumeObserver : public QObject {
    Q_OBJECT
public:
    explicit OutputVolumeObserver(std::function<void()> changed, QObject* parent = nullptr);
    ~OutputVolumeObserver() override;

    // Begins connecting (never starting a server, never waiting for one); false when the attempt
    // cannot even begin. `server` empty: the default server.
    bool start(const QString& server = {});
    void stop();
    bool isConnected() const { return m_ready.load(); }
    // The server refused or went away; nothing more is reported.
    bool hasFailed() const { return m_failed.load(); }
    // The name of the sink being watched ("" when the default output is not built in).
    QString observedSink() const;

    // Whether a sink with these properties is the machine's own output: an internal form factor,
    // or any bus other than USB and Bluetooth. A display's speakers (an HDMI or DisplayPort sink
    // or port, which sits on the graphics card's own bus) are not.
    static bool isBuiltInOutput(const QString& formFactor, const QString& bus, const QString& sinkName = {},
                                const QString& activePort = {});

    // The state machine's entry points (libpulse thread).
    void serverChanged();
    void sinkChanged(unsigned index);
    void contextStateChanged();

private:
    friend struct OutputVolumeObserverAccess;
    void postChanged();

    std::function<void()> m_changed;
    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
    std::atomic<bool> m_ready{false};
    std::atomic<bool> m_failed{false};
    // Guarded by the mainloop lock.
    QString m_sinkName;
    unsigned m_sinkIndex = unsigned(-1);
    bool m_haveReading = false;
    unsigned m_volume = 0;
    bool m_muted = false;
};

} // namespace brevold
