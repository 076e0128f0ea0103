// A real TLS server with a self-signed certificate: the handshake would succeed if certificate
// errors were ignored, so a request that reaches it proves they are not.

#include "platform/http/HttpClient.h"
#include "tests/support/EventWait.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <optional>

using namespace brevold;
using namespace brevold::test;

namespace {

// Answers every request with 200 on its own thread; counts the requests it read.
class TlsServerThread final : public QThread {
public:
    TlsServerThread(QSslCertificate certificate, QSslKey key) : m_certificate(std::move(certificate)), m_key(std::move(key)) {}
    // Stays 0 until the server is listening; the test thread polls it as the ready signal, so it
    // is atomic like the counter.
    std::atomic<int> port{0};
    std::atomic<int> requests{0};

protected:
    void run() override {
        // Created inside run() so that the server and its sockets belong to this thread and are
        // driven by exec() below, independently of the test thread's waiting.
        QSslServer server;
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setLocalCertificate(m_certificate);
        configuration.setPrivateKey(m_key);
        server.setSslConfiguration(configuration);
        QObject::connect(&server, &QSslServer::pendingConnectionAvailable, [&] {
            // Drains the queue, as more than one connection may be pending when the signal is
            // handled.
            while (auto* socket = qobject_cast<QSslSocket*>(server.nextPendingConnection())) {
                QObject::connect(socket, &QSslSocket::readyRead, socket, [this, socket] {
                    // Only decrypted data holding the blank line that ends the headers counts, so
                    // a connection or handshake alone leaves `requests` at 0.
                    if (!socket->readAll().contains("\r\n\r\n")) return;
                    ++requests;
                    socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
                    socket->disconnectFromHost();
                });
            }
        });
        server.listen(QHostAddress::LocalHost, 0);
        // Published after listen(), so a non-zero value means clients can connect.
        port = server.serverPort();
        exec();
    }

private:
    QSslCertificate m_certificate;
    QSslKey m_key;
};

// Sends a keyed request to a server whose certificate no authority vouches for, then repeats the
// URL with a client that ignores certificate errors. The second half rules out a broken server as
// the reason for the first failure.
TEST(SelfSignedTlsTest, CertificateErrorsAreNeverIgnored) {
    ASSERT_TRUE(QSslSocket::supportsSsl());
    QTemporaryDir dir;
    const QString keyPath = dir.filePath(QStringLiteral("key.pem"));
    const QString certPath = dir.filePath(QStringLiteral("cert.pem"));
    QProcess openssl;
    // The subject alternative name matches the address used in the URL and the certificate is
    // valid for a day, which leaves self-signing as the reason to refuse it. `-nodes` writes the
    // key unencrypted, so QSslKey can read it without a passphrase.
    openssl.start(QStringLiteral("openssl"), {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                                              QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-subj"),
                                              QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                                              QStringLiteral("subjectAltName=IP:127.0.0.1"), QStringLiteral("-days"),
                                              QStringLiteral("1"), QStringLiteral("-keyout"), keyPath, QStringLiteral("-out"), certPath});
    ASSERT_TRUE(openssl.waitForFinished(60000));
    ASSERT_EQ(openssl.exitCode(), 0) << openssl.readAllStandardError().toStdString();
    QFile keyFile(keyPath), certFile(certPath);
    ASSERT_TRUE(keyFile.open(QIODevice::ReadOnly) && certFile.open(QIODevice::ReadOnly));
    TlsServerThread server(QSslCertificate(certFile.readAll()), QSslKey(keyFile.readAll(), QSsl::Rsa));
    server.start();
    ASSERT_TRUE(waitUntil([&] { return server.port != 0; }));

    HttpClient client;
    QObject receiver;
    std::optional<HttpResult> result;
    HttpRequest request;
    request.url = QUrl(QStringLiteral("https://127.0.0.1:%1/").arg(server.port.load()));
    request.headers = {{"Authorization", "Bearer sk-must-not-leak"}};
    // Passed as an lvalue, not moved, because request.url is used again for the second client.
    client.send(request, &receiver, [&](HttpResult r) { result = std::move(r); });
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    EXPECT_EQ(result->error, HttpError::unreachable);
    // The server read no request, so the Authorization header did not reach it.
    EXPECT_EQ(server.requests, 0);

    // The server itself works: a client that ignores the certificate's errors gets its answer.
    QNetworkAccessManager careless;
    careless.setProxy(QNetworkProxy::NoProxy);
    QNetworkReply* reply = careless.get(QNetworkRequest(request.url));
    // Takes effect in time because the handshake needs the event loop, which first runs in the
    // wait below.
    reply->ignoreSslErrors();
    ASSERT_TRUE(waitUntil([&] { return reply->isFinished(); }));
    EXPECT_EQ(reply->readAll(), QByteArray("{}"));
    // Exactly 1 also confirms that nothing from the first client arrived late.
    EXPECT_EQ(server.requests, 1);
    delete reply;
    // The thread has to finish before its QThread object is destroyed, so wait() follows quit().
    server.quit();
    server.wait();
}

} // namespace
