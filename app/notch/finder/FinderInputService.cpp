/*
 * Carries file lists between two processes over the session bus. The receiving side registers an
 * object and passes incoming URL texts to the bridge; the sending side turns command-line items
 * into URL texts and makes a blocking call. An incoming bus call is answered later through a
 * shared one-time reply, sent by the bridge's completion or by a timer. Both sides take the bus
 * name from busName(), so they meet only if they resolve the same identifier.
 */
#include "app/notch/finder/FinderInputService.h"

#include "app/notch/finder/FinderInputBridge.h"
#include "platform/bundle/Bundle.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <QUrl>

#include <memory>

namespace brevold {

QString FinderInputService::busName() {
    if (auto bundle = Bundle::main(); bundle && !bundle->bundleIdentifier().empty())
        return QString::fromStdString(bundle->bundleIdentifier());
    return QStringLiteral("app.brevold.Brevold");
}

bool FinderInputService::publish(FinderInputBridge& bridge) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    // Parented to the bridge, so it cannot outlive the reference it keeps.
    auto* service = new FinderInputService(bridge, &bridge);
    if (!bus.registerObject(QString::fromLatin1(kObjectPath), service, QDBusConnection::ExportScriptableSlots)) {
        delete service;
        return false;
    }
    // Requested after the object is registered, so a caller that finds the name through this call
    // also finds the object.
    bus.registerService(busName());
    return true;
}

namespace {

// One reply to a bus call, sent once: by the tray's outcome or by the bound, whichever is first.
struct PendingAnswer {
    QDBusConnection connection;
    QDBusMessage call;
    bool sent = false;

    void send(const QString& text) {
        if (sent)
            return;
        sent = true;
        connection.send(call.createReply(text));
    }
};

} // namespace

QString FinderInputService::AddFilesToSession(const QStringList& urls) {
    if (!calledFromDBus()) {
        std::optional<QString> answer;
        m_bridge.addFilesToSession(urls, [&answer](const std::optional<QString>& text) { answer = text; });
        return answer.value_or(QString());
    }
    // Tells QtDBus to ignore the value returned below; the reply is the one PendingAnswer sends.
    setDelayedReply(true);
    // The call's connection and message are available only while the slot runs, so copies are kept
    // for the later reply.
    auto pending = std::make_shared<PendingAnswer>(PendingAnswer{connection(), message()});
    // If the bound passes first, the outcome that comes later finds sent already true and puts
    // nothing on the bus.
    QTimer::singleShot(answerBound, this, [pending] { pending->send(QString()); });
    m_bridge.addFilesToSession(urls, [pending](const std::optional<QString>& refusal) {
        pending->send(refusal.value_or(QString()));
    });
    return QString();
}

QStringList FinderInputService::urlTexts(const QStringList& paths) {
    QStringList urls;
    for (const QString& path : paths) {
        // "file:" and "scheme://" items are URLs (the .desktop %U; a remote one is refused later);
        // "notes:2024.txt" is a relative path.
        const QUrl asUrl(path, QUrl::StrictMode);
        // For "notes:2024.txt" the scheme is "notes" and the three characters after it are ":20",
        // not "://", so it stays a path. A one-letter scheme, as in "C:/a", is also taken as a
        // path.
        const bool url = asUrl.isValid() && asUrl.scheme().size() > 1 &&
                         (asUrl.scheme().compare(QLatin1String("file"), Qt::CaseInsensitive) == 0 ||
                          path.mid(asUrl.scheme().size(), 3) == QLatin1String("://"));
        // Paths are made absolute here because the receiver may have another working folder. Full
        // encoding turns "my file.txt" into "my%20file.txt", which the receiver's strict parsing
        // accepts.
        if (url)
            urls.push_back(asUrl.toString(QUrl::FullyEncoded));
        else
            urls.push_back(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString(QUrl::FullyEncoded));
    }
    return urls;
}

std::optional<QString> FinderInputService::forward(const QStringList& paths, int timeoutMs) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return std::nullopt;
    const QStringList urls = urlTexts(paths);
    QDBusMessage call = QDBusMessage::createMethodCall(busName(), QString::fromLatin1(kObjectPath),
                                                       QString::fromLatin1(kInterface),
                                                       QStringLiteral("AddFilesToSession"));
    call << urls;
    // Blocks the calling thread. The default of 15000 ms outlasts the receiver's 10000 ms bound,
    // so an answer sent at the bound can still arrive.
    const QDBusReply<QString> reply = bus.call(call, QDBus::Block, timeoutMs);
    // A timeout, an error or a reply of another type gives none, which stays distinct from the
    // empty text of success.
    if (!reply.isValid())
        return std::nullopt;
    return reply.value();
}

} // namespace brevold
