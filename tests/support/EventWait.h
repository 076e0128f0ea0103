#pragma once

// Waiting for a state in Qt tests: runs the calling thread's events until the predicate holds.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <chrono>

namespace brevold::test {

// How many times longer every ceiling is in this build: a sanitizer build runs several times
// slower (set by cmake/Brevold.cmake, which scales the CTest time limits alike).
#ifndef BREVOLD_TEST_TIME_SCALE
#define BREVOLD_TEST_TIME_SCALE 1
#endif
constexpr int kTestTimeScale = BREVOLD_TEST_TIME_SCALE;

// How long a wait for a state may take before the test fails. Long, since a shared machine under
// load can be slow, and the wait ends as soon as the state holds: a passing test never sits it out.
constexpr int kStateWaitMs = 30000 * kTestTimeScale;

template <typename Predicate>
bool waitUntil(Predicate predicate, std::chrono::milliseconds timeout = std::chrono::milliseconds(kStateWaitMs)) {
    QElapsedTimer timer;
    timer.start();
    while (!predicate()) {
        if (timer.elapsed() > timeout.count()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::usleep(200);
    }
    return true;
}

// Polls `condition` every 50 ms until it holds or `ms` passed, without running events (for tests
// that watch another process or the file system).
template <typename Condition>
bool pollUntil(Condition condition, int ms = kStateWaitMs) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > ms)
            return false;
        QThread::msleep(50);
    }
    return true;
}

} // namespace brevold::test
