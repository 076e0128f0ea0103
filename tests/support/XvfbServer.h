#pragma once

#include <QString>

#include <sys/types.h>

namespace brevold::test {

// A private X server for one test: Xvfb picks a free display itself (-displayfd), so parallel
// tests never collide. Stopped on destruction.
class XvfbServer {
public:
    XvfbServer() = default;
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // Starts Xvfb with one screen of the given size; false (with `error()`) when it cannot.
    bool start(int width = 1280, int height = 800, int timeoutMs = 90000);
    void stop();

    bool isRunning() const { return m_pid > 0; }
    // ":N"
    QString display() const { return m_display; }
    QString error() const { return m_error; }

private:
    pid_t m_pid = -1;
    QString m_display;
    QString m_error;
};

} // namespace brevold::test
