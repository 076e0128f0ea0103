/*
 * Reaps children in the background: adopt registers a pidfd with epoll and files its lease under
 * that number; a detached thread then collects the exit status, closes the pidfd and drops the
 * lease.
 */
#include "usage/agent/ChildReaper.h"

#include <cerrno>
#include <sys/epoll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace brevold::UsageAgent {

ChildReaper& ChildReaper::shared() {
    static ChildReaper* reaper = new ChildReaper();  // lives for the whole process
    return *reaper;
}

ChildReaper::ChildReaper() : m_epoll(::epoll_create1(EPOLL_CLOEXEC)) {
    std::thread([this] { run(); }).detach();
}

void ChildReaper::adopt(int pidfd, std::shared_ptr<void> lease) {
    if (pidfd < 0)
        return;
    struct epoll_event event {};
    event.events = EPOLLIN;
    event.data.fd = pidfd;
    // Held over both steps: a child that has already ended wakes run at once, and run must find
    // its lease stored.
    std::unique_lock lock(m_mutex);
    if (m_epoll >= 0 && ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, pidfd, &event) == 0) {
        m_leases[pidfd] = std::move(lease);
    } else {
        // The wait may block for long, and neither run nor other adopters may be held up
        // meanwhile.
        lock.unlock();
        // Cannot watch it: wait here instead, so the child is still reaped.
        siginfo_t info {};
        while (::waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED) != 0 && errno == EINTR) {
        }
        ::close(pidfd);
    }
}

void ChildReaper::run() {
    struct epoll_event events[16];
    for (;;) {
        const int n = ::epoll_wait(m_epoll, events, 16, -1);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        for (int i = 0; i < n; ++i) {
            const int pidfd = events[i].data.fd;
            siginfo_t info {};
            if (::waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED | WNOHANG) == 0 && info.si_pid == 0)
                continue;  // not ended yet
            // Declared outside the locked block, so the lease's deleter runs after m_mutex is
            // released.
            std::shared_ptr<void> lease;
            {
                // Closing frees the number for reuse; erasing under the same lock keeps a newly
                // adopted child's lease from being removed instead.
                std::lock_guard lock(m_mutex);
                ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, pidfd, nullptr);
                ::close(pidfd);
                if (auto it = m_leases.find(pidfd); it != m_leases.end()) {
                    lease = std::move(it->second);
                    m_leases.erase(it);
                }
            }
        }
    }
}

} // namespace brevold::UsageAgent
