// A program built as the app is (its exchanges come from the bundle's "http" plugin) that makes one
// plain HTTP exchange and prints its outcome: `http-plugin-probe URL` -> "result <error> <status>
// <body>".

#include "platform/http/HttpClient.h"

#include <QCoreApplication>

#include <cstdio>

using namespace brevold;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (app.arguments().size() != 2) return 2;
    HttpRequest request;
    request.url = QUrl(app.arguments()[1]);
    request.timeouts = {std::chrono::milliseconds(60000), std::chrono::milliseconds(60000)};
    QObject receiver;
    HttpClient::shared().send(std::move(request), &receiver, [&](HttpResult result) {
        std::printf("result %d %d %s\n", static_cast<int>(result.error), result.response.status,
                    result.response.body.constData());
        std::fflush(stdout);
        app.quit();
    });
    return app.exec();
}
