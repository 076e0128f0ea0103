// Programs that make HTTPS exchanges through the shared client end without a word from Qt's TLS
// layer on stderr, whether their exchange had finished or was still open when they ended.

#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/LoopbackHttpsFront.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

using namespace brevold::test;

TEST(HttpExit, AProgramThatMadeAnHttpsExchangeEndsQuietly) {
    const auto certificates = TestCertificates::make(QStringLiteral("service.test"));
    ASSERT_TRUE(certificates);
    QTemporaryDir dir;
    QFile ca(dir.filePath(QStringLiteral("ca.pem")));
    ASSERT_TRUE(ca.open(QIODevice::WriteOnly));
    ca.write(certificates->authority.toPem());
    ca.close();

    for (const char* mode : {"finish", "inflight"}) {
        SCOPED_TRACE(mode);
        const bool inflight = std::string(mode) == "inflight";
        LoopbackHttpServer server([inflight](const RecordedRequest&) {
            return inflight ? LoopbackReply::silence() : LoopbackReply::json(200, "{}");
        });
        LoopbackHttpsFront front(server.port(), certificates->certificate, certificates->key);
        QProcess probe;
        probe.start(QCoreApplication::applicationDirPath() + QStringLiteral("/https-exit-probe"),
                    {QStringLiteral("service.test"), QString::number(front.port()), ca.fileName(), QString::fromLatin1(mode)});
        ASSERT_TRUE(probe.waitForStarted());
        if (inflight) {
            // Ends once the request is with the server and the exchange is waiting for its reply.
            ASSERT_TRUE(server.waitForRequests(1));
            probe.write("quit\n");
        }
        ASSERT_TRUE(probe.waitForFinished(60000));
        EXPECT_EQ(probe.exitCode(), 0);
        const QByteArray out = probe.readAllStandardOutput();
        const QByteArray err = probe.readAllStandardError();
        if (!inflight) {
            EXPECT_EQ(out, QByteArray("result 0 200\n"));
        }
        EXPECT_EQ(server.requestCount(), 1u);
        EXPECT_TRUE(err.isEmpty()) << err.toStdString();
    }
}
