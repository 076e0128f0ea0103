// distribution_bench [rounds] [verify|download]: prints the figures of the release channel.
//  1. Median time to verify a 16 KiB signed feed, beside one Ed25519 verify of `openssl speed`
//     measured right after it, for each of `rounds` rounds (default 1).
//  2. A 64 MiB package over loopback HTTPS with digest and atomic write (the service's own
//     download path), beside `curl --resolve ... -o f && sha256sum f` through the same server;
//     the peak RSS growth of the download and the longest gap of a 1 ms main-thread heartbeat.

#include "app/distribution/model/AppDistribution.h"
#include "platform/defaults/Defaults.h"
#include "tests/app/distribution/model/DistributionFixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <sodium.h>

#include <algorithm>
#include <vector>
#include <cstdio>

using namespace brevold;
using namespace brevold::test;
namespace API = brevold::AppDistributionAPI;

namespace {

// Returns the number after the first line that starts with `field`, so the field must carry its
// colon: "VmRSS:" on "VmRSS:   20480 kB" gives 20480. A field that is not found gives 0.
long statusKiB(const char* field) {
    QFile status("/proc/self/status");
    status.open(QIODevice::ReadOnly);
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(static_cast<qsizetype>(strlen(field))).trimmed().split(' ').value(0).toLong();
    return 0;
}

// Uses the fourth column, verifications per second, because the seconds columns are rounded to
// four decimals. In the sample row 15000.0 becomes 1e6 / 15000 = 66.7 us, where the 0.0001s column
// could only say 100. Returns -1 when no row matches, for instance when openssl cannot be started;
// callers test for a figure above 0.
double opensslVerifyMicros() {
    QProcess p;
    p.start("openssl", {"speed", "-seconds", "2", "ed25519"});
    p.waitForFinished(120000);
    const QString out = QString::fromLatin1(p.readAllStandardOutput());
    // "253 bits EdDSA (Ed25519)   0.0000s   0.0001s  48000.0  15000.0"
    QRegularExpression row("Ed25519\\)\\s+([0-9.]+)s\\s+([0-9.]+)s\\s+([0-9.]+)\\s+([0-9.]+)");
    auto m = row.match(out);
    return m.hasMatch() ? 1e6 / m.captured(4).toDouble() : -1;
}

// Takes a copy because nth_element reorders it. Needs at least one value. An even count gives the
// upper of the two middle values: {1, 2, 3, 4} picks index 2, which is 3.
double median(std::vector<double> values) {
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

// Each round: the median of 3000 feed verifications, then one `openssl speed` verify figure right
// after it, so both see the same load; the ratio per round and its spread over the rounds.
void benchVerify(int rounds) {
    unsigned char pk[32], sk[64], sig[64];
    crypto_sign_keypair(pk, sk);
    // The long notes bring the compact payload to about 11,200 bytes, so its Base64 form and the
    // signature still fit under the feed limit.
    QJsonObject record{{"schema", 1}, {"version", "1.4"}, {"build", 42}, {"minimumSystemVersion", "12.0"},
                       {"packagePath", "/releases/brevold/Brevold-1.4.zip"}, {"sha256", QString(64, u'a')},
                       {"notes", QString(11000, u'n')}};
    const QByteArray payload = QJsonDocument(record).toJson(QJsonDocument::Compact);
    // The signature covers the raw JSON bytes, not their Base64 text, so exactly these bytes must
    // go into the body below.
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(payload.constData()),
                         static_cast<unsigned long long>(payload.size()), sk);
    QByteArray body = "{\"payload\":\"" + payload.toBase64() + "\",\"signature\":\"" +
                      QByteArray(reinterpret_cast<char*>(sig), 64).toBase64() + "\"}";
    // Trailing spaces are legal JSON whitespace: they bring the body up to the limit without
    // changing the payload or its signature. About 15,060 bytes grow to 16384 here.
    body += QByteArray(API::feedLimit - body.size(), ' ');
    const QByteArray key(reinterpret_cast<char*>(pk), 32);
    std::vector<double> crypto;
    // A baseline of the signature check alone; what the feed figure shows above it is the cost of
    // the work around that check.
    for (int i = 0; i < 3000; ++i) {
        QElapsedTimer t;
        t.start();
        if (crypto_sign_verify_detached(sig, reinterpret_cast<const unsigned char*>(payload.constData()),
                                          static_cast<unsigned long long>(payload.size()), pk) != 0)
            std::printf("verify failed\n");
        crypto.push_back(t.nsecsElapsed() / 1000.0);
    }
    std::printf("libsodium verify of the payload alone: median %.1f us\n", median(crypto));
    std::vector<double> ratios, ours, theirs;
    for (int round = 0; round < rounds; ++round) {
        std::vector<double> micros;
        for (int i = 0; i < 3000; ++i) {
            QElapsedTimer t;
            t.start();
            auto result = API::verify(body, key);
            micros.push_back(t.nsecsElapsed() / 1000.0);
            // Checked after the sample is stored, so the printing stays out of the timing.
            if (!result.release)
                std::printf("verify failed\n");
        }
        const double feed = median(micros);
        const double openssl = opensslVerifyMicros();
        std::printf("round %d: feed verify (16384 bytes) median %.1f us; openssl ed25519 verify %.1f us; ratio %.2f\n",
                    round + 1, feed, openssl, openssl > 0 ? feed / openssl : 0.0);
        // Shows each round as it ends even when stdout is a pipe or a file, where it is buffered
        // in full.
        std::fflush(stdout);
        ours.push_back(feed);
        theirs.push_back(openssl);
        // Keeps the -1 of a missing openssl figure out of the ratios.
        if (openssl > 0)
            ratios.push_back(feed / openssl);
    }
    // Without a ratio, minmax_element would return end iterators, which must not be dereferenced
    // below.
    if (ratios.empty())
        return;
    const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
    const auto [oursLow, oursHigh] = std::minmax_element(ours.begin(), ours.end());
    const auto [theirsLow, theirsHigh] = std::minmax_element(theirs.begin(), theirs.end());
    std::printf("feed verify (16384 bytes): median %.1f us (%.1f-%.1f); openssl ed25519 verify %.1f us (%.1f-%.1f); "
                "ratio median %.2f (%.2f-%.2f, %zu rounds; goal 2)\n",
                median(ours), *oursLow, *oursHigh, median(theirs), *theirsLow, *theirsHigh, median(ratios), *low, *high,
                ratios.size());
}

// Runs three rounds whatever `rounds` says. Each one times curl first and then the download, which
// needs the event loop of `app` to make progress.
void benchDownload(QCoreApplication& app) {
    const QByteArray package(static_cast<qsizetype>(API::packageLimit), 'z');
    const QString sha = API::hexDigest(API::sha256(package));
    LoopbackService service;
    const std::string body = package.toStdString();
    // Written from the one buffer, so the server holds no copy per request.
    service.server.setHandler([&body](const RecordedRequest&) {
        return LoopbackReply::withScript([&body](LoopbackConnection& c) {
            c.writeHead(200, {{"Content-Length", std::to_string(body.size())}});
            c.write(body);
        });
    });
    QTemporaryDir dir;
    QFile ca(dir.filePath("ca.pem"));
    ca.open(QIODevice::WriteOnly);
    ca.write(serviceCertificates().authority.toPem());
    // Closing flushes the certificate to disk before curl, a separate process, reads it.
    ca.close();

    for (int round = 0; round < 3; ++round) {
        // curl and sha256sum through the same loopback server.
        QElapsedTimer curlTimer;
        curlTimer.start();
        QProcess curl;
        const QString url = QString("https://%1:%2/releases/brevold/Brevold-1.4.zip").arg(kServiceHost).arg(service.front.port());
        curl.start("bash", {"-c", QString("curl -sf --cacert %1 --resolve %2:%3:127.0.0.1 %4 -o %5/f && sha256sum %5/f >/dev/null")
                                      .arg(ca.fileName(), kServiceHost).arg(service.front.port()).arg(url, dir.path())});
        // Blocks without running this thread's event loop, so the loopback server has to answer
        // from elsewhere.
        curl.waitForFinished(300000);
        const double curlMs = curlTimer.elapsed();

        Defaults defaults(dir.filePath("defaults.json"));
        AppDistributionServices s;
        s.defaults = &defaults;
        s.now = [] { return QDateTime::currentDateTimeUtc(); };
        s.base = service.transport().base;
        const DistributionTransport transport = service.transport();
        s.download = [transport](const SignedAppRelease& r, QObject* receiver, std::function<void(DistributionOutcome)> done) {
            return DistributionHTTP::downloadPackage(r, receiver, std::move(done), transport);
        };
        const QString destination = dir.filePath(QString("Brevold-%1.zip").arg(round));
        // Answers at once with a fixed path, so no dialog time enters the measurement.
        s.chooseDestination = [destination](const QString&) -> std::optional<QString> { return destination; };
        AppDistribution distribution(s);

        QFile::remove(dir.filePath("f"));
        QFile clear("/proc/self/clear_refs");
        if (clear.open(QIODevice::WriteOnly))
            clear.write("5"); // resets the peak RSS
        clear.close();
        // Must be read after the peak is reset and before the download starts, so that the later
        // peak minus this value is the growth of this round. The server's handler runs in this
        // process too, so its memory counts.
        const long rssBefore = statusKiB("VmRSS:");
        qint64 worstGap = 0;
        QElapsedTimer beat;
        QTimer heartbeat;
        heartbeat.setTimerType(Qt::PreciseTimer);
        heartbeat.setInterval(1);
        QObject::connect(&heartbeat, &QTimer::timeout, [&] {
            // The gap includes the timer's own 1 ms interval, so an undisturbed thread shows about
            // 1 ms rather than 0.
            worstGap = std::max(worstGap, beat.nsecsElapsed());
            beat.restart();
        });
        QElapsedTimer ours;
        ours.start();
        // Started before the heartbeat, since the first tick already reads it.
        beat.start();
        heartbeat.start();
        distribution.download({1, "1.4", 42, "12.0", "/releases/brevold/Brevold-1.4.zip", sha});
        // The literal must equal the status key exactly, or the loop ends at once and the time
        // means nothing. Failure also leaves this status, so the status text printed below tells
        // how the round ended.
        while (distribution.statusKey() == QStringLiteral("업데이트 다운로드 중…"))
            app.processEvents(QEventLoop::WaitForMoreEvents, 50);
        const double oursMs = ours.elapsed();
        heartbeat.stop();
        // VmHWM is the peak since the reset, in KiB: 61440 after a start of 40960 prints as 20.0
        // MiB of growth.
        const long peak = statusKiB("VmHWM:");
        std::printf("64 MiB download: ours %.0f ms (%s), curl+sha256sum %.0f ms, ratio %.2f; peak RSS growth %.1f MiB; "
                    "longest main-thread gap %.1f ms\n",
                    oursMs, qPrintable(distribution.statusText()), curlMs, oursMs / curlMs, (peak - rssBefore) / 1024.0,
                    worstGap / 1e6);
        QFile::remove(destination);
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // A negative result is the only failure; sodium_init returns 1 when the library is already
    // initialized.
    if (sodium_init() < 0)
        return 1;
    // distribution_bench [rounds] [verify|download]
    const QStringList args = app.arguments();
    // toInt gives 0 for a missing or non-numeric argument, so "abc", "-3" and nothing at all each
    // mean one round.
    const int rounds = std::max(1, args.value(1).toInt() > 0 ? args.value(1).toInt() : 1);
    // The mode is read only from the second argument: `distribution_bench verify` runs both parts
    // with one round, and `distribution_bench 5 verify` runs only the first. An unknown word runs
    // neither.
    const QString only = args.value(2);
    if (only.isEmpty() || only == QLatin1String("verify"))
        benchVerify(rounds);
    if (only.isEmpty() || only == QLatin1String("download"))
        benchDownload(app);
    return 0;
}
