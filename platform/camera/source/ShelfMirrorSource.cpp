/*
 * Finds out camera access by trying to open the video device nodes, then combines that answer with
 * the user's own consent.
 */
#include "platform/camera/source/ShelfMirrorSource.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace brevold {

int cameraAuthorizationStatus(const QString& deviceDirectory) {
    // Device nodes are not regular files; without QDir::System they would not be listed.
    const QStringList nodes = QDir(deviceDirectory).entryList({QStringLiteral("video*")}, QDir::System | QDir::Files);
    if (nodes.isEmpty())
        return static_cast<int>(CameraAuthorization::authorized);
    bool refused = false;
    for (const QString& node : nodes) {
        const QByteArray path = QFile::encodeName(deviceDirectory + QLatin1Char('/') + node);
        const int fd = ::open(path.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
            return static_cast<int>(CameraAuthorization::authorized);
        }
        // One node that fails for another reason settles the answer: EACCES on video0 and EBUSY on
        // video1 give authorized.
        if (errno == EACCES || errno == EPERM)
            refused = true;
        else
            return static_cast<int>(CameraAuthorization::authorized); // busy or gone: not a matter of rights
    }
    return static_cast<int>(refused ? CameraAuthorization::denied : CameraAuthorization::authorized);
}

bool hasCameraDevice(const QString& deviceDirectory) {
    return !QDir(deviceDirectory).entryList({QStringLiteral("video*")}, QDir::System | QDir::Files).isEmpty();
}

int cameraAccessStatus(int deviceStatus, bool anyDevice, std::optional<int> consentStatus) {
    // Consent can narrow the device's answer but not widen it: device 3 with consent 2 gives 2,
    // device 2 with consent 3 stays 2.
    if (!consentStatus || !anyDevice || deviceStatus != static_cast<int>(CameraAuthorization::authorized))
        return deviceStatus;
    return *consentStatus;
}

} // namespace brevold
