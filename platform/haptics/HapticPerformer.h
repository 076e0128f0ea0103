#pragma once

#include <mutex>
#include <vector>

namespace brevold {

// Feedback patterns, numbered as the trackpad feedback patterns they stand for.
enum class HapticPattern { generic = 0, alignment = 1, levelChange = 2 };
enum class HapticPerformanceTime { defaultTime = 0, now = 1, drawCompleted = 2 };

// Plays trackpad feedback. Linux desktops have no such output, so the system performer drops the
// request (and logs nothing); the recording performer keeps every request for tests.
class HapticPerformer {
public:
    virtual ~HapticPerformer() = default;
    virtual void perform(HapticPattern pattern, HapticPerformanceTime time) = 0;

    // The system's performer (process-wide, stateless).
    static HapticPerformer& defaultPerformer();
};

class RecordingHapticPerformer final : public HapticPerformer {
public:
    struct Request {
        HapticPattern pattern;
        HapticPerformanceTime time;
        bool operator==(const Request&) const = default;
    };

    void perform(HapticPattern pattern, HapticPerformanceTime time) override;
    std::vector<Request> requests() const;
    void clear();

private:
    mutable std::mutex m_mutex;
    std::vector<Request> m_requests;
};

} // namespace brevold
