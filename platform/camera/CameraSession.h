#pragma once

// The Qt Multimedia side of the mirror's camera: one capture of the default video input. The app
// takes it from the bundle's "camera" plugin, loaded on the camera's worker thread at the first
// start, so that launching does not map Qt Multimedia; tests and tools link it.

#include <QImage>
#include <QSize>

#include <functional>
#include <memory>
#include <optional>

namespace brevold {

// Made, used and destroyed on the camera's worker thread.
class CameraSession {
public:
    struct Callbacks {
        // The capture was cancelled: nothing is started, what was set up is released.
        std::function<bool()> cancelled;
        // On the worker thread: the camera runs (true) or failed or went away (false).
        std::function<void(bool running)> report;
        // On a multimedia thread, per frame: the size to draw it at when a frame is wanted now.
        std::function<std::optional<QSize>()> frameWanted;
        // On the same thread: the wanted frame, aspect-filled and flipped (null when unreadable).
        std::function<void(const QImage& frame)> frameReady;
    };

    virtual ~CameraSession() = default;
    // Sets up and starts a capture of the default video input; false when there is none.
    virtual bool start(Callbacks callbacks) = 0;
    // Stops and frees the current capture, if any.
    virtual void release() = 0;
};

// A session of Qt Multimedia, linked or from the plugin. Without the plugin, a session that finds
// no camera (the mirror then says the camera is unavailable).
std::unique_ptr<CameraSession> makeCameraSession();

// The plugin's entry point: a new session, owned by the caller.
inline constexpr const char* kCameraSessionEntry = "brevold_camera_session_v1";

} // namespace brevold
