#pragma once

#include <csignal>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

// pidfd calls through the system-call interface (the C library's header of this release lacks
// C++ linkage for them).
namespace brevold::pidfd {

inline int open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0U)); }

// Whether the process behind the pidfd still runs (signal 0 delivers nothing).
inline bool isAlive(int pidfd) { return ::syscall(SYS_pidfd_send_signal, pidfd, 0, nullptr, 0U) == 0; }

inline int sendSignal(int pidfd, int signal) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0U));
}

} // namespace brevold::pidfd
