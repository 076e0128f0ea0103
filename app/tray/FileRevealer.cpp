#include "app/tray/FileRevealer.h"

#include <QDBusConnection>
#include <QDBusMessage>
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
        auto bus = QDBusConnection::sessionBus();
        if (bus.isConnected()) {
            QDBusMessage reply = bus.call(message, QDBus::Block, 3000);
            if (reply.type() == QDBusMessage::ReplyMessage)
                return;
        }
        QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(file.toLocalFile()).absolutePath()));
    }
};
} // namespace

std::shared_ptr<FileRevealer> makeFileManagerRevealer() { return std::make_shared<FileManagerRevealer>(); }

} // namespace brevold
