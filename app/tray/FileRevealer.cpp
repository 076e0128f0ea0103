#include "app/tray/FileRevealer.h"

#include "core/text/Localization.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

namespace brevold {

namespace {

// How long an opener that is still running is given before the folder counts as shown: some run
// the file manager in the foreground and end only when it closes.
constexpr int kOpenerGraceMs = 4000;

void tellRevealOutcome(const FileRevealer::Done& done, const std::optional<QString>& failure) {
    if (done)
        done(failure);
}

// Opens `folder` with the desktop's opener, without waiting for it on the main thread.
void openFolder(const QUrl& folder, FileRevealer::Done done) {
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty())
        return tellRevealOutcome(done, noFileManagerMessage());
    // Parentless: the opener outlives every window, and the process object goes once it ended.
    auto* process = new QProcess;
    process->setProgram(opener);
    process->setArguments({folder.toString(QUrl::FullyEncoded)});
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    auto answered = std::make_shared<bool>(false);
    auto answer = [answered, done](const std::optional<QString>& failure) {
        if (*answered)
            return;
        *answered = true;
        tellRevealOutcome(done, failure);
    };
    QObject::connect(process, &QProcess::errorOccurred, process, [process, answer](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        answer(noFileManagerMessage());
        process->deleteLater();
    });
    QObject::connect(process, &QProcess::finished, process, [process, answer](int code, QProcess::ExitStatus status) {
        answer(status == QProcess::NormalExit && code == 0 ? std::nullopt : std::optional<QString>(noFileManagerMessage()));
        process->deleteLater();
    });
    QTimer::singleShot(kOpenerGraceMs, process, [answer] { answer(std::nullopt); });
    process->start();
}

class FileManagerRevealer : public FileRevealer {
public:
    void reveal(const QUrl& file, Done done) override {
        auto message = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                      QStringLiteral("/org/freedesktop/FileManager1"),
                                                      QStringLiteral("org.freedesktop.FileManager1"),
                                                      QStringLiteral("ShowItems"));
        message << QStringList{file.toString(QUrl::FullyEncoded)} << QString();
        // The folder as a URL of its own: the name's bytes stay as they are, UTF-8 or not.
        const QUrl folder = file.adjusted(QUrl::RemoveFilename | QUrl::StripTrailingSlash);
        auto bus = QDBusConnection::sessionBus();
        if (!bus.isConnected())
            return openFolder(folder, std::move(done));
        // Asked without waiting, so a slow or absent file manager never holds up the main thread.
        auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message, 5000));
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                         [folder, done](QDBusPendingCallWatcher* call) {
                             if (call->isError())
                                 openFolder(folder, done);
                             else
                                 tellRevealOutcome(done, std::nullopt);
                             call->deleteLater();
                         });
    }
};

} // namespace

QString noFileManagerMessage() {
    return localized(QString::fromUtf8("파일 관리자를 열 수 없어 파일을 보여 주지 못했습니다. 파일 관리자가 설치되어 있는지 확인하세요."));
}

std::shared_ptr<FileRevealer> makeFileManagerRevealer() { return std::make_shared<FileManagerRevealer>(); }

} // namespace brevold
