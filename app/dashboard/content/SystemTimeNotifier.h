#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QFileSystemWatcher;
class QSocketNotifier;

namespace brevold {

// Tells the time tiles that the wall clock was set, the time zone changed or a new local day
// began. Signals arrive on the thread the notifier lives on (the main thread).
class SystemTimeNotifier : public QObject {
    Q_OBJECT
public:
    enum class Change { clock, timeZone, day };
    Q_ENUM(Change)

    using QObject::QObject;

    // The process's notifier (created on first use on the main thread).
    static SystemTimeNotifier& shared();

signals:
    void changed(brevold::SystemTimeNotifier::Change change);
};

// Linux: one CLOCK_REALTIME timerfd armed for the next local midnight with
// TFD_TIMER_CANCEL_ON_SET (expiry = a new day, ECANCELED = the clock was set), and a watch on the
// local zone file and its folder (the file is usually a symlink that is replaced, not written).
class LinuxSystemTimeNotifier final : public SystemTimeNotifier {
    Q_OBJECT
public:
    // `nextFire` gives the absolute time (ms since the Unix epoch) of the next day boundary; tests
    // replace it to fire soon.
    explicit LinuxSystemTimeNotifier(QString localtimePath = QStringLiteral("/etc/localtime"),
                                     std::function<qint64()> nextFire = {}, QObject* parent = nullptr);
    ~LinuxSystemTimeNotifier() override;

    bool isActive() const { return m_fd >= 0; }

    // Start of the next local day after `msecsSinceEpoch` (DST gaps at midnight included).
    static qint64 nextLocalMidnight(qint64 msecsSinceEpoch);

private:
    void arm();
    void timerReadable();
    void pathChanged();
    QString zoneFingerprint() const;

    QString m_localtimePath;
    std::function<qint64()> m_nextFire;
    int m_fd = -1;
    QSocketNotifier* m_notifier = nullptr;
    QFileSystemWatcher* m_watcher = nullptr;
    QString m_fingerprint;
};

// A notifier that changes only when told to.
class FakeSystemTimeNotifier final : public SystemTimeNotifier {
    Q_OBJECT
public:
    using SystemTimeNotifier::SystemTimeNotifier;
    void post(Change change) { emit changed(change); }
};

} // namespace brevold
