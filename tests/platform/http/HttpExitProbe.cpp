// A program that makes one HTTPS exchange through the shared client and ends, as the app and the
// developer tools do: `https-exit-probe HOST PORT CA-FILE finish|inflight`. "finish" ends once the
// reply is in; "inflight" ends, with the exchange still open, when a line arrives on stdin.

#include "platform/http/HttpClient.h"

#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

using namespace brevold;

namespace {

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 5) return 2;
    // As in the app, the client exists before the first TLS object does.
    HttpClient& client = HttpClient::shared();
    HttpRequest request;
    request.url = QUrl(QStringLiteral("https://%1/").arg(args[1]));
    request.connectOverride = HttpConnectOverride{QStringLiteral("127.0.0.1"), static_cast<quint16>(args[2].toUInt()),
                                                  {readFile(args[3])}};
    const bool inflight = args[4] == QLatin1String("inflight");
    QObject receiver;
    client.send(std::move(request), &receiver, [&](HttpResult result) {
        std::printf("result %d %d\n", static_cast<int>(result.error), result.response.status);
        std::fflush(stdout);
        if (!inflight) app.quit();
    });
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] { app.quit(); });
    input.setEnabled(inflight);
    return app.exec();
}
