#include "app/distribution/model/AppDistributionAPI.h"

#include "distribution/DistributionConfig.h"
#include "platform/http/StrictJson.h"

#include <nlohmann/json.hpp>
#include <sodium.h>

#include <array>
#include <cstdio>
#include <limits>

namespace brevold {

namespace {

// Mixed into every pseudonym so the values mean nothing outside this record. Not a secret: the
// per-install secret is what keeps the values unlinkable.
constexpr char kHashPrefix[] = "app.brevold.distribution.activity.v1/";
static_assert(sizeof(kHashPrefix) - 1 == 37);

bool initSodium() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

const std::string* rawStringMember(const nlohmann::json& object, const char* name) {
    auto it = object.find(name);
    return it == object.end() || !it->is_string() ? nullptr : it->get_ptr<const std::string*>();
}

std::optional<QString> stringMember(const nlohmann::json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

// Only integer tokens within the signed 64-bit range: 1.0, 1e0 or 2^63 are not integers here.
std::optional<std::int64_t> integerMember(const nlohmann::json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end())
        return std::nullopt;
    if (it->is_number_unsigned()) {
        auto value = it->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(value);
    }
    if (it->is_number_integer())
        return it->get<std::int64_t>();
    return std::nullopt;
}

bool isLowerHex(const QString& text) {
    if (text.size() != 64)
        return false;
    for (QChar c : text)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
            return false;
    return true;
}

QUrl appending(const QUrl& base, const QString& path) {
    if (base.isEmpty())
        return {};
    QUrl url = base;
    QString current = url.path();
    if (!current.endsWith(u'/'))
        current += u'/';
    url.setPath(current + path);
    return url;
}

FeedVerification refused(FeedFailure failure) { return {std::nullopt, failure}; }

// The value of each base64 character of the standard alphabet, 0xff for every other byte.
constexpr std::array<unsigned char, 256> kBase64Values = [] {
    std::array<unsigned char, 256> values{};
    values.fill(0xff);
    const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (unsigned char i = 0; i < 64; ++i)
        values[static_cast<unsigned char>(alphabet[i])] = i;
    return values;
}();

bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The feed as the service writes it: one object holding exactly the members "payload" and
// "signature", each a string of base64 characters (no escapes), with JSON whitespace around the
// tokens. Such a document is valid JSON with the same two values any parser reads from it; the
// strings are found in one pass instead of lexing 16 KiB character by character. Anything else
// (other members, escapes, a byte-order mark) gives nothing and goes through the full parser.
std::optional<std::pair<QByteArray, QByteArray>> plainEnvelope(const QByteArray& body) {
    const char* at = body.constData();
    const char* const end = at + body.size();
    auto skipSpace = [&] {
        while (at != end && isJsonSpace(*at))
            ++at;
    };
    auto take = [&](char c) {
        skipSpace();
        if (at == end || *at != c)
            return false;
        ++at;
        return true;
    };
    // A string of base64 characters, its closing quote included; null for anything else.
    auto base64String = [&]() -> std::optional<QByteArray> {
        if (!take('"'))
            return std::nullopt;
        const char* start = at;
        while (at != end && (kBase64Values[static_cast<unsigned char>(*at)] != 0xff || *at == '='))
            ++at;
        if (at == end || *at != '"')
            return std::nullopt;
        return QByteArray::fromRawData(start, at++ - start);
    };
    std::optional<QByteArray> payload, signature;
    if (!take('{'))
        return std::nullopt;
    for (int member = 0; member < 2; ++member) {
        if (member == 1 && !take(','))
            return std::nullopt;
        auto name = base64String();
        if (!name || !take(':'))
            return std::nullopt;
        auto value = base64String();
        if (!value)
            return std::nullopt;
        if (*name == "payload" && !payload)
            payload = value;
        else if (*name == "signature" && !signature)
            signature = value;
        else
            return std::nullopt;
    }
    if (!take('}'))
        return std::nullopt;
    skipSpace();
    if (at != end)
        return std::nullopt;
    return std::pair{*payload, *signature};
}

} // namespace

FeedFailure feedFailure(DistributionError error) {
    switch (error) {
    case DistributionError::invalidResponse: return FeedFailure::invalidResponse;
    case DistributionError::authentication: return FeedFailure::authentication;
    case DistributionError::invalidRelease: return FeedFailure::invalidRelease;
    case DistributionError::tooLarge: return FeedFailure::tooLarge;
    case DistributionError::unavailable: return FeedFailure::unavailable;
    }
    return FeedFailure::unavailable;
}

const char* rawValue(FeedFailure failure) {
    switch (failure) {
    case FeedFailure::invalidResponse: return "invalidResponse";
    case FeedFailure::authentication: return "authentication";
    case FeedFailure::invalidRelease: return "invalidRelease";
    case FeedFailure::tooLarge: return "tooLarge";
    case FeedFailure::unavailable: return "unavailable";
    case FeedFailure::decoding: return "decoding";
    case FeedFailure::key: return "key";
    }
    return "decoding";
}

namespace AppDistributionAPI {

QUrl baseURL() {
    static const QUrl url = QUrl(QString::fromLatin1(distribution_config::kBaseURL), QUrl::StrictMode);
    return url;
}

QUrl releaseURL(const QUrl& base) { return appending(base, QStringLiteral("v1/apps/brevold/release.json")); }
QUrl activityURL(const QUrl& base) { return appending(base, QStringLiteral("v1/apps/brevold/activity")); }
QUrl packageURL(const QUrl& base, const SignedAppRelease& release) {
    return appending(base, release.packagePath.mid(1));
}
QUrl releaseURL() { return releaseURL(baseURL()); }
QUrl activityURL() { return activityURL(baseURL()); }
QUrl packageURL(const SignedAppRelease& release) { return packageURL(baseURL(), release); }

QByteArray verificationKey() {
    static const QByteArray key = [] {
        QByteArray text(distribution_config::kPublicKeyBase64);
        if (text.isEmpty())
            return QByteArray(reinterpret_cast<const char*>(kGeneratedFeedPublicKey), 32);
        auto decoded = decodeBase64(text);
        return decoded && decoded->size() == 32 ? *decoded : QByteArray();
    }();
    return key;
}

// Canonical padded base64 only: whole groups of four, '=' only as the last one or two characters,
// and the bits a padded group leaves unused all zero. One table lookup per character (the
// constant-time decoder of libsodium spends several times that on a 16 KiB feed).
std::optional<QByteArray> decodeBase64(const QByteArray& text) {
    const qsizetype size = text.size();
    if (size % 4 != 0)
        return std::nullopt;
    if (size == 0)
        return QByteArray();
    const auto* in = reinterpret_cast<const unsigned char*>(text.constData());
    const int padding = in[size - 1] != '=' ? 0 : in[size - 2] != '=' ? 1 : 2;
    QByteArray out(size / 4 * 3 - padding, Qt::Uninitialized);
    auto* write = reinterpret_cast<unsigned char*>(out.data());
    const qsizetype whole = padding ? size - 4 : size;
    for (qsizetype i = 0; i < whole; i += 4) {
        const unsigned a = kBase64Values[in[i]], b = kBase64Values[in[i + 1]], c = kBase64Values[in[i + 2]],
                       d = kBase64Values[in[i + 3]];
        if ((a | b | c | d) & 0x80)
            return std::nullopt;
        const unsigned group = a << 18 | b << 12 | c << 6 | d;
        *write++ = static_cast<unsigned char>(group >> 16);
        *write++ = static_cast<unsigned char>(group >> 8);
        *write++ = static_cast<unsigned char>(group);
    }
    if (padding) {
        const unsigned char* last = in + size - 4;
        const unsigned a = kBase64Values[last[0]], b = kBase64Values[last[1]];
        const unsigned c = padding == 1 ? kBase64Values[last[2]] : 0;
        if ((a | b | c) & 0x80)
            return std::nullopt;
        if (padding == 2 ? (b & 0x0f) != 0 : (c & 0x03) != 0)
            return std::nullopt;
        const unsigned group = a << 18 | b << 12 | c << 6;
        *write++ = static_cast<unsigned char>(group >> 16);
        if (padding == 1)
            *write++ = static_cast<unsigned char>(group >> 8);
    }
    return out;
}

bool isValidVersion(const QString& text) {
    const QStringList parts = text.split(u'.');
    if (parts.size() < 2 || parts.size() > 3)
        return false;
    for (const QString& part : parts) {
        if (part.isEmpty() || part.size() > 4)
            return false;
        for (QChar c : part)
            if (c < u'0' || c > u'9')
                return false;
        if (part.size() > 1 && part.front() == u'0')
            return false;
    }
    return true;
}

FeedVerification verify(const QByteArray& body, const QByteArray& key) {
    if (body.size() > feedLimit)
        return refused(FeedFailure::tooLarge);
    std::optional<std::pair<QByteArray, QByteArray>> texts = plainEnvelope(body);
    std::optional<nlohmann::json> envelope;
    if (!texts) {
        envelope = parseStrictJson(body);
        if (!envelope || !envelope->is_object())
            return refused(FeedFailure::decoding);
        const std::string* payloadText = rawStringMember(*envelope, "payload");
        const std::string* signatureText = rawStringMember(*envelope, "signature");
        if (!payloadText || !signatureText)
            return refused(FeedFailure::decoding);
        texts = std::pair{QByteArray::fromRawData(payloadText->data(), static_cast<qsizetype>(payloadText->size())),
                          QByteArray::fromRawData(signatureText->data(), static_cast<qsizetype>(signatureText->size()))};
    }
    auto payload = decodeBase64(texts->first);
    if (!payload)
        return refused(FeedFailure::authentication);
    auto signature = decodeBase64(texts->second);
    if (!signature)
        return refused(FeedFailure::authentication);
    if (key.size() != crypto_sign_PUBLICKEYBYTES || !initSodium())
        return refused(FeedFailure::key);
    if (signature->size() != crypto_sign_BYTES ||
        crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature->constData()),
                                    reinterpret_cast<const unsigned char*>(payload->constData()),
                                    static_cast<unsigned long long>(payload->size()),
                                    reinterpret_cast<const unsigned char*>(key.constData())) != 0)
        return refused(FeedFailure::authentication);

    auto record = parseStrictJson(*payload);
    if (!record || !record->is_object())
        return refused(FeedFailure::decoding);
    auto schema = integerMember(*record, "schema");
    auto version = stringMember(*record, "version");
    auto build = integerMember(*record, "build");
    auto minimum = stringMember(*record, "minimumSystemVersion");
    auto packagePath = stringMember(*record, "packagePath");
    auto sha = stringMember(*record, "sha256");
    if (!schema || !version || !build || !minimum || !packagePath || !sha)
        return refused(FeedFailure::decoding);
    SignedAppRelease release{*schema, *version, *build, *minimum, *packagePath, *sha};

    if (release.schema != 1 || release.build <= 0 || !isValidVersion(release.version) ||
        !isValidVersion(release.minimumSystemVersion) ||
        release.packagePath != QStringLiteral("/releases/brevold/Brevold-") + release.version + QStringLiteral(".zip") ||
        !isLowerHex(release.sha256))
        return refused(FeedFailure::invalidRelease);
    return {release, FeedFailure::decoding};
}

bool systemSatisfies(const QString& required, SystemVersion system) {
    std::vector<long long> numbers;
    for (const QString& piece : required.split(u'.', Qt::SkipEmptyParts)) {
        bool ok = false;
        long long value = piece.toLongLong(&ok);
        if (ok)
            numbers.push_back(value);
    }
    if (numbers.size() < 2)
        return false;
    long long major = numbers[0], minor = numbers[1], patch = numbers.size() == 3 ? numbers[2] : 0;
    if (system.major != major)
        return system.major > major;
    if (system.minor != minor)
        return system.minor > minor;
    return system.patch >= patch;
}

QString hexDigest(const std::array<unsigned char, 32>& digest) {
    char text[65];
    for (std::size_t i = 0; i < digest.size(); ++i)
        std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
    return QString::fromLatin1(text, 64);
}

std::array<unsigned char, 32> sha256(const QByteArray& bytes) {
    std::array<unsigned char, 32> digest{};
    initSodium();
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.constData()),
                       static_cast<unsigned long long>(bytes.size()));
    return digest;
}

QString utcDay(const QDateTime& date) {
    const QDate day = date.toUTC().date();
    return QString::asprintf("%04d-%02d-%02d", day.year(), day.month(), day.day());
}

QString hashLabel(const QString& label, const QByteArray& secret) {
    QByteArray input = QByteArray(kHashPrefix) + label.toUtf8() + secret;
    QString hex = hexDigest(sha256(input));
    sodium_memzero(input.data(), static_cast<size_t>(input.size()));
    return hex;
}

QByteArray activityBody(const QByteArray& secret, const QString& day, bool includeInstall) {
    nlohmann::json object = nlohmann::json::object();
    object["day"] = day.toStdString();
    object["activity"] = hashLabel(QStringLiteral("activity/") + day, secret).toStdString();
    if (includeInstall)
        object["install"] = hashLabel(QStringLiteral("install"), secret).toStdString();
    return QByteArray::fromStdString(object.dump());
}

bool versionIsLower(const QString& version, const QString& installed) {
    qsizetype i = 0, j = 0;
    auto isDigit = [](QChar c) { return c >= u'0' && c <= u'9'; };
    while (i < version.size() && j < installed.size()) {
        if (isDigit(version[i]) && isDigit(installed[j])) {
            qsizetype si = i, sj = j;
            while (i < version.size() && isDigit(version[i])) ++i;
            while (j < installed.size() && isDigit(installed[j])) ++j;
            QStringView a = QStringView(version).mid(si, i - si), b = QStringView(installed).mid(sj, j - sj);
            while (a.size() > 1 && a.front() == u'0') a = a.mid(1);
            while (b.size() > 1 && b.front() == u'0') b = b.mid(1);
            if (a.size() != b.size())
                return a.size() < b.size();
            if (int c = a.compare(b); c != 0)
                return c < 0;
        } else {
            if (version[i] != installed[j])
                return version[i] < installed[j];
            ++i;
            ++j;
        }
    }
    return (version.size() - i) < (installed.size() - j);
}

} // namespace AppDistributionAPI
} // namespace brevold
