// The mirror's capture through Qt Multimedia (linked into tests and tools, and into the plugin).

#include "platform/camera/CameraSession.h"
#include "platform/camera/ShelfMirrorFrameImage.h"
#include "platform/camera/session/CapturePlugins.h"

#include <QCamera>
#include <QCameraDevice>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QVideoFrame>
#include <QVideoSink>

namespace brevold {

namespace {

// Holds at most one capture. start() builds the Qt objects under one context object and wires
// their signals to the callbacks; release() takes them down again and may be called at any time,
// also with nothing running.
class QtCameraSession final : public CameraSession {
public:
    ~QtCameraSession() override { release(); }

    bool start(Callbacks callbacks) override {
        // Before Qt Multimedia starts GStreamer's device lookup, which knows only these plugins.
        loadCapturePlugins();
        const QCameraDevice device = QMediaDevices::defaultVideoInput();
        if (device.isNull())
            return false;
        // Ends an earlier capture first. Because the device check comes before this, a start that
        // finds no camera returns false and leaves a running capture as it was.
        release();
        m_context = new QObject;
        m_devices = new QMediaDevices(m_context);
        m_camera = new QCamera(device, m_context);
        m_session = new QMediaCaptureSession(m_context);
        m_sink = new QVideoSink(m_context);
        m_session->setCamera(m_camera);
        m_session->setVideoSink(m_sink);
        const QByteArray deviceId = device.id();
        const auto report = callbacks.report;
        QObject::connect(m_camera, &QCamera::errorOccurred, m_context, [report](QCamera::Error error) {
            if (error != QCamera::NoError)
                report(false);
        });
        // The signal tells that the list changed, not which device did, so the list is searched
        // for this capture's id; plugging in a second camera reports nothing.
        QObject::connect(m_devices, &QMediaDevices::videoInputsChanged, m_context, [report, deviceId] {
            for (const QCameraDevice& input : QMediaDevices::videoInputs())
                if (input.id() == deviceId)
                    return;
            report(false);
        });
        QObject::connect(m_camera, &QCamera::activeChanged, m_context, [report](bool active) { report(active); });
        // Frames arrive on a multimedia thread and are turned into images there.
        QObject::connect(m_sink, &QVideoSink::videoFrameChanged, m_sink,
                         [wanted = callbacks.frameWanted, ready = callbacks.frameReady](const QVideoFrame& frame) {
            // Asked before the conversion, so a frame nobody wants costs no image work.
            if (const std::optional<QSize> size = wanted())
                ready(mirrorFrameImage(frame, *size));
        }, Qt::DirectConnection);
        // Cancellation is checked on both sides of the camera's start, since it may come in while
        // that call runs. A cancelled start returns true: it is no failure, and nothing is
        // reported for it here.
        if (callbacks.cancelled()) {
            release();
            return true;
        }
        m_camera->start();
        if (callbacks.cancelled()) {
            release();
            return true;
        }
        if (!m_camera->isAvailable())
            report(false);
        return true;
    }

    void release() override {
        // Disconnected before the stop, so that the camera going inactive is not reported as a
        // broken capture.
        if (m_camera) {
            m_camera->disconnect(m_context);
            m_camera->stop();
        }
        // The session goes before the camera and sink it refers to, and the context last because
        // it is their parent. A deleted child leaves its parent's list, so nothing is deleted
        // twice; the null pointers make a second release harmless.
        delete m_session;
        delete m_camera;
        delete m_sink;
        delete m_devices;
        delete m_context;
        m_session = nullptr;
        m_camera = nullptr;
        m_sink = nullptr;
        m_devices = nullptr;
        m_context = nullptr;
    }

private:
    QObject* m_context = nullptr; // owns the objects below and their connections
    QMediaDevices* m_devices = nullptr;
    QCamera* m_camera = nullptr;
    QMediaCaptureSession* m_session = nullptr;
    QVideoSink* m_sink = nullptr;
};

} // namespace

std::unique_ptr<CameraSession> makeCameraSession() {
    return std::make_unique<QtCameraSession>();
}

} // namespace brevold
