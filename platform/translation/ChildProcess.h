#pragma once

#include <QByteArray>
#include <QStringList>

#include <atomic>
#include <chrono>

namespace brevold {

// Runs a program (no shell) in a process group of its own, feeds it `input` and collects its
// standard output. A cancel, a timeout or output beyond `outputLimit` kills the whole group and
// reaps the program before returning.
struct ChildProcessResult {
    enum class Status { exited, spawnFailed, cancelled, timedOut, outputTooLarge };
    Status status = Status::spawnFailed;
    int exitCode = -1;
    QByteArray output;
};

ChildProcessResult runChildProcess(const QStringList& argv, const QByteArray& input, qsizetype outputLimit,
                                   std::chrono::milliseconds timeout, const std::atomic<bool>& cancelled);

} // namespace brevold
