// The app's "location" plugin: Qt Positioning behind its one entry point.

#include "platform/location/PositionSource.h"

extern "C" __attribute__((visibility("default"))) brevold::PositionSource* brevold_position_source_v1() {
    return brevold::makeSystemPositionSource().release();
}
