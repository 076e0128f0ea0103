/*
 * Sends local files to a nearby device by running a command-line client, one child process per
 * step. A share lists the reachable devices, lets the picker choose one, then sends the files one
 * after another, each started from the callback of the one before. The delegate hears of the start
 * once a device is chosen, and of the success or failure at the end. m_running keeps a second
 * share out until then. The provider hands out such services and finds availability with a
 * blocking device listing of its own.
 */
#include "platform/share/KdeConnectShareService.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace brevold {

namespace {
// A local file URL's path as the bytes the file system knows it by: a name need not be UTF-8
// (names from old archives in a legacy encoding), and decoding it to text would change it.
std::optional<QByteArray> localPathBytes(const QUrl& url) {
    if (!url.isValid() || url.scheme() != QStringLiteral("file"))
        return std::nullopt;
    const QString host = url.host(QUrl::FullyDecoded).toLower();
    if (!host.isEmpty() && host != QStringLiteral("localhost"))
        return std::nullopt;
    // The fully encoded path is plain ASCII, so toLatin1 loses nothing, and %E9 becomes the single
    // byte 0xE9 instead of being decoded as text.
    QByteArray path = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    // A zero byte would cut the path short in stat and execv, which would then act on another
    // file.
    if (!path.startsWith('/') || path.contains('\0'))
        return std::nullopt;
    return path;
}
} // namespace

std::vector<NearbyDevice> parseKdeConnectDevices(const QByteArray& output) {
    // An id must begin with a letter or digit, so it cannot look like an option when it is put on
    // the client's command line. Lines whose first word does not fit are skipped.
    static const QRegularExpression idPattern(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9_\\-]{0,127}$"));
    std::vector<NearbyDevice> devices;
    const auto lines = output.split('\n');
    for (const QByteArray& raw : lines) {
        QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty())
            continue;
        // "abc123 My Phone" gives the id abc123 and the name My Phone; "abc123" alone uses the id
        // as its name too.
        qsizetype space = line.indexOf(u' ');
        QString id = space < 0 ? line : line.left(space);
        QString name = space < 0 ? QString() : line.mid(space + 1).trimmed();
        if (!idPattern.match(id).hasMatch())
            continue;
        devices.push_back({id, name.isEmpty() ? id : name});
    }
    return devices;
}

RawArguments::RawArguments(QByteArray program, const std::vector<QByteArray>& arguments) {
    storage.reserve(arguments.size() + 1);
    storage.push_back(std::move(program));
    storage.insert(storage.end(), arguments.begin(), arguments.end());
    // Pointers are taken only once storage is complete. data() detaches a shared array, so each
    // pointer refers to this object's own bytes, and storage must not change afterwards.
    for (QByteArray& each : storage)
        pointers.push_back(each.data());
    // execv finds the end of the arguments by this null pointer.
    pointers.push_back(nullptr);
}

KdeConnectShareService::KdeConnectShareService(QString program, NearbyDevicePicker picker, int stepTimeoutMs)
    : m_program(std::move(program)), m_picker(std::move(picker)), m_stepTimeoutMs(stepTimeoutMs) {}

KdeConnectShareService::~KdeConnectShareService() {
    if (m_process) {
        // Disconnecting first keeps the kill from running a callback on an object that is being
        // destroyed.
        m_process->disconnect(this);
        m_process->kill();
        m_process->waitForFinished(1000);
    }
}

QString KdeConnectShareService::resolvedProgram() const {
    // A program with a slash is taken as a path, any other is searched for in PATH. An empty
    // result means there is nothing to run.
    if (m_program.contains(u'/'))
        return QFileInfo(m_program).isExecutable() ? m_program : QString();
    return QStandardPaths::findExecutable(m_program);
}

bool KdeConnectShareService::canPerform(const std::vector<QUrl>& items) const {
    if (m_running || items.empty() || !m_picker || resolvedProgram().isEmpty())
        return false;
    // stat follows links, so a link to a regular file is accepted, while folders and missing files
    // are refused.
    for (const auto& url : items) {
        const std::optional<QByteArray> path = localPathBytes(url);
        struct stat st {};
        if (!path || ::stat(path->constData(), &st) != 0 || !S_ISREG(st.st_mode))
            return false;
    }
    return true;
}

void KdeConnectShareService::perform(const std::vector<QUrl>& items) {
    if (m_running)
        return;
    m_running = true;
    m_paths.clear();
    for (const auto& url : items) {
        const std::optional<QByteArray> path = localPathBytes(url);
        if (!path) {
            // The flag is cleared at once, but the failure is delivered from the event loop, so
            // the delegate is not called while the caller is still inside perform.
            m_running = false;
            QTimer::singleShot(0, this, [self = QPointer<KdeConnectShareService>(this)] {
                if (self)
                    self->fail({kShareBackendErrorDomain, 4, "an item is not a local file"});
            });
            return;
        }
        m_paths.push_back(*path);
    }
    run({"--list-available", "--id-name-only"},
        [this](bool ok, const QByteArray& output) {
            if (!ok) {
                fail({kShareBackendErrorDomain, 1, "the device list could not be read"});
                return;
            }
            auto devices = parseKdeConnectDevices(output);
            if (devices.empty()) {
                fail({kShareBackendErrorDomain, 2, "no reachable device"});
                return;
            }
            QObject* parent = delegate() ? delegate()->sourceWindowForShareItems() : nullptr;
            // The picker may answer after this service is gone; the guarded pointer is then null
            // and the answer is dropped.
            QPointer<KdeConnectShareService> self(this);
            m_picker(devices, parent, [self, devices](std::optional<QString> chosen) {
                if (!self)
                    return;
                // No choice, or an id that was not in the offered list, counts as a cancellation.
                bool known = chosen && std::any_of(devices.begin(), devices.end(),
                                                   [&](const NearbyDevice& d) { return d.id == *chosen; });
                if (!known) {
                    self->fail(userCancelledShareError());
                    return;
                }
                if (auto* d = self->delegate())
                    d->willShareItems();
                self->shareNext(*chosen, 0);
            });
        });
}

void KdeConnectShareService::shareNext(const QString& deviceID, std::size_t index) {
    // With two files, indexes 0 and 1 each run the client and index 2 reports success. m_running
    // is cleared before the delegate is told, so the delegate can start another share from its
    // callback.
    if (index >= m_paths.size()) {
        m_running = false;
        if (auto* d = delegate())
            d->didShareItems();
        return;
    }
    run({"--device", deviceID.toUtf8(), "--share", m_paths[index]},
        [this, deviceID, index](bool ok, const QByteArray&) {
            // The first failure ends the share: later files are not tried, and those already sent
            // stay sent.
            if (!ok) {
                fail({kShareBackendErrorDomain, 3, "the file could not be sent"});
                return;
            }
            shareNext(deviceID, index + 1);
        });
}

void KdeConnectShareService::fail(const ShareError& error) {
    m_running = false;
    if (auto* d = delegate())
        d->didFailToShareItems(error);
}

void KdeConnectShareService::run(const std::vector<QByteArray>& arguments,
                                 std::function<void(bool ok, const QByteArray& output)> done) {
    QString program = resolvedProgram();
    if (program.isEmpty()) {
        // Deferred so that the callback runs after run has returned, as it does when a process is
        // started.
        QTimer::singleShot(0, this, [done] { done(false, {}); });
        return;
    }
    auto* process = new QProcess(this);
    m_process = process;
    process->setProgram(program);
    // QProcess hands its arguments over as text, which would change a file name that is not
    // UTF-8: the child runs the client with the arguments' own bytes instead. The vector is made
    // here, before the fork; the child only reads it and calls exec.
    auto argv = std::make_shared<RawArguments>(QFile::encodeName(program), arguments);
    // This text copy is only what QProcess itself holds; the child runs with the bytes in argv.
    QStringList shown;
    for (const QByteArray& argument : arguments)
        shown << QString::fromUtf8(argument);
    process->setArguments(shown);
    // Runs in the child after the fork. A successful execv replaces the process, so the exec
    // QProcess would do with its text arguments is not reached. If execv fails, exit code 127
    // makes the step fail. The capture keeps the argument bytes alive as long as the modifier.
    process->setChildProcessModifier([argv] {
        ::execv(argv->pointers[0], argv->pointers.data());
        ::_exit(127);
    });
    process->setProcessChannelMode(QProcess::SeparateChannels);
    process->setStandardInputFile(QProcess::nullDevice());
    // The exit, a failed start and the timeout can each end the step, and the shared flag lets
    // only the first one through. After a timeout, for instance, the kill still brings a finished
    // signal, which is ignored.
    auto finished = std::make_shared<bool>(false);
    auto finish = [this, process, done, finished](bool ok) {
        if (*finished)
            return;
        *finished = true;
        QByteArray output = process->readAllStandardOutput();
        // Deletion is deferred because this may be running inside one of the process's own
        // signals.
        process->deleteLater();
        done(ok, output);
    };
    connect(process, &QProcess::finished, this, [process, finish](int code, QProcess::ExitStatus status) {
        Q_UNUSED(process);
        finish(status == QProcess::NormalExit && code == 0);
    });
    connect(process, &QProcess::errorOccurred, this, [finish](QProcess::ProcessError error) {
        // A failed start brings no finished signal, so it must end the step here; a crash is
        // followed by one.
        if (error == QProcess::FailedToStart)
            finish(false);
    });
    // The limit applies to each step: a share of two files has three, the listing and two sends.
    // With the process as context, the timer callback is dropped once the process is deleted.
    QTimer::singleShot(m_stepTimeoutMs, process, [process, finish] {
        process->kill();
        finish(false);
    });
    process->start();
}

KdeConnectShareServiceProvider::KdeConnectShareServiceProvider(NearbyDevicePicker picker, QString program)
    : m_picker(std::move(picker)), m_program(std::move(program)) {}

std::shared_ptr<ShareService> KdeConnectShareServiceProvider::nearbyService() {
    auto service = std::make_shared<KdeConnectShareService>(m_program, m_picker);
    if (service->resolvedProgram().isEmpty())
        return nullptr;
    return service;
}

ShareAvailability KdeConnectShareServiceProvider::availability() {
    // A temporary service is built just to resolve the program by the same rule that sharing uses.
    const QString program = KdeConnectShareService(m_program, m_picker).resolvedProgram();
    if (program.isEmpty())
        return ShareAvailability::notInstalled;
    // On a worker: a child process waited for with a bound, no event loop needed.
    QProcess process;
    process.setProgram(program);
    process.setArguments({QStringLiteral("--list-available"), QStringLiteral("--id-name-only")});
    process.setStandardInputFile(QProcess::nullDevice());
    process.start();
    // Blocks for up to 15 seconds, plus up to one more after the kill. A client that fails to
    // start also lands here, and is reported as notPaired like one that hangs.
    if (!process.waitForFinished(15000)) {
        process.kill();
        process.waitForFinished(1000);
        return ShareAvailability::notPaired;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return ShareAvailability::notPaired;
    return parseKdeConnectDevices(process.readAllStandardOutput()).empty() ? ShareAvailability::notPaired
                                                                           : ShareAvailability::available;
}

} // namespace brevold
