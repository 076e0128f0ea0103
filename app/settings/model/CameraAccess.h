#pragma once

#include "platform/consent/ConsentStore.h"

#include <QString>

#include <filesystem>
#include <optional>

namespace brevold {

// The camera access of the app as the mirror sees it. On a plain desktop the camera is allowed
// when a video device opens, or when there is none (the mirror then reports it unavailable);
// denied when devices exist and every one refuses this user.
enum class CameraAccessStatus { notDetermined = 0, restricted = 1, denied = 2, authorized = 3 };

namespace CameraAccess {

// What the system says of the video devices.
struct Reading {
    CameraAccessStatus status = CameraAccessStatus::notDetermined;
    bool anyDevice = false;
    bool operator==(const Reading&) const = default;
};

// Reads the video devices of `deviceFolder` ("/dev"). Blocking: never on the UI thread.
Reading read(const std::filesystem::path& deviceFolder = "/dev");

// What the row reports: the system's answer where it keeps this user from the video devices,
// otherwise the app's own camera consent, which the mirror asks for before it opens a camera and
// which the connections pane's "권한" section shows too; so both rows say the same, with a camera
// or without one. Without a consent store, the system's answer. Raw, for `texts`.
int appStatus(const Reading& devices, const ConsentStore* consent);

struct Texts {
    QString value;                // looked up
    std::optional<QString> hint;  // looked up
};
// The row's value and footer hint; a raw status outside the four known ones reads "확인할 수 없음".
// Without any camera (`anyCamera` false) the mirror asks nothing, so "요청 전" has no hint.
Texts texts(int rawStatus, bool anyCamera = true);

} // namespace CameraAccess

} // namespace brevold
