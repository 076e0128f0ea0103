#include "app/distribution/model/AppDistributionAPI.h"

#include "distribution/DistributionConfig.h"
#include "platform/http/StrictJson.h"

#include <nlohmann/json.hpp>
#include <sodium.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string_view>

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

constexpr std::uint64_t kEveryByte = 0x0101010101010101ull;
constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

std::uint64_t eightBytes(const char* at) {
    std::uint64_t word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

// Whether some byte of the word is below `limit` (at most 0x80).
constexpr bool anyByteBelow(std::uint64_t word, unsigned limit) {
    return ((word - kEveryByte * limit) & ~word & kHighBits) != 0;
}

// Whether some byte of the word equals `byte`.
constexpr bool anyByteIs(std::uint64_t word, unsigned char byte) {
    return anyByteBelow(word ^ (kEveryByte * byte), 1);
}

// JSON whitespace from `at` on, eight blanks at a time where it can (a feed may be padded).
const char* skipJsonSpace(const char* at, const char* end) {
    while (end - at >= 8 && eightBytes(at) == kEveryByte * ' ')
        at += 8;
    while (at != end && isJsonSpace(*at))
        ++at;
    return at;
}

// A read position in a JSON text for the one-pass readers below.
struct JsonCursor {
    const char* at;
    const char* const end;
    explicit JsonCursor(const QByteArray& text) : at(text.constData()), end(text.constData() + text.size()) {}
    void skipSpace() { at = skipJsonSpace(at, end); }
    // The next token is `c`: it is passed.
    bool take(char c) {
        skipSpace();
        if (at == end || *at != c)
            return false;
        ++at;
        return true;
    }
};

// The feed as the service writes it: one object holding exactly the members "payload" and
// "signature", each a string of base64 characters (no escapes), with JSON whitespace around the
// tokens. Such a document is valid JSON with the same two values any parser reads from it; the
// strings are found in one pass instead of lexing 16 KiB character by character. Anything else
// (other members, a byte-order mark) gives nothing and goes through the full parser; so do two
// texts that are not both base64 (escapes, other bytes), which the caller finds as it decodes them.
std::optional<std::pair<QByteArray, QByteArray>> plainEnvelope(const QByteArray& body) {
    JsonCursor cursor(body);
    const char*& at = cursor.at;
    const char* const end = cursor.end;
    auto skipSpace = [&] { cursor.skipSpace(); };
    auto take = [&](char c) { return cursor.take(c); };
    // The bytes up to the next quote, that quote included. They are a JSON string of their own
    // only when they hold no escape, control character or the like; the caller decodes them as
    // base64, which takes nothing else, and otherwise reads the body with the full parser.
    auto quotedText = [&]() -> std::optional<QByteArray> {
        if (!take('"'))
            return std::nullopt;
        const char* start = at;
        const void* quote = std::memchr(at, '"', static_cast<std::size_t>(end - at));
        if (!quote)
            return std::nullopt;
        at = static_cast<const char*>(quote);
        return QByteArray::fromRawData(start, at++ - start);
    };
    std::optional<QByteArray> payload, signature;
    if (!take('{'))
        return std::nullopt;
    for (int member = 0; member < 2; ++member) {
        if (member == 1 && !take(','))
            return std::nullopt;
        auto name = quotedText();
        if (!name || !take(':'))
            return std::nullopt;
        auto value = quotedText();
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

// The members of a release record that the release takes, as read from the record.
struct RecordMembers {
    std::optional<std::int64_t> schema;
    std::optional<QString> version;
    std::optional<std::int64_t> build;
    std::optional<QString> minimumSystemVersion;
    std::optional<QString> packagePath;
    std::optional<QString> sha256;
};

// Bytes a JSON string holds as they are: printable ASCII but the quote and the backslash.
constexpr std::array<bool, 256> kPlainStringBytes = [] {
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x80; ++c)
        plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
    return plain;
}();

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The four hexadecimal digits of a \u escape at `at`, or -1.
int escapedUnit(const char* at, const char* end) {
    if (end - at < 4)
        return -1;
    int unit = 0;
    for (int i = 0; i < 4; ++i) {
        const int digit = hexValue(at[i]);
        if (digit < 0)
            return -1;
        unit = unit << 4 | digit;
    }
    return unit;
}

// The rest of a JSON string after its opening quote, checked as the JSON parser checks it: no
// control characters, only the defined escapes, \u escapes with paired surrogates, and well-formed
// UTF-8 (RFC 3629: no overlong forms, no surrogates, nothing above U+10FFFF). Returns the position
// after the closing quote, or null; `escaped` tells whether the string held an escape.
const char* skipString(const char* at, const char* end, bool& escaped) {
    escaped = false;
    while (at != end) {
        // Plain printable ASCII eight bytes at a time.
        while (end - at >= 8) {
            const std::uint64_t word = eightBytes(at);
            if ((word & kHighBits) != 0 || anyByteBelow(word, 0x20) || anyByteIs(word, '"') || anyByteIs(word, '\\'))
                break;
            at += 8;
        }
        if (at == end)
            break;
        const auto c = static_cast<unsigned char>(*at);
        if (kPlainStringBytes[c]) {
            ++at;
            continue;
        }
        if (c == '"')
            return at + 1;
        if (c < 0x20)
            return nullptr;
        if (c == '\\') {
            escaped = true;
            if (++at == end)
                return nullptr;
            const char e = *at++;
            if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't')
                continue;
            if (e != 'u')
                return nullptr;
            const int unit = escapedUnit(at, end);
            if (unit < 0)
                return nullptr;
            at += 4;
            if (unit >= 0xDC00 && unit <= 0xDFFF)
                return nullptr;
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                if (end - at < 2 || at[0] != '\\' || at[1] != 'u')
                    return nullptr;
                const int low = escapedUnit(at + 2, end);
                if (low < 0xDC00 || low > 0xDFFF)
                    return nullptr;
                at += 6;
            }
            continue;
        }
        // A multi-byte UTF-8 sequence: its length and the range of its second byte.
        int length;
        unsigned char low = 0x80, high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0)
                low = 0xA0;
            else if (c == 0xED)
                high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0)
                low = 0x90;
            else if (c == 0xF4)
                high = 0x8F;
        } else {
            return nullptr;
        }
        if (end - at < length)
            return nullptr;
        const auto second = static_cast<unsigned char>(at[1]);
        if (second < low || second > high)
            return nullptr;
        for (int i = 2; i < length; ++i) {
            const auto next = static_cast<unsigned char>(at[i]);
            if (next < 0x80 || next > 0xBF)
                return nullptr;
        }
        at += length;
    }
    return nullptr;
}

// A JSON number at `at` that is an integer within the signed or the unsigned 64-bit range (the
// parser keeps other numbers as floating point). Its value when it fits the signed range; `end`
// of the token in `next`. False for anything else.
bool readInteger(const char* at, const char* end, const char*& next, std::optional<std::int64_t>& value) {
    const bool negative = at != end && *at == '-';
    if (negative)
        ++at;
    if (at == end || *at < '0' || *at > '9')
        return false;
    if (*at == '0' && at + 1 != end && at[1] >= '0' && at[1] <= '9')
        return false;
    std::uint64_t magnitude = 0;
    for (; at != end && *at >= '0' && *at <= '9'; ++at) {
        const auto digit = static_cast<std::uint64_t>(*at - '0');
        if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return false;
        magnitude = magnitude * 10 + digit;
    }
    if (at != end && (*at == '.' || *at == 'e' || *at == 'E'))
        return false;
    constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (negative) {
        if (magnitude > largest + 1)
            return false;
        value = magnitude == largest + 1 ? std::numeric_limits<std::int64_t>::min()
                                         : -static_cast<std::int64_t>(magnitude);
    } else {
        value = magnitude <= largest ? std::optional<std::int64_t>(static_cast<std::int64_t>(magnitude))
                                     : std::nullopt;
    }
    next = at;
    return true;
}

// The release record as the signing tool writes it: one flat object whose values are strings,
// integers, true, false or null, read in one pass; strings are checked without being copied, but
// for the members the release takes. Anything this reader cannot be sure to read exactly as the
// full JSON parser does gives nothing, and the record goes through that parser: a nested value, a
// floating-point or out-of-range number, an escape in a member name or in a string the release
// takes, a member the release takes given twice, a byte-order mark, any syntax error.
std::optional<RecordMembers> plainRecord(const QByteArray& payload) {
    JsonCursor cursor(payload);
    const char*& at = cursor.at;
    const char* const end = cursor.end;
    auto skipSpace = [&] { cursor.skipSpace(); };
    auto take = [&](char c) { return cursor.take(c); };
    RecordMembers members;
    bool seen[6] = {};
    if (!take('{'))
        return std::nullopt;
    skipSpace();
    if (at != end && *at == '}') {
        ++at;
    } else {
        for (;;) {
            if (!take('"'))
                return std::nullopt;
            const char* nameStart = at;
            bool escaped = false;
            const char* afterName = skipString(at, end, escaped);
            if (!afterName || escaped)
                return std::nullopt;
            const std::string_view name(nameStart, static_cast<std::size_t>(afterName - 1 - nameStart));
            at = afterName;
            if (!take(':'))
                return std::nullopt;
            static constexpr std::string_view kNames[6] = {"schema", "version", "build", "minimumSystemVersion",
                                                           "packagePath", "sha256"};
            int member = -1;
            for (int i = 0; i < 6; ++i)
                if (name == kNames[i])
                    member = i;
            if (member >= 0) {
                if (seen[member])
                    return std::nullopt;
                seen[member] = true;
            }
            skipSpace();
            if (at == end)
                return std::nullopt;
            if (*at == '"') {
                const char* start = ++at;
                at = skipString(at, end, escaped);
                if (!at || (escaped && member >= 0))
                    return std::nullopt;
                const QString text = member >= 0 && member != 0 && member != 2
                                         ? QString::fromUtf8(start, at - 1 - start)
                                         : QString();
                switch (member) {
                case 1: members.version = text; break;
                case 3: members.minimumSystemVersion = text; break;
                case 4: members.packagePath = text; break;
                case 5: members.sha256 = text; break;
                default: break;
                }
            } else if (*at == '-' || (*at >= '0' && *at <= '9')) {
                std::optional<std::int64_t> value;
                if (!readInteger(at, end, at, value))
                    return std::nullopt;
                if (member == 0)
                    members.schema = value;
                else if (member == 2)
                    members.build = value;
            } else {
                static constexpr std::string_view kLiterals[3] = {"true", "false", "null"};
                bool literal = false;
                for (std::string_view word : kLiterals) {
                    if (static_cast<std::size_t>(end - at) >= word.size() && std::string_view(at, word.size()) == word) {
                        at += word.size();
                        literal = true;
                        break;
                    }
                }
                if (!literal)
                    return std::nullopt;
            }
            skipSpace();
            if (at != end && *at == ',') {
                ++at;
                continue;
            }
            if (!take('}'))
                return std::nullopt;
            break;
        }
    }
    skipSpace();
    if (at != end)
        return std::nullopt;
    return members;
}

// The same members through the full JSON parser; nothing when the record is not a JSON object.
std::optional<RecordMembers> parsedRecord(const QByteArray& payload) {
    auto record = parseStrictJson(payload);
    if (!record || !record->is_object())
        return std::nullopt;
    return RecordMembers{integerMember(*record, "schema"),
                         stringMember(*record, "version"),
                         integerMember(*record, "build"),
                         stringMember(*record, "minimumSystemVersion"),
                         stringMember(*record, "packagePath"),
                         stringMember(*record, "sha256")};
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
    std::optional<QByteArray> payload, signature;
    if (const std::optional<std::pair<QByteArray, QByteArray>> texts = plainEnvelope(body)) {
        payload = decodeBase64(texts->first);
        if (payload)
            signature = decodeBase64(texts->second);
    }
    if (!payload || !signature) {
        const std::optional<nlohmann::json> envelope = parseStrictJson(body);
        if (!envelope || !envelope->is_object())
            return refused(FeedFailure::decoding);
        const std::string* payloadText = rawStringMember(*envelope, "payload");
        const std::string* signatureText = rawStringMember(*envelope, "signature");
        if (!payloadText || !signatureText)
            return refused(FeedFailure::decoding);
        payload = decodeBase64(QByteArray::fromRawData(payloadText->data(), static_cast<qsizetype>(payloadText->size())));
        if (!payload)
            return refused(FeedFailure::authentication);
        signature =
            decodeBase64(QByteArray::fromRawData(signatureText->data(), static_cast<qsizetype>(signatureText->size())));
        if (!signature)
            return refused(FeedFailure::authentication);
    }
    if (key.size() != crypto_sign_PUBLICKEYBYTES || !initSodium())
        return refused(FeedFailure::key);
    if (signature->size() != crypto_sign_BYTES ||
        crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature->constData()),
                                    reinterpret_cast<const unsigned char*>(payload->constData()),
                                    static_cast<unsigned long long>(payload->size()),
                                    reinterpret_cast<const unsigned char*>(key.constData())) != 0)
        return refused(FeedFailure::authentication);

    std::optional<RecordMembers> members = plainRecord(*payload);
    if (!members)
        members = parsedRecord(*payload);
    if (!members || !members->schema || !members->version || !members->build || !members->minimumSystemVersion ||
        !members->packagePath || !members->sha256)
        return refused(FeedFailure::decoding);
    SignedAppRelease release{*members->schema,          *members->version,     *members->build,
                             *members->minimumSystemVersion, *members->packagePath, *members->sha256};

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
