#include "app/settings/model/CameraAccess.h"

#include "app/core/text/Localization.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace brevold::CameraAccess {

CameraAccessStatus read(const std::filesystem::path& deviceFolder) {
    std::error_code error;
    bool anyDevice = false;
    bool anyRefused = false;
    for (const auto& entry : std::filesystem::directory_iterator(deviceFolder, error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("video", 0) != 0)
            continue;
        anyDevice = true;
        const int fd = ::open(entry.path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
            return CameraAccessStatus::authorized;
        }
        if (errno == EACCES || errno == EPERM)
            anyRefused = true;
        else
            return CameraAccessStatus::authorized; // busy or gone: access itself is allowed
    }
    return anyDevice && anyRefused ? CameraAccessStatus::denied : CameraAccessStatus::authorized;
}

Texts texts(int rawStatus) {
    switch (rawStatus) {
    case int(CameraAccessStatus::notDetermined):
        return {localized(QStringLiteral("요청 전")),
                localized(QStringLiteral("거울을 열고 ‘카메라 허용’을 누르면 접근을 요청합니다."))};
    case int(CameraAccessStatus::restricted):
        return {localized(QStringLiteral("제한됨")), std::nullopt};
    case int(CameraAccessStatus::denied):
        return {localized(QStringLiteral("허용되지 않음")),
                localized(QStringLiteral("시스템 설정 › 개인정보 보호 및 보안 › 카메라에서 접근을 허용할 수 있습니다."))};
    case int(CameraAccessStatus::authorized):
        return {localized(QStringLiteral("허용됨")), std::nullopt};
    default:
        return {localized(QStringLiteral("확인할 수 없음")), std::nullopt};
    }
}

} // namespace brevold::CameraAccess
