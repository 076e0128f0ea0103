// brevold-release: the developer's tool for the release channel (never installed).
//   verify --key B64 [FILE]       prints the verified release as JSON, or the failure's name on
//                                 stderr with exit status 1
//   sign --key KEYFILE PAYLOAD    prints the signed envelope of the payload file (KEYFILE holds
//                                 the 128 hex digits of an Ed25519 secret key)
//   run --base URL --key B64 --connect-to IP:PORT --ca PEM --defaults FILE
//       --installed VERSION BUILD --system X.Y.Z --now ISO [--user] [--download DEST]
//                                 one update check and one activity record against a service,
//                                 then "STATUS key|argument" and, when offered, "OFFER version"

#include "app/distribution/model/AppDistribution.h"
#include "platform/defaults/Defaults.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <sodium.h>

#include <cstdio>
#include <iostream>

using namespace brevold;

namespace {

// Exit status 2 stands for a command that could not be carried out as given; verify keeps 1 for a
// feed that was read and refused.
int usage() {
    std::fprintf(stderr, "usage: brevold-release verify --key B64 [FILE] | sign --key KEYFILE PAYLOAD | run ...\n");
    return 2;
}

// An empty path means standard input. In the other branch the comma expression sets the file name
// before opening, so one condition covers both sources.
std::optional<QByteArray> readAll(const QString& path) {
    QFile file;
    if (path.isEmpty() ? !file.open(stdin, QIODevice::ReadOnly) : (file.setFileName(path), !file.open(QIODevice::ReadOnly)))
        return std::nullopt;
    // One byte past the feed limit is enough to refuse it.
    return file.read(AppDistributionAPI::packageLimit);
}

// The certificate authorities (PEM) of a file; none when it cannot be read.
QList<QByteArray> caBundle(const QString& path) {
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return {};
    return {file.readAll()};
}

// Takes the argument after the first occurrence of the name, as it stands, even if it looks like
// another option. A name that is absent or comes last gives an empty string.
QString option(const QStringList& args, const QString& name) {
    const qsizetype at = args.indexOf(name);
    return at >= 0 && at + 1 < args.size() ? args[at + 1] : QString();
}

int verify(const QStringList& args) {
    // The file sits at index 4, after the program, "verify", "--key" and the key; without it
    // value(0) is empty and the feed comes from standard input.
    const QStringList rest = args.mid(4);
    auto key = AppDistributionAPI::decodeBase64(option(args, "--key").toLatin1());
    auto body = readAll(rest.value(0));
    if (!body) {
        std::fprintf(stderr, "cannot read the feed\n");
        return 2;
    }
    // A key that does not decode is passed on as empty bytes, so that the refusal comes from the
    // same verification as any other and is printed by name.
    auto result = AppDistributionAPI::verify(*body, key.value_or(QByteArray()));
    if (!result.release) {
        std::fprintf(stderr, "%s\n", rawValue(result.failure));
        return 1;
    }
    const SignedAppRelease& r = *result.release;
    // The casts pick one QJsonValue constructor where std::int64_t and qint64 are different types.
    // QJsonObject sorts its keys, so the output starts with "build", not "schema".
    QJsonObject json{{"schema", qint64(r.schema)}, {"version", r.version}, {"build", qint64(r.build)},
                     {"minimumSystemVersion", r.minimumSystemVersion}, {"packagePath", r.packagePath}, {"sha256", r.sha256}};
    std::printf("%s\n", QJsonDocument(json).toJson(QJsonDocument::Compact).constData());
    return 0;
}

int sign(const QStringList& args) {
    auto keyText = readAll(option(args, "--key"));
    auto payload = readAll(args.value(4));
    // The payload must be a named file: an empty path would have meant standard input in readAll.
    if (!keyText || !payload || args.value(4).isEmpty())
        return usage();
    unsigned char secret[crypto_sign_SECRETKEYBYTES];
    size_t length = 0;
    const QByteArray hex = keyText->trimmed();
    // With no characters to ignore and no end pointer, any character that is not a hex digit fails
    // the decoding, hence the trimming of a final newline. Too short a key still decodes (126
    // digits give 63 bytes), which is why the length is checked as well.
    if (sodium_hex2bin(secret, sizeof secret, hex.constData(), static_cast<size_t>(hex.size()), nullptr, &length, nullptr) != 0 ||
        length != sizeof secret) {
        std::fprintf(stderr, "the key file must hold 128 hex digits\n");
        return 1;
    }
    unsigned char signature[crypto_sign_BYTES];
    // The signature covers the file's exact bytes, and the envelope carries those same bytes in
    // base64. Parsing and rewriting the payload in between would change them and break the
    // signature.
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(payload->constData()),
                         static_cast<unsigned long long>(payload->size()), secret);
    sodium_memzero(secret, sizeof secret);
    QJsonObject envelope{{"payload", QString::fromLatin1(payload->toBase64())},
                         {"signature", QString::fromLatin1(QByteArray(reinterpret_cast<char*>(signature), 64).toBase64())}};
    std::printf("%s\n", QJsonDocument(envelope).toJson(QJsonDocument::Compact).constData());
    return 0;
}

// Drives the real update service with its surroundings replaced by command-line values: the clock,
// the installed version, the system version and the connection. It starts both requests, turns the
// event loop until they settle, then prints the outcome.
int run(QCoreApplication& app, const QStringList& args) {
    const QStringList connectTo = option(args, "--connect-to").split(u':');
    const auto key = AppDistributionAPI::decodeBase64(option(args, "--key").toLatin1());
    const QString defaultsPath = option(args, "--defaults");
    const qsizetype installedAt = args.indexOf("--installed");
    const QDateTime now = QDateTime::fromString(option(args, "--now"), Qt::ISODate);
    // "--installed" needs two values after it: at index 3 they are 4 and 5, so at least 6
    // arguments are required. The address must split into exactly two parts at the colon, which
    // rules out IPv6 literals.
    if (connectTo.size() != 2 || !key || defaultsPath.isEmpty() || installedAt < 0 || installedAt + 2 >= args.size() || !now.isValid())
        return usage();

    DistributionTransport transport;
    transport.base = QUrl(option(args, "--base"));
    transport.connectOverride = HttpConnectOverride{connectTo[0], static_cast<quint16>(connectTo[1].toUInt()),
                                                   caBundle(option(args, "--ca"))};
    Defaults defaults(defaultsPath);
    const QString destination = option(args, "--download");
    std::optional<QString> offered;

    AppDistributionServices s;
    s.defaults = &defaults;
    // The clock stands still at --now for the whole run.
    s.now = [now] { return now; };
    s.base = transport.base;
    s.fetch = [transport](const DistributionRequest& r, qint64 limit, QObject* receiver, std::function<void(DistributionOutcome)> done) {
        return DistributionHTTP::read(r, limit, receiver, std::move(done), transport);
    };
    s.download = [transport](const SignedAppRelease& r, QObject* receiver, std::function<void(DistributionOutcome)> done) {
        return DistributionHTTP::downloadPackage(r, receiver, std::move(done), transport);
    };
    s.verificationKey = *key;
    s.installedVersion = args[installedAt + 1];
    s.installedBuild = AppDistribution::parseBuild(args[installedAt + 2]);
    // Parts left out count as 0: "14.2" becomes 14, 2, 0.
    const QStringList system = option(args, "--system").split(u'.');
    s.system = {system.value(0).toInt(), system.value(1).toInt(), system.value(2).toInt()};
    s.chooseDestination = [destination](const QString&) -> std::optional<QString> { return destination; };
    s.reveal = [](const QString& path) { std::printf("REVEAL %s\n", qPrintable(path)); };
    s.alert = [](const QString&) {};
    bool downloading = false;
    // The offer goes back to the service, which exists once the offer can be called.
    AppDistribution* target = nullptr;
    // Captures by reference, so the variables it uses must outlive the service; they are declared
    // before it and therefore destroyed after it.
    s.offer = [&](const SignedAppRelease& release) {
        offered = release.version;
        if (!destination.isEmpty()) {
            // Set before the download starts, so that settled() waits for it from the first
            // moment.
            downloading = true;
            target->download(release);
        }
    };
    AppDistribution service(s);
    target = &service;

    service.checkForUpdates(args.contains("--user"));
    service.sendActivity();
    // The check, the activity record and the download can end in any order, so all three are
    // tested together. With a download under way, the status must have left both the downloading
    // text and the offer's text, since the offer's may still stand before the download replaces
    // it.
    auto settled = [&] {
        const QString key = service.statusKey();
        const bool downloadDone = !downloading || (key != QStringLiteral("업데이트 다운로드 중…") && key != QStringLiteral("버전 %@ 업데이트가 있습니다."));
        return !service.checking() && !service.activityRunning() && downloadDone;
    };
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        if (settled())
            app.quit();
    });
    // The poll has no limit of its own; the wait ends because each request does, within the total
    // time-out that read sets.
    poll.start(10);
    if (!settled())
        app.exec();
    defaults.flush();
    std::printf("STATUS %s|%s\n", qPrintable(service.statusKey()), qPrintable(service.statusArgument().value_or(QString())));
    if (offered)
        std::printf("OFFER %s\n", qPrintable(*offered));
    // A failed check also exits with 0: the result is in the STATUS line, not in the exit status.
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Must come before any signing or verifying. A negative value is the only failure; 1 just
    // means libsodium was already initialised.
    if (sodium_init() < 0)
        return 2;
    const QStringList args = app.arguments();
    const QString command = args.value(1);
    // verify and sign want "--key" in this exact place because they find their file by position;
    // run looks its options up by name, in any order.
    if (command == "verify" && args.value(2) == "--key")
        return verify(args);
    if (command == "sign" && args.value(2) == "--key")
        return sign(args);
    if (command == "run")
        return run(app, args);
    return usage();
}
