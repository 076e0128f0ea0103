#pragma once

#include "platform/share/KdeConnectShareService.h"

namespace brevold {

// The device chooser shown when files are sent to a nearby device: a small window titled
// "AirDrop" listing the reachable devices.
NearbyDevicePicker nearbyDevicePickerDialog();

} // namespace brevold
