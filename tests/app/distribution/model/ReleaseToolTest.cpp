// The developer tool as a child process: signing and verifying feeds, and one whole check with
// download and activity record against the loopback service.

#include "DistributionFixture.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

using namespace brevold;
using namespace brevold::test;
namespace API = brevold::AppDistributionAPI;

namespace {

// An exitCode of -1 also stands for a tool that crashed, so it cannot be mistaken for the tool's
// own 0 or 1.
struct ToolRun {
    int exitCode = -1;
    QByteArray out, err;
};

ToolRun tool(const QStringList& args, const QByteArray& input = {}) {
    QProcess process;
    process.start(qEnvironmentVariable("BREVOLD_BUILD_DIR") + "/tools/brevold-release", args);
    process.write(input);
    // Closing the channel gives the tool end of input once the bytes are written; a verify that
    // reads from stdin would otherwise wait for more until the time-out.
    process.closeWriteChannel();
    process.waitForFinished(60000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardOutput(),
            process.readAllStandardError()};
}

// The signing key must be the private half of the key compiled into API::verificationKey(), or the
// sign and verify round trip fails.
QString keyFile() { return qEnvironmentVariable("BREVOLD_BUILD_DIR") + "/codesign/release-feed.key"; }
QString publicKey() { return QString::fromLatin1(API::verificationKey().toBase64()); }

QString write(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    QFile file(dir.filePath(name));
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return file.fileName();
}

const QByteArray kPackage = "PK-test-package";

// The digest is computed from kPackage, the same bytes the service later hands out, so the
// download can pass its check. Member order does not matter, because the tool signs whatever bytes
// it is given.
QByteArray payload(const QString& version, int build) {
    return QJsonDocument(QJsonObject{{"schema", 1}, {"version", version}, {"build", build}, {"minimumSystemVersion", "12.0"},
                                     {"packagePath", "/releases/brevold/Brevold-" + version + ".zip"},
                                     {"sha256", API::hexDigest(API::sha256(kPackage))}})
        .toJson(QJsonDocument::Compact);
}

} // namespace

TEST(ReleaseTool, SignsAndVerifiesWithTheBuildsKeyPair) {
    QTemporaryDir dir;
    ToolRun signedFeed = tool({"sign", "--key", keyFile(), write(dir, "payload.json", payload("1.4", 42))});
    ASSERT_EQ(signedFeed.exitCode, 0) << signedFeed.err.toStdString();
    const QString feed = write(dir, "release.json", signedFeed.out);

    ToolRun verified = tool({"verify", "--key", publicKey(), feed});
    ASSERT_EQ(verified.exitCode, 0) << verified.err.toStdString();
    EXPECT_EQ(QJsonDocument::fromJson(verified.out).object().value("build").toInt(), 42);
    EXPECT_EQ(tool({"verify", "--key", publicKey()}, signedFeed.out).exitCode, 0); // from stdin

    QByteArray tampered = signedFeed.out;
    // Puts four more base64 characters in front of the signature. It still decodes, but to 67
    // bytes instead of 64. The pattern has no spaces, so it matches only while the tool writes its
    // feed without them.
    tampered.replace("\"signature\":\"", "\"signature\":\"AAAA");
    // The second feed is valid JSON with trailing spaces, refused for size alone. "AAAA" is good
    // base64 but only three bytes, too short for a key.
    struct Case {
        QStringList args;
        QByteArray input;
        const char* word;
    } cases[] = {
        {{"verify", "--key", publicKey()}, tampered, "authentication"},
        {{"verify", "--key", publicKey()}, signedFeed.out + QByteArray(16384, ' '), "tooLarge"},
        {{"verify", "--key", "AAAA"}, signedFeed.out, "key"},
        {{"verify", "--key", publicKey()}, "{", "decoding"},
    };
    for (const Case& c : cases) {
        ToolRun r = tool(c.args, c.input);
        EXPECT_EQ(r.exitCode, 1) << c.word;
        // The failure contract is exit code 1, a single word on stderr and nothing on stdout, so a
        // failed verify never prints a payload.
        EXPECT_EQ(r.err.trimmed(), QByteArray(c.word));
        EXPECT_TRUE(r.out.isEmpty());
    }
}

TEST(ReleaseTool, RunChecksOffersDownloadsAndRecordsActivity) {
    QTemporaryDir dir;
    ToolRun signedFeed = tool({"sign", "--key", keyFile(), write(dir, "payload.json", payload("1.4", 42))});
    ASSERT_EQ(signedFeed.exitCode, 0);
    // tool() blocks this thread until the child process ends, so the service has to answer without
    // help from it.
    LoopbackService service;
    const std::string feedBody = signedFeed.out.trimmed().toStdString();
    service.server.setHandler([feedBody](const RecordedRequest& r) {
        if (r.target == "/v1/apps/brevold/release.json")
            return LoopbackReply::json(200, feedBody);
        if (r.target == "/releases/brevold/Brevold-1.4.zip")
            return LoopbackReply::json(200, kPackage.toStdString());
        if (r.target == "/v1/apps/brevold/activity")
            return LoopbackReply{204, {}, "", false, {}, {}};
        return LoopbackReply::json(404, "");
    });
    const QString ca = write(dir, "ca.pem", serviceCertificates().authority.toPem());
    const QString destination = dir.filePath("Brevold-1.4.zip");
    // The installed 1.3 (41) is below the feed's 1.4 (42) and system 13.0.0 meets the minimum
    // 12.0, so an offer is due. The fixed time makes the recorded day predictable, and both runs
    // share defaults.json, which is how the second run knows about the first.
    const QStringList common = {"run", "--base", "https://" + kServiceHost, "--key", publicKey(), "--connect-to",
                                QString("127.0.0.1:%1").arg(service.front.port()), "--ca", ca, "--defaults",
                                dir.filePath("defaults.json"), "--installed", "1.3", "41", "--system", "13.0.0",
                                "--now", "2026-03-07T12:00:00Z"};
    ToolRun r = tool(common + QStringList{"--download", destination});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("STATUS 다운로드가 완료되었습니다.|\n")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("OFFER 1.4\n"));
    EXPECT_TRUE(r.out.contains("REVEAL " + destination.toUtf8()));
    QFile saved(destination);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), kPackage);

    auto requests = service.server.requests();
    // Feed, package and activity. Their order is left open, so the loop looks for the activity
    // record by its path.
    ASSERT_EQ(requests.size(), 3u);
    bool sawActivity = false;
    for (const auto& request : requests)
        if (request.target == "/v1/apps/brevold/activity") {
            sawActivity = true;
            EXPECT_EQ(request.method, "POST");
            EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(request.body)).object().value("day").toString(), "2026-03-07");
        }
    EXPECT_TRUE(sawActivity);

    // Same day again: not due, nothing offered, nothing sent.
    ToolRun again = tool(common);
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_TRUE(again.out.startsWith("STATUS |")) << again.out.toStdString();
    // Still the three requests of the first run: the second did not even fetch the feed.
    EXPECT_EQ(service.server.requestCount(), 3u);
}
