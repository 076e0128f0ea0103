#include "platform/haptics/HapticPerformer.h"

namespace brevold {

namespace {
// There is no haptic output device to drive; the request is accepted and dropped.
class SystemHapticPerformer final : public HapticPerformer {
public:
    void perform(HapticPattern, HapticPerformanceTime) override {}
};
} // namespace

HapticPerformer& HapticPerformer::defaultPerformer() {
    static SystemHapticPerformer performer;
    return performer;
}

void RecordingHapticPerformer::perform(HapticPattern pattern, HapticPerformanceTime time) {
    std::lock_guard lock(m_mutex);
    m_requests.push_back({pattern, time});
}

std::vector<RecordingHapticPerformer::Request> RecordingHapticPerformer::requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

void RecordingHapticPerformer::clear() {
    std::lock_guard lock(m_mutex);
    m_requests.clear();
}

} // namespace brevold
