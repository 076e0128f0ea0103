#pragma once

// The app's release channel: the signed release feed, the service's endpoints and the small pure
// helpers shared by the update check, the package download and the daily activity record.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUrl>

#include <array>
#include <cstdint>
#include <optional>

namespace brevold {

// The distribution subsystem's error cases, in their fixed order. They carry no text: every
// failure shows a fixed status line.
enum class DistributionError {
    invalidResponse,
    authentication,
    invalidRelease,
    tooLarge,
    unavailable,
};

// Why a feed body was refused: one of the distribution errors, or the two failures that come
// from below (the JSON decoder, the Ed25519 key).
enum class FeedFailure {
    invalidResponse,
    authentication,
    invalidRelease,
    tooLarge,
    unavailable,
    decoding,
    key,
};

FeedFailure feedFailure(DistributionError error);
// "tooLarge", "authentication", ... (the case name).
const char* rawValue(FeedFailure failure);

// One release as the signed feed describes it.
struct SignedAppRelease {
    std::int64_t schema = 0;
    QString version;
    std::int64_t build = 0;
    QString minimumSystemVersion;
    QString packagePath;
    QString sha256;

    bool operator==(const SignedAppRelease&) const = default;
};

struct FeedVerification {
    std::optional<SignedAppRelease> release;
    FeedFailure failure = FeedFailure::decoding; // meaningful only without a release
};

struct SystemVersion {
    int major = 0;
    int minor = 0;
    int patch = 0;
};

namespace AppDistributionAPI {

inline constexpr qint64 feedLimit = 16384;
inline constexpr qint64 activityLimit = 1024;
inline constexpr qint64 packageLimit = 67108864;

// https://host of the distributor's service as configured for this build; empty when none is.
QUrl baseURL();
QUrl releaseURL();
QUrl activityURL();
QUrl packageURL(const SignedAppRelease& release);
// The service address and endpoints below any base (the test tool runs them against others).
QUrl releaseURL(const QUrl& base);
QUrl activityURL(const QUrl& base);
QUrl packageURL(const QUrl& base, const SignedAppRelease& release);

// The 32 raw bytes of the feed's public key; empty when the configured text does not decode to
// 32 bytes (every feed then fails with `key`).
QByteArray verificationKey();

// Strict standard base64: padding required, no blanks or line breaks, the whole text consumed.
std::optional<QByteArray> decodeBase64(const QByteArray& text);

// Verifies a feed body against the raw Ed25519 public key and validates its release.
FeedVerification verify(const QByteArray& body, const QByteArray& key);

// Whether a release's release-version rules hold (used by verify, and by the signing tool).
bool isValidVersion(const QString& text);

// Whether the running system is at least the version `required` names.
bool systemSatisfies(const QString& required, SystemVersion system);

// 64 lower-case hexadecimal digits of a SHA-256 digest.
QString hexDigest(const std::array<unsigned char, 32>& digest);
std::array<unsigned char, 32> sha256(const QByteArray& bytes);

// "yyyy-mm-dd" of the date in UTC.
QString utcDay(const QDateTime& date);
// SHA-256 of the hashing prefix, the label and the secret, in hexadecimal.
QString hashLabel(const QString& label, const QByteArray& secret);
// The activity record: {"day", "activity"[, "install"]} as compact JSON.
QByteArray activityBody(const QByteArray& secret, const QString& day, bool includeInstall);

// Whether `version` sorts below `installed` when runs of digits compare by value (1.9 < 1.10).
bool versionIsLower(const QString& version, const QString& installed);

} // namespace AppDistributionAPI
} // namespace brevold
