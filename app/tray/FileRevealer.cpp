#include "app/tray/FileRevealer.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileInfo>

namespace brevold {

namespace {
class FileManagerRevealer : public FileRevealer {
public:
    void reveal(const QUrl& file) override {
        auto message = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                      QStringLiteral("/org/freedesktop/FileManager1"),
                                                      QStringLiteral("org.freedesktop.FileManager1"),
                                                      QStringLiteral("ShowItems"));
        message << QStringList{file.toString(QUrl::FullyEncoded)} << QString();
        const QUrl folder = QUrl::fromLocalFile(QFileInfo(file.toLocalFile()).absolutePath());
        auto bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) {
            QDesktopServices::openUrl(folder);
            return;
        }
        // Asked without waiting, so a slow or absent file manager never holds up the main thread.
        auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message, 5000));
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [folder](QDBusPendingCallWatcher* call) {
            if (call->isError())
                QDesktopServices::openUrl(folder);
            call->deleteLater();
        });
    }
};
} // namespace

std::shared_ptr<FileRevealer> makeFileManagerRevealer() { return std::make_shared<FileManagerRevealer>(); }

} // namespace brevold
