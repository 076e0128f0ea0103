/*
 * Checks a signed release feed, offers and saves newer packages, and sends a daily activity
 * record, all through injected functions. A check goes from checkForUpdates through the fetch to
 * handleFeed and finishCheck; a download asks for a path, fetches the package and writes it on a
 * worker thread. Times, builds and days that must survive a restart live in the defaults, where
 * the due rules read them, while members hold only the running state. Asynchronous answers carry a
 * QPointer and do nothing once the object is gone. The calls that start work assert the main
 * thread.
 */
#include "app/distribution/model/AppDistribution.h"

#include "app/core/MainThread.h"
#include "core/text/Localization.h"
#include "platform/bundle/Bundle.h"
#include "platform/defaults/Defaults.h"
#include "platform/fileio/AtomicFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <sodium.h>

namespace brevold {

namespace Status {
// These source strings double as localization keys. setStatus stores them untranslated and
// statusText translates them on each read, filling %@ with the stored argument.
const QString checking = QStringLiteral("업데이트 확인 중…");
const QString noRelease = QStringLiteral("게시된 업데이트가 없습니다.");
const QString upToDate = QStringLiteral("최신 버전을 사용 중입니다.");
const QString systemTooOld = QStringLiteral("이 업데이트에는 시스템 버전 %@ 이상이 필요합니다.");
const QString available = QStringLiteral("버전 %@ 업데이트가 있습니다.");
const QString checkFailed = QStringLiteral("업데이트를 확인할 수 없습니다. 잠시 후 다시 시도하세요.");
const QString downloading = QStringLiteral("업데이트 다운로드 중…");
const QString downloaded = QStringLiteral("다운로드가 완료되었습니다.");
const QString saveFailed = QStringLiteral("업데이트를 저장할 수 없습니다. 다시 시도하세요.");
} // namespace Status

namespace {

constexpr qint64 kDaySeconds = 86400;
// Much shorter than the day rule, so a due check waits about an hour at most while the app runs:
// after a check at 09:10, with ticks at half past, the next one comes at 09:30 the following day.
constexpr int kTimerInterval = 3600 * 1000;

} // namespace

AppDistributionServices AppDistributionServices::standard(Defaults& defaults) {
    AppDistributionServices s;
    s.defaults = &defaults;
    s.now = [] { return QDateTime::currentDateTimeUtc(); };
    s.base = AppDistributionAPI::baseURL();
    s.fetch = [](const DistributionRequest& r, qint64 limit, QObject* receiver, std::function<void(DistributionOutcome)> done) {
        return DistributionHTTP::read(r, limit, receiver, std::move(done));
    };
    s.download = [](const SignedAppRelease& release, QObject* receiver, std::function<void(DistributionOutcome)> done) {
        return DistributionHTTP::downloadPackage(release, receiver, std::move(done));
    };
    s.verificationKey = AppDistributionAPI::verificationKey();
    // Without a bundle the installed build stays 0, so handleFeed's build comparison sees any
    // positive build as newer.
    if (auto bundle = Bundle::main()) {
        s.installedBuild = AppDistribution::parseBuild(QString::fromStdString(bundle->buildNumber()));
        if (!bundle->shortVersion().empty())
            s.installedVersion = QString::fromStdString(bundle->shortVersion());
    }
    QFile osRelease(QStringLiteral("/etc/os-release"));
    // When the file cannot be opened, the system version keeps its default. The read is capped at
    // 64 KiB.
    if (osRelease.open(QIODevice::ReadOnly))
        s.system = AppDistribution::parseSystemVersion(QString::fromUtf8(osRelease.read(65536)));
    s.startTimer = [](QObject* owner, std::function<void()> tick) {
        auto* timer = new QTimer(owner);
        timer->setTimerType(Qt::VeryCoarseTimer);
        timer->setInterval(kTimerInterval);
        QObject::connect(timer, &QTimer::timeout, owner, std::move(tick));
        timer->start();
    };
    return s;
}

AppDistribution::AppDistribution(AppDistributionServices services, QObject* parent)
    : QObject(parent), m_services(std::move(services)) {
    Q_ASSERT(m_services.defaults);
    // Must run before this object stores any key of its own, because a key already present is
    // taken as the sign of an earlier install.
    applyStatisticsDefault();
}

AppDistribution::~AppDistribution() {
    // Only the activity call is kept and can be cancelled here; feed and download answers that
    // arrive later are dropped by their QPointer test.
    if (m_activity)
        m_activity->cancel();
}

// The pattern must match the whole text, so "+42" gives 42 and "-3" gives -3, while "1.2", " 7"
// and empty text give 0. Digits that overflow 64 bits also give 0.
qint64 AppDistribution::parseBuild(const QString& text) {
    static const QRegularExpression decimal(QStringLiteral("\\A[+-]?[0-9]+\\z"));
    if (!decimal.match(text).hasMatch())
        return 0;
    bool ok = false;
    const qint64 value = (text.startsWith(u'+') ? text.mid(1) : text).toLongLong(&ok);
    return ok ? value : 0;
}

SystemVersion AppDistribution::parseSystemVersion(const QString& osRelease) {
    SystemVersion version;
    for (const QString& line : osRelease.split(u'\n')) {
        if (!line.startsWith(QLatin1String("VERSION_ID=")))
            continue;
        // Skips the 11 characters of "VERSION_ID=" and strips one matching pair of quotes. The
        // value "24.04" becomes 24, 4, 0; a part that is not a number, such as "rolling", becomes
        // 0.
        QString value = line.mid(11).trimmed();
        if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') && value.back() == value.front())
            value = value.mid(1, value.size() - 2);
        const QStringList parts = value.split(u'.');
        int* fields[] = {&version.major, &version.minor, &version.patch};
        for (int i = 0; i < 3 && i < parts.size(); ++i)
            *fields[i] = parts[i].toInt();
    }
    return version;
}

bool AppDistribution::isDue(const QString& key) const {
    const auto stored = m_services.defaults->dateValue(key);
    if (!stored)
        return true;
    // A negative difference means the stored time lies in the future, as after the clock was set
    // back. It counts as due, or checks would stop until the clock caught up. Exactly 24 hours,
    // 86,400,000 ms, is already due; one millisecond less is not.
    const qint64 elapsed = stored->msecsTo(m_services.now());
    return elapsed < 0 || elapsed >= kDaySeconds * 1000;
}

QString AppDistribution::statusText() const {
    if (m_statusKey.isEmpty())
        return {};
    if (m_statusArgument)
        return localizedFormat(m_statusKey, {*m_statusArgument});
    return localized(m_statusKey);
}

void AppDistribution::setStatus(const QString& key, std::optional<QString> argument) {
    // Key and argument are both replaced before the signal, since listeners call statusText at
    // once and would otherwise pair a new text with an old argument.
    m_statusArgument = std::move(argument);
    m_statusKey = key;
    emit changed();
}

void AppDistribution::start() {
    assertMainThread();
    // A second call would add another repeating timer. The ticks themselves are harmless, because
    // checkForUpdates and sendActivity each decide whether anything is due.
    if (m_timerStarted)
        return;
    checkForUpdates(false);
    sendActivity();
    m_timerStarted = true;
    if (m_services.startTimer) {
        m_services.startTimer(this, [self = QPointer<AppDistribution>(this)] {
            if (!self)
                return;
            self->checkForUpdates(false);
            self->sendActivity();
        });
    }
}

bool AppDistribution::hasService() const {
    return m_services.base.isValid() && m_services.base.scheme() == QLatin1String("https") &&
           !m_services.base.host().isEmpty();
}

void AppDistribution::checkForUpdates(bool userRequested) {
    assertMainThread();
    if (!hasService())
        return;
    Defaults& defaults = *m_services.defaults;
    // A user request skips both the preference and the day rule. It is recorded before the
    // m_checking test, so a click during an automatic check sends no second request but makes the
    // running one show its offer, even for a build offered an hour ago.
    if (userRequested) {
        m_userRequested = true;
    } else if (defaults.boolValue(DistributionKeys::automaticChecks) == false || !isDue(DistributionKeys::lastCheck)) {
        return;
    }
    if (m_checking)
        return;
    // Set before setStatus, whose changed signal makes listeners read checking().
    m_checking = true;
    setStatus(Status::checking);
    // Stored when the check starts, not when it succeeds, so a failed check is not repeated
    // automatically for a day; the user can still ask for one.
    defaults.setValue(DistributionKeys::lastCheck, m_services.now());

    DistributionRequest request;
    request.url = AppDistributionAPI::releaseURL(m_services.base);
    m_services.fetch(request, AppDistributionAPI::feedLimit, this,
                     [self = QPointer<AppDistribution>(this)](DistributionOutcome outcome) {
                         if (self)
                             self->handleFeed(outcome);
                     });
}

// Sorts the answer from the outside in: transfer, HTTP status, signature, then build and version.
// No release field is read until verify has returned a release. Every outcome ends in finishCheck,
// unless the object is destroyed during the offer.
void AppDistribution::handleFeed(const DistributionOutcome& outcome) {
    Defaults& defaults = *m_services.defaults;
    if (!outcome.ok()) {
        setStatus(Status::checkFailed);
    } else if (outcome.reply.status == 204) {
        setStatus(Status::noRelease);
    } else if (outcome.reply.status != 200) {
        setStatus(Status::checkFailed);
    } else if (auto verified = AppDistributionAPI::verify(outcome.reply.body, m_services.verificationKey); !verified.release) {
        setStatus(Status::checkFailed);
    } else if (const SignedAppRelease& release = *verified.release;
               release.build < defaults.integerValue(DistributionKeys::highestBuild).value_or(0)) {
        // An older release than one already seen: a replayed or rolled-back feed.
        setStatus(Status::checkFailed);
    } else {
        // Reached only when the build is at least the stored one, so this value never goes down.
        // After build 120 has been seen, 120 is accepted again and 119 fails the check.
        defaults.setValue(DistributionKeys::highestBuild, QVariant::fromValue<qint64>(release.build));
        // Either test alone means nothing to offer: an equal or lower build, or a higher build
        // whose version text is lower than the installed one.
        if (m_services.installedBuild >= release.build ||
            AppDistributionAPI::versionIsLower(release.version, m_services.installedVersion)) {
            setStatus(Status::upToDate);
        } else if (!AppDistributionAPI::systemSatisfies(release.minimumSystemVersion, m_services.system)) {
            setStatus(Status::systemTooOld, release.minimumSystemVersion);
        } else {
            setStatus(Status::available, release.version);
            // Only the same build is held back, and only for a day after its last offer; a
            // different build is offered at once.
            const bool recentlyOffered =
                defaults.integerValue(DistributionKeys::offeredBuild) == release.build && !isDue(DistributionKeys::offeredAt);
            // Read again because the user may have turned automatic checks off while the request
            // was running. The status line still names the release, but no dialog opens unless the
            // user asked.
            const bool automaticOff = defaults.boolValue(DistributionKeys::automaticChecks) == false;
            if (m_userRequested || (!automaticOff && !recentlyOffered)) {
                // Recorded before the dialog opens, so the answer does not matter: choosing later
                // also silences automatic offers of this build for a day.
                defaults.setValue(DistributionKeys::offeredBuild, QVariant::fromValue<qint64>(release.build));
                defaults.setValue(DistributionKeys::offeredAt, m_services.now());
                // The offer can run a nested event loop in which this object may be destroyed.
                // After it returns, no member may be touched, finishCheck included, until the
                // pointer has been tested.
                QPointer<AppDistribution> self(this);
                if (m_services.offer)
                    m_services.offer(release);
                if (!self)
                    return;
            }
        }
    }
    finishCheck();
}

void AppDistribution::finishCheck() {
    m_checking = false;
    // Cleared so that the user's request does not carry over to the next automatic check.
    m_userRequested = false;
    emit changed();
}

void AppDistribution::download(const SignedAppRelease& release) {
    assertMainThread();
    // Takes the part after the last slash as the proposed name: "packages/120/app.zip" gives
    // "app.zip".
    const QString proposed = release.packagePath.section(u'/', -1);
    const auto destination = m_services.chooseDestination ? m_services.chooseDestination(proposed) : std::nullopt;
    // Cancelling the panel leaves the status line as it was and fetches nothing.
    if (!destination || destination->isEmpty())
        return;
    setStatus(Status::downloading);
    m_services.download(release, this,
                        [self = QPointer<AppDistribution>(this), path = *destination](DistributionOutcome outcome) {
                            if (!self)
                                return;
                            if (!outcome.ok())
                                self->downloadFailed();
                            else
                                self->saveDownloaded(path, std::move(outcome.reply.body));
                        });
}

void AppDistribution::saveDownloaded(const QString& destination, QByteArray body) {
    // The write runs on a worker; its answer comes back to the main thread.
    QPointer<AppDistribution> self(this);
    QThreadPool::globalInstance()->start([self, destination, body = std::move(body)] {
        // Mode 0644 lets the owner write and everyone read, and sets no execute bit.
        const bool written = writeFileAtomically(QFile::encodeName(destination).toStdString(),
                                                 std::string_view(body.constData(), static_cast<size_t>(body.size())), 0644);
        // Posted to the application object rather than to this one, which may be gone by the time
        // the write ends. The QPointer is therefore tested only on the main thread, where the
        // object lives.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, destination, written] {
                if (!self)
                    return;
                if (!written) {
                    self->downloadFailed();
                    return;
                }
                if (self->m_services.reveal)
                    self->m_services.reveal(destination);
                self->setStatus(Status::downloaded);
            },
            Qt::QueuedConnection);
    });
}

void AppDistribution::downloadFailed() {
    // The status comes first because the alert takes its text from statusText.
    setStatus(Status::saveFailed);
    if (m_services.alert)
        m_services.alert(statusText());
}

// --- daily activity record ---

bool AppDistribution::sharesStatistics() const {
    // A missing service wins over the stored preference, and a missing preference counts as on.
    return hasService() && m_services.defaults->boolValue(DistributionKeys::shareStatistics).value_or(true);
}

void AppDistribution::applyStatisticsDefault() {
    Defaults& defaults = *m_services.defaults;
    if (defaults.contains(DistributionKeys::shareStatistics))
        return;
    using namespace DistributionKeys;
    // Any one stored key marks an earlier install: with only lastCheck present sharing starts off,
    // with none it starts on. The result is stored, so later launches return above and keep the
    // user's choice.
    bool upgraded = false;
    for (const QString& key : {automaticChecks, lastCheck, highestBuild, offeredBuild, offeredAt, activityDay,
                               activityAttemptDay, installAcknowledged, activitySecret})
        if (defaults.contains(key)) {
            upgraded = true;
            break;
        }
    // A fresh install takes part; an install from before the record stays out until asked.
    defaults.setValue(shareStatistics, !upgraded);
}

void AppDistribution::sendActivity() {
    assertMainThread();
    Defaults& defaults = *m_services.defaults;
    const QString day = AppDistributionAPI::utcDay(m_services.now());
    // The attempt day blocks a second send on the same UTC day even when the first failed. Turning
    // sharing off keeps both days, so switching it off and on again sends nothing more until the
    // next day.
    if (!sharesStatistics() || m_activity || defaults.stringValue(DistributionKeys::activityDay) == day ||
        defaults.stringValue(DistributionKeys::activityAttemptDay) == day)
        return;
    QByteArray secret = defaults.dataValue(DistributionKeys::activitySecret).value_or(QByteArray());
    // A missing value or one of the wrong length is replaced with 32 random bytes from libsodium
    // and stored. Later days reuse it until sharing is turned off.
    if (secret.size() != 32) {
        secret.resize(32);
        randombytes_buf(secret.data(), 32);
        defaults.setValue(DistributionKeys::activitySecret, secret);
    }
    // Anything but a stored true includes the install, so it is repeated each day until a record
    // carrying it is confirmed.
    const bool includeInstall = defaults.boolValue(DistributionKeys::installAcknowledged) != true;

    DistributionRequest request;
    request.method = "POST";
    request.url = AppDistributionAPI::activityURL(m_services.base);
    request.contentType = "application/json";
    request.body = AppDistributionAPI::activityBody(secret, day, includeInstall);
    sodium_memzero(secret.data(), static_cast<size_t>(secret.size()));

    const QUuid generation = m_activityGeneration;
    defaults.setValue(DistributionKeys::activityAttemptDay, day);
    // Marks the call as running before the fetch begins. If the answer arrives inside the fetch,
    // the handler empties this again, and the test below then keeps the finished call from being
    // stored, which would block later sends.
    m_activity = HttpCall();
    HttpCall call = m_services.fetch(
        request, AppDistributionAPI::activityLimit, this,
        [self = QPointer<AppDistribution>(this), generation, day, includeInstall](DistributionOutcome outcome) {
            // The generation changes when sharing is turned off, so a late answer can neither
            // record the day nor clear a newer call.
            if (!self || self->m_activityGeneration != generation)
                return;
            // Only a 204 confirms the record. Any other answer just frees the slot, and the day
            // stays marked as attempted.
            if (outcome.ok() && outcome.reply.status == 204 && self->sharesStatistics()) {
                self->m_services.defaults->setValue(DistributionKeys::activityDay, day);
                if (includeInstall)
                    self->m_services.defaults->setValue(DistributionKeys::installAcknowledged, true);
            }
            self->m_activity.reset();
        });
    // The fetch may have answered already (a refused address does so later, never inside).
    if (m_activity && m_activityGeneration == generation)
        m_activity = call;
}

void AppDistribution::setShareStatistics(bool enabled) {
    assertMainThread();
    if (enabled && !hasService())
        return; // nowhere to send to: sharing stays off
    // Stored before sendActivity runs, because that reads the preference through sharesStatistics.
    m_services.defaults->setValue(DistributionKeys::shareStatistics, enabled);
    if (enabled) {
        sendActivity();
        return;
    }
    // Changed before the cancel, so an answer that arrives during or after it is ignored.
    m_activityGeneration = QUuid::createUuid();
    if (m_activity) {
        m_activity->cancel();
        m_activity.reset();
    }
    // With the secret gone, the next send after sharing is turned on again creates a new one.
    m_services.defaults->remove(DistributionKeys::activitySecret);
}

} // namespace brevold
