/*
 * Turns a wall-clock timerfd and file watches on the local zone file into one changed() signal.
 * The constructor starts both sources; afterwards the event loop drives timerReadable() and
 * pathChanged(). Both re-arm the timer before they emit, so listeners run with the next boundary
 * already set. A stored fingerprint of the zone file separates real zone changes from other
 * activity in its folder.
 */
#include "app/dashboard/content/SystemTimeNotifier.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QSocketNotifier>
#include <QThread>

#include <unicode/timezone.h>

#include <sys/stat.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>

namespace brevold {

SystemTimeNotifier& SystemTimeNotifier::shared() {
    Q_ASSERT(!QCoreApplication::instance() || QThread::currentThread() == QCoreApplication::instance()->thread());
    // Never deleted, so the reference stays valid during static destruction.
    static LinuxSystemTimeNotifier* notifier = new LinuxSystemTimeNotifier();
    return *notifier;
}

// At UTC+9, input 0 is 09:00 on 1 January 1970, so the result is 54,000,000, fifteen hours later.
qint64 LinuxSystemTimeNotifier::nextLocalMidnight(qint64 msecsSinceEpoch) {
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch, Qt::LocalTime);
    // A day can be skipped entirely (Samoa, 30 December 2011): then the next one begins.
    QDateTime next;
    for (int days = 1; days <= 3 && !next.isValid(); ++days)
        next = now.date().addDays(days).startOfDay(Qt::LocalTime);
    // The result must lie after the input: an absolute timer set in the past expires at once, and
    // re-arming it would loop.
    if (!next.isValid() || next.toMSecsSinceEpoch() <= msecsSinceEpoch)
        return msecsSinceEpoch + 24LL * 3600 * 1000;
    return next.toMSecsSinceEpoch();
}

LinuxSystemTimeNotifier::LinuxSystemTimeNotifier(QString localtimePath, std::function<qint64()> nextFire,
                                                 QObject* parent)
    : SystemTimeNotifier(parent), m_localtimePath(std::move(localtimePath)), m_nextFire(std::move(nextFire)) {
    // Must precede arm(), because calling an empty std::function throws.
    if (!m_nextFire)
        m_nextFire = [] { return nextLocalMidnight(QDateTime::currentMSecsSinceEpoch()); };

    m_fd = ::timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (m_fd >= 0) {
        m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, [this] { timerReadable(); });
        arm();
    }

    // Taken before the watches exist, so a replacement during setup still differs at the next
    // notification.
    m_fingerprint = zoneFingerprint();
    m_watcher = new QFileSystemWatcher(this);
    const QFileInfo info(m_localtimePath);
    // The folder watch outlives a replaced file and also reports one created later.
    m_watcher->addPath(info.absolutePath());
    if (info.exists())
        m_watcher->addPath(m_localtimePath);
    connect(m_watcher, &QFileSystemWatcher::fileChanged, this, [this] { pathChanged(); });
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, [this] { pathChanged(); });
}

LinuxSystemTimeNotifier::~LinuxSystemTimeNotifier() {
    if (m_fd >= 0)
        ::close(m_fd);
}

void LinuxSystemTimeNotifier::arm() {
    if (m_fd < 0)
        return;
    const qint64 fireAt = m_nextFire();
    itimerspec when{};
    // Splits milliseconds: 1,500 becomes 1 s and 500,000,000 ns. The interval stays zero, so each
    // arming fires once.
    when.it_value.tv_sec = static_cast<time_t>(fireAt / 1000);
    when.it_value.tv_nsec = static_cast<long>((fireAt % 1000) * 1000000);
    ::timerfd_settime(m_fd, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &when, nullptr);
}

void LinuxSystemTimeNotifier::timerReadable() {
    std::uint64_t expirations = 0;
    // Reading consumes the expiry; otherwise the descriptor stays readable and the notifier keeps
    // firing.
    const ssize_t got = ::read(m_fd, &expirations, sizeof expirations);
    if (got < 0 && errno == EAGAIN)
        return;
    // Evaluated before arm(), whose system call may overwrite errno.
    const bool clockSet = got < 0 && errno == ECANCELED;
    // Re-arming clears the cancelled state and aims at the new next midnight.
    arm();
    emit changed(clockSet ? Change::clock : Change::day);
}

QString LinuxSystemTimeNotifier::zoneFingerprint() const {
    struct stat st {};
    const QByteArray path = m_localtimePath.toLocal8Bit();
    // lstat() describes the link itself. A missing file gives an empty fingerprint, so removal and
    // return both count as changes.
    if (::lstat(path.constData(), &st) != 0)
        return {};
    QString print = QStringLiteral("%1:%2:%3:%4").arg(st.st_dev).arg(st.st_ino).arg(st.st_mtim.tv_sec).arg(st.st_mtim.tv_nsec);
    if (S_ISLNK(st.st_mode))
        print += QLatin1Char('>') + QFileInfo(m_localtimePath).symLinkTarget();
    // Covers a target rewritten behind an unchanged link; a dangling link omits this part.
    struct stat target {};
    if (::stat(path.constData(), &target) == 0)
        print += QStringLiteral("|%1:%2:%3").arg(target.st_ino).arg(target.st_mtim.tv_sec).arg(target.st_size);
    return print;
}

void LinuxSystemTimeNotifier::pathChanged() {
    // A replaced file drops its watch; watch the new one again.
    if (QFileInfo::exists(m_localtimePath) && !m_watcher->files().contains(m_localtimePath))
        m_watcher->addPath(m_localtimePath);
    const QString print = zoneFingerprint();
    // One replacement can trigger both watches; the second call finds an equal fingerprint and
    // stops here.
    if (print == m_fingerprint)
        return;
    m_fingerprint = print;
    ::tzset();
    // The zone is refreshed before arm(), which computes midnight in local time, and before
    // listeners format anything.
    icu::TimeZone::adoptDefault(icu::TimeZone::detectHostTimeZone());
    arm();
    emit changed(Change::timeZone);
}

} // namespace brevold
