// The mirror's capture in the app: from the bundle's "camera" plugin, loaded on the camera's
// worker thread at the first start.

#include "platform/camera/CameraSession.h"
#include "platform/plugins/PluginLibrary.h"

namespace brevold {

namespace {

// Without the plugin there is no camera to open.
class MissingCameraSession final : public CameraSession {
public:
    bool start(Callbacks) override { return false; }
    void release() override {}
};

} // namespace

std::unique_ptr<CameraSession> makeCameraSession() {
    using Entry = CameraSession* (*)();
    static const auto entry = reinterpret_cast<Entry>(PluginLibrary::symbol("camera", kCameraSessionEntry));
    if (entry)
        if (CameraSession* session = entry())
            return std::unique_ptr<CameraSession>(session);
    return std::make_unique<MissingCameraSession>();
}

} // namespace brevold
