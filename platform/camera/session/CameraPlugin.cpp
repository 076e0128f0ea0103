// The app's "camera" plugin: Qt Multimedia behind its one entry point.

#include "platform/camera/CameraSession.h"

extern "C" __attribute__((visibility("default"))) brevold::CameraSession* brevold_camera_session_v1() {
    return brevold::makeCameraSession().release();
}
