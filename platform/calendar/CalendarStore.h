#pragma once

#include "platform/calendar/CalendarReader.h"

#include <QFileSystemWatcher>
#include <QObject>
#include <QThreadPool>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>

namespace brevold {

// The app's calendar store: a calendar reader made and used on one worker thread (so that loading
// the reader's plugin never holds up the UI thread), with every answer
// delivered on the main thread, and a watch (inotify) on the roots and collection folders that
// reports outside changes, merged over a short pause.
class CalendarStore : public QObject {
    Q_OBJECT
public:
    // The store looks at its roots at once, or, with `lookNow` false, at its first probe() or read
    // (the app's launch does so after its first frame: the look loads the reader's plugin).
    explicit CalendarStore(std::vector<std::filesystem::path> roots, QObject* parent = nullptr, bool lookNow = true);
    ~CalendarStore() override;

    template <typename T>
    using Completion = std::function<void(CalendarResult<T>)>;

    void events(std::int64_t fromMs, std::int64_t toMs, const QString& readingZone,
                Completion<std::vector<CalendarOccurrence>> completion);
    void incompleteTodos(const QString& readingZone, Completion<std::vector<CalendarTodo>> completion);
    void completeTodo(const QString& id, std::uint64_t revision, std::int64_t nowMs,
                      std::function<void(std::optional<CalendarFailure>)> completion);

    // Whether some root could be read when the store last looked (true until it has looked).
    bool anyRootReadable() const { return m_readable; }
    // Looks at the roots again (readability and folders to watch).
    void probe();

    // How long changes are merged before `storeChanged`.
    void setChangeDelay(int milliseconds) { m_debounce.setInterval(milliseconds); }

signals:
    // Something changed in the calendar folders.
    void storeChanged();
    void readabilityChanged(bool readable);

private:
    void run(std::function<std::function<void()>(CalendarReading&)> job);
    void updateWatch(const std::vector<std::filesystem::path>& folders, bool readable);

    std::vector<std::filesystem::path> m_roots;
    std::unique_ptr<CalendarReading> m_reader; // made and used on the worker only
    // Set when the store goes: the read in progress ends early rather than hold up the quit.
    std::shared_ptr<std::atomic<bool>> m_cancelled = std::make_shared<std::atomic<bool>>(false);
    QThreadPool m_worker;
    QFileSystemWatcher m_watcher;
    QTimer m_debounce;
    bool m_readable = true;
};

} // namespace brevold
