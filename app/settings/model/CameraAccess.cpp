/*
 * Works out the camera access to report in three steps that share no state: read() queries the
 * devices, appStatus() merges that reading with the stored consent, and texts() turns the
 * resulting number into localized wording.
 */
#include "app/settings/model/CameraAccess.h"

#include "core/text/Localization.h"
#include "app/tools/model/ShelfMirrorModel.h"
#include "platform/camera/source/ShelfMirrorSource.h"

namespace brevold::CameraAccess {

Reading read(const std::filesystem::path& deviceFolder) {
    const QString folder = QString::fromStdString(deviceFolder.string());
    return {static_cast<CameraAccessStatus>(cameraAuthorizationStatus(folder)), hasCameraDevice(folder)};
}

// A denied reading returns 2 whatever the consent says. The consent's number is passed on
// unconverted, so its values must mean the same as those of CameraAccessStatus for texts() to word
// them correctly.
int appStatus(const Reading& devices, const ConsentStore* consent) {
    if (!consent || devices.status != CameraAccessStatus::authorized)
        return int(devices.status);
    return int(consent->status(ConsentKind::camera));
}

// Takes a plain int so that a number outside the enum, such as 7, reaches the default branch.
Texts texts(int rawStatus, bool anyCamera) {
    switch (rawStatus) {
    case int(CameraAccessStatus::notDetermined):
        // Without a camera the mirror has nothing to ask for, so the hint would point nowhere.
        if (!anyCamera)
            return {localized(QStringLiteral("요청 전")), std::nullopt};
        return {localized(QStringLiteral("요청 전")),
                localized(QStringLiteral("거울을 열고 ‘카메라 허용’을 누르면 접근을 요청합니다."))};
    case int(CameraAccessStatus::restricted):
        return {localized(QStringLiteral("제한됨")), std::nullopt};
    case int(CameraAccessStatus::denied):
        return {localized(QStringLiteral("허용되지 않음")),
                localized(QStringLiteral("Brevold 설정 › 연결 › 권한 › 카메라에서 접근을 허용할 수 있습니다."))};
    case int(CameraAccessStatus::authorized):
        return {localized(QStringLiteral("허용됨")), std::nullopt};
    default:
        return {localized(QStringLiteral("확인할 수 없음")), std::nullopt};
    }
}

} // namespace brevold::CameraAccess
