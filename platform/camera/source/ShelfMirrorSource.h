#pragma once

// What the camera mirror needs of a camera: its access status and one capture at a time. The
// camera layer implements it; the mirror's model drives it without knowing the camera library.

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace brevold {

// The camera-access status values of a camera source; other values count as unknown.
enum class CameraAuthorization : int { notDetermined = 0, restricted = 1, denied = 2, authorized = 3 };

// Reads camera access from the video device nodes in `deviceDirectory`: denied when video nodes
// exist and none can be opened for lack of rights, authorized otherwise (with no nodes at all a
// start then fails and the mirror says the camera is unavailable).
int cameraAuthorizationStatus(const QString& deviceDirectory = QStringLiteral("/dev"));
// Whether `deviceDirectory` holds any video device node.
bool hasCameraDevice(const QString& deviceDirectory = QStringLiteral("/dev"));
// The camera access the app reports, the mirror and the settings alike: the system's answer
// (`deviceStatus`, as cameraAuthorizationStatus gives it) where it keeps this user from the video
// devices, or where there is no device at all (nothing is asked then, and a start says the camera
// is unavailable); otherwise the user's own answer to the app (`consentStatus`), when it keeps one.
int cameraAccessStatus(int deviceStatus, bool anyDevice, std::optional<int> consentStatus);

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

} // namespace brevold
