#pragma once

// Counts finished atomic writes of one file: each is a rename onto its name in its folder.

#include <QFile>
#include <QString>

#include <sys/inotify.h>
#include <unistd.h>

namespace brevold::test {

class FileWriteCounter {
public:
    FileWriteCounter(const QString& folder, QString name) : m_name(std::move(name)) {
        m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_fd >= 0)
            inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), IN_MOVED_TO);
    }
    ~FileWriteCounter() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileWriteCounter(const FileWriteCounter&) = delete;
    FileWriteCounter& operator=(const FileWriteCounter&) = delete;

    bool isWatching() const { return m_fd >= 0; }

    // The writes seen since the counter was made.
    int count() {
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = ::read(m_fd, buffer, sizeof buffer)) > 0;)
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0 && QString::fromLocal8Bit(event->name) == m_name)
                    ++m_count;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        return m_count;
    }

private:
    QString m_name;
    int m_fd = -1;
    int m_count = 0;
};

} // namespace brevold::test
