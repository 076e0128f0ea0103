#pragma once

namespace brevold::UsageAgent {

// Reaps tool processes that a run gave up on (time limit, cancellation): the run hands over
// the child's pidfd, and one background thread waits on all of them (epoll, no polling) and
// collects each exit status, so no abandoned tool is left as a zombie.
class ChildReaper {
public:
    static ChildReaper& shared();
    // Takes ownership of `pidfd`.
    void adopt(int pidfd);

private:
    ChildReaper();
    void run();
    int m_epoll = -1;
};

} // namespace brevold::UsageAgent
