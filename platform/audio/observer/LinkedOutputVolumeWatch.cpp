// The volume watch linked into the program (tests, tools, and the plugin itself).

#include "platform/audio/OutputVolumeObserver.h"
#include "platform/audio/OutputVolumeWatch.h"

namespace brevold {

std::unique_ptr<QObject> startOutputVolumeWatch(std::function<void()> changed) {
    auto observer = std::make_unique<OutputVolumeObserver>(std::move(changed));
    if (!observer->start())
        return nullptr;
    return observer;
}

} // namespace brevold
