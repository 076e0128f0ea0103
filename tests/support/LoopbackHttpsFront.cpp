/*
 * Ends TLS on a thread with its own Qt event loop and passes the decrypted bytes to a plain server
 * on the same machine, and the answers back. The constructor fills in the settings, starts the
 * thread and blocks until the port is known; the destructor ends the loop and waits for the
 * thread. Each connection is a pair of sockets tied together by signals, and closing one closes
 * the other. The certificates come from a chain of openssl commands run in a temporary folder and
 * are loaded into memory before it goes.
 */
#include "tests/support/LoopbackHttpsFront.h"

#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QSemaphore>
#include <QSslConfiguration>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <cstdio>

namespace brevold::test {

namespace {

// Commands run inside the folder, so the bare file names in their arguments are found and created
// there. A failed start, a timeout of 60 seconds, a crash or a nonzero exit code all count as
// failure.
bool runOpenssl(const QStringList& arguments, const QString& folder) {
    QProcess openssl;
    openssl.setWorkingDirectory(folder);
    openssl.start(QStringLiteral("openssl"), arguments);
    if (!openssl.waitForFinished(60000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0) {
        std::fprintf(stderr, "openssl %s: %s\n", qPrintable(arguments.join(u' ')),
                     openssl.readAllStandardError().constData());
        return false;
    }
    return true;
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    // An unreadable file gives empty data, from which make() gets a null certificate or key and so
    // returns nothing.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

std::optional<TestCertificates> TestCertificates::make(const QString& host) {
    QTemporaryDir dir;
    if (!dir.isValid())
        return std::nullopt;
    const QString path = dir.path();
    QFile ext(dir.filePath(QStringLiteral("host.ext")));
    if (!ext.open(QIODevice::WriteOnly))
        return std::nullopt;
    // Clients check the host name against subjectAltName, so the name is written there as well as
    // in the subject.
    ext.write(QStringLiteral("subjectAltName=DNS:%1\nbasicConstraints=CA:FALSE\n").arg(host).toLatin1());
    // Closing flushes the text to disk before the openssl process reads it.
    ext.close();
    const QString ec = QStringLiteral("ec:") + dir.filePath(QStringLiteral("params.pem"));
    // Each step needs files from earlier ones: the curve parameters, then the authority, then the
    // host's key and request, then the signed certificate. The || chain stops at the first
    // failure.
    if (!runOpenssl({"ecparam", "-name", "prime256v1", "-out", "params.pem"}, path) ||
        !runOpenssl({"req", "-x509", "-newkey", ec, "-nodes", "-subj", "/CN=Brevold Test CA", "-days", "2",
                     "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign",
                     "-keyout", "ca.key", "-out", "ca.pem"},
                    path) ||
        !runOpenssl({"req", "-newkey", ec, "-nodes", "-subj", "/CN=" + host, "-keyout", "host.key", "-out", "host.csr"}, path) ||
        !runOpenssl({"x509", "-req", "-in", "host.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-days", "2",
                     "-extfile", "host.ext", "-out", "host.pem"},
                    path))
        return std::nullopt;
    TestCertificates made{QSslCertificate(readFile(dir.filePath("ca.pem"))), QSslCertificate(readFile(dir.filePath("host.pem"))),
                          QSslKey(readFile(dir.filePath("host.key")), QSsl::Ec)};
    if (made.authority.isNull() || made.certificate.isNull() || made.key.isNull())
        return std::nullopt;
    return made;
}

// The object is the thread itself. Port and handshakes are atomic because the test's thread reads
// them while this one may write.
struct LoopbackHttpsFront::Impl final : QThread {
    std::uint16_t backendPort = 0;
    QSslCertificate certificate;
    QSslKey key;
    std::atomic<int> port{0};
    std::atomic<int> handshakes{0};
    QSemaphore ready;

    // Relays one TLS connection to a plain one; whichever side ends first ends the other once
    // its bytes are passed on.
    void relay(QSslSocket* tls) {
        // As a child of the TLS socket, the plain one is deleted along with it.
        auto* plain = new QTcpSocket(tls);
        QPointer<QSslSocket> front(tls);
        QObject::connect(tls, &QSslSocket::encrypted, tls, [this] { ++handshakes; });
        QObject::connect(tls, &QSslSocket::readyRead, plain, [tls, plain] { plain->write(tls->readAll()); });
        QObject::connect(plain, &QTcpSocket::readyRead, tls, [tls, plain] { tls->write(plain->readAll()); });
        // The backend's close can mark the end of a reply, so its last bytes are passed on before
        // the TLS side is closed; disconnectFromHost still sends what is waiting to be written.
        QObject::connect(plain, &QTcpSocket::disconnected, tls, [tls, plain] {
            tls->write(plain->readAll());
            tls->disconnectFromHost();
        });
        // When the client leaves, the backend sees its peer close too. The deletion is deferred
        // because this runs inside a signal of the same socket.
        QObject::connect(tls, &QSslSocket::disconnected, tls, [tls, plain] {
            plain->disconnectFromHost();
            tls->deleteLater();
        });
        plain->connectToHost(QHostAddress::LocalHost, backendPort);
        // Bytes decrypted before the readyRead handler was attached may raise no further signal,
        // so they are passed on once the backend is connected.
        QObject::connect(plain, &QTcpSocket::connected, tls, [tls, plain] {
            if (tls->bytesAvailable() > 0)
                plain->write(tls->readAll());
        });
    }

    void run() override {
        // Created here rather than in the constructor, so the server and its sockets belong to
        // this thread and its event loop.
        QSslServer server;
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(certificate);
        tls.setPrivateKey(key);
        server.setSslConfiguration(tls);
        QObject::connect(&server, &QSslServer::pendingConnectionAvailable, [&] {
            while (auto* socket = qobject_cast<QSslSocket*>(server.nextPendingConnection()))
                relay(socket);
        });
        server.listen(QHostAddress::LocalHost, 0);
        port = server.serverPort();
        // Released only after the port is stored, so the constructor never returns before it has
        // been set.
        ready.release();
        exec();
    }
};

LoopbackHttpsFront::LoopbackHttpsFront(std::uint16_t backendPort, QSslCertificate certificate, QSslKey key)
    : d(std::make_unique<Impl>()) {
    d->backendPort = backendPort;
    d->certificate = std::move(certificate);
    d->key = std::move(key);
    // run() reads the fields above without a lock, so they must be set before the thread starts.
    d->start();
    d->ready.acquire();
}

LoopbackHttpsFront::~LoopbackHttpsFront() {
    d->quit();
    // The thread must have left run() before Impl is destroyed, since Qt aborts when a running
    // QThread is deleted.
    d->wait();
}

std::uint16_t LoopbackHttpsFront::port() const { return static_cast<std::uint16_t>(d->port.load()); }
int LoopbackHttpsFront::handshakeCount() const { return d->handshakes.load(); }

} // namespace brevold::test
