#pragma once

#include <map>
#include <memory>
#include <mutex>

namespace brevold::UsageAgent {

// Reaps tool processes that a run gave up on (time limit, cancellation): the run hands over
// the child's pidfd, and one background thread waits on all of them (epoll, no polling) and
// collects each exit status, so no abandoned tool is left as a zombie.
class ChildReaper {
public:
    static ChildReaper& shared();
    // Takes ownership of `pidfd`; `lease` is released once the child has been reaped.
    void adopt(int pidfd, std::shared_ptr<void> lease = {});

private:
    ChildReaper();
    void run();
    int m_epoll = -1;
    std::mutex m_mutex;
    std::map<int, std::shared_ptr<void>> m_leases;
};

} // namespace brevold::UsageAgent
