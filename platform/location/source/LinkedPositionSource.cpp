// The system's location service linked into the program (tests, tools, and the plugin itself).

#include "platform/location/PositionSource.h"

namespace brevold {

std::unique_ptr<PositionSource> makeSystemPositionSource() {
    return std::make_unique<QtPositionSource>();
}

} // namespace brevold
