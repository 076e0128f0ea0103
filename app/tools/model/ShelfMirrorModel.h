#pragma once

// The camera mirror's capture rules: the state the mirror view shows, the camera-access steps,
// and when the camera may run (only while the view is presented and its surface is visible).

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

#include "platform/uuid/Uuid.h"

namespace brevold {

// The camera-access status values of a camera source; other values count as unknown.
enum class CameraAuthorization : int { notDetermined = 0, restricted = 1, denied = 2, authorized = 3 };

// Reads camera access from the video device nodes in `deviceDirectory`: denied when video nodes
// exist and none can be opened for lack of rights, authorized otherwise (with no nodes at all a
// start then fails and the mirror says the camera is unavailable).
int cameraAuthorizationStatus(const QString& deviceDirectory = QStringLiteral("/dev"));

// A camera as the mirror model drives it, on the main thread.
class ShelfMirrorSource {
public:
    virtual ~ShelfMirrorSource() = default;
    // One of CameraAuthorization's values, or any other value for an unknown status.
    virtual int authorizationStatus() const = 0;
    // Asks for camera access when it is not decided yet; `done` runs on the main thread once the
    // answer is in (at once otherwise). Callers read `authorizationStatus` again.
    virtual void requestAccess(std::function<void()> done) = 0;
    // Begins one capture. `completion` runs on the main thread: with the preview (an object that
    // carries the frames) once the camera runs, with null when the start fails or a running
    // capture breaks; it may run more than once.
    virtual void start(std::function<void(QObject* preview)> completion) = 0;
    // Ends the current capture, if any.
    virtual void stop() = 0;
};

class ShelfMirrorModel : public QObject {
    Q_OBJECT
public:
    enum class State { preview, paused, needsPermission, requesting, denied, restricted, starting, unavailable };

    // How long a start may take before the mirror gives up and says the camera is unavailable.
    static constexpr int defaultStartLimitMs = 10000;

    ShelfMirrorModel(std::unique_ptr<ShelfMirrorSource> source, std::function<void(bool)> onPermissionPrompt,
                     int startLimitMs = defaultStartLimitMs, QObject* parent = nullptr);
    ~ShelfMirrorModel() override;

    State state() const { return m_state; }
    // The running camera's frames while the state is `preview`, else null.
    QObject* preview() const { return m_state == State::preview ? m_preview.data() : nullptr; }
    bool isActive() const { return m_isPresented && m_surfaceVisible; }
    bool hasCapture() const { return m_captureID.has_value(); }

    void setPresented(bool presented);
    void setSurfaceVisible(bool visible);
    void surfaceDidDisappear();
    void requestPermission();

signals:
    void stateChanged();

private:
    void start();
    void stop();
    void endPermissionPrompt();
    void captureReported(const Uuid& capture, QObject* preview);
    void setState(State state, QObject* preview = nullptr);
    State stateFromStatus(int status, bool authorizedGoesOn) const;

    std::unique_ptr<ShelfMirrorSource> m_source;
    std::function<void(bool)> m_onPermissionPrompt;
    State m_state = State::paused;
    QPointer<QObject> m_preview;
    bool m_isPresented = false;
    bool m_surfaceVisible = false;
    bool m_requestingPermission = false;
    bool m_permissionPromptActive = false;
    std::optional<Uuid> m_captureID;
    QTimer m_startLimit;
};

} // namespace brevold
