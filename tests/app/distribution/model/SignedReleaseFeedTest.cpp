/*
 * Checks how a signed release feed becomes a release record, or which failure it gives instead. A
 * feed is a JSON envelope with two base64 strings, and API::verify goes through it in stages:
 * size, envelope, key and signature, then the fields and values of the signed record. The helpers
 * here build feeds from a fixed seed, so a test can break one stage and keep the others intact,
 * and the kind of failure shows which stage refused. The remaining tests cover base64 decoding,
 * digests, service addresses and the comparison of versions.
 */
#include "app/distribution/model/AppDistributionAPI.h"

#include <optional>
#include <vector>

#include <gtest/gtest.h>
#include <sodium.h>

using namespace brevold;
namespace API = brevold::AppDistributionAPI;

namespace {

// RFC 8032, test 1.
const QByteArray kSeed = QByteArray::fromHex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
const QByteArray kPublicKeyBase64 = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";
// The signature covers these exact bytes. Any edit, even a space, means that kSignature has to be
// made again.
const QByteArray kPayload =
    R"({"schema":1,"version":"1.4","build":42,"minimumSystemVersion":"12.0","packagePath":"/releases/brevold/Brevold-1.4.zip","sha256":"cf9851eaa13366cc5927c5088ec9abd631355442b51e8f7947b591beeb1b7a42"})";
const QByteArray kSignature =
    "tGnktucAWWk0B+QIz6VEowoPUFaCW1o9xAiTzM3G3xKNV6+P5hRINC8uJbS02rzULKOT0y+yN8SH1F8fkmiwBA==";
const QByteArray kSignatureOverBase64 =
    "RmZcFLapc3zyHHBWKj8XW4cxD7ydqviQ+erxJ/1edR7BIN2NFuVbLCVpUOT3tsUJxjgGImKBEtt587gYcpp9Dw==";

QByteArray publicKey() { return *API::decodeBase64(kPublicKeyBase64); }

// The texts are pasted in without escaping, which lets a test place JSON escapes or stray
// characters inside the strings.
QByteArray envelope(const QByteArray& payloadText, const QByteArray& signatureText) {
    return "{\"payload\":\"" + payloadText + "\",\"signature\":\"" + signatureText + "\"}";
}

// Signs the raw payload bytes, not their base64 text. Ed25519 is deterministic, so the same
// payload gives the same signature on each run. The null pointer skips the length output, as a
// detached signature is always 64 bytes.
QByteArray sign(const QByteArray& payload) {
    unsigned char pk[32], sk[64], sig[64];
    crypto_sign_seed_keypair(pk, sk, reinterpret_cast<const unsigned char*>(kSeed.constData()));
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(payload.constData()),
                         static_cast<unsigned long long>(payload.size()), sk);
    return QByteArray(reinterpret_cast<const char*>(sig), 64).toBase64();
}

QByteArray signedEnvelope(const QByteArray& payload) { return envelope(payload.toBase64(), sign(payload)); }

// Schema and build go in as raw JSON, so a caller can pass a quoted string, a fraction or a number
// too large for the field. The other values are put between quotes without escaping.
QByteArray record(const QString& version, const QString& path, const QString& sha = QString(64, u'a'),
                  const QByteArray& schema = "1", const QByteArray& build = "42", const QString& minimum = "12.0") {
    return "{\"schema\":" + schema + ",\"version\":\"" + version.toUtf8() + "\",\"build\":" + build +
           ",\"minimumSystemVersion\":\"" + minimum.toUtf8() + "\",\"packagePath\":\"" + path.toUtf8() +
           "\",\"sha256\":\"" + sha.toUtf8() + "\"}";
}

// Also checks that a refused feed carries no release, so a caller cannot pick up a record that
// failed.
FeedFailure failureOf(const QByteArray& body, const QByteArray& key = publicKey()) {
    auto result = API::verify(body, key);
    EXPECT_FALSE(result.release.has_value());
    return result.failure;
}

} // namespace

TEST(SignedReleaseFeed, Rfc8032KeyAndSignatureVerifyTheFixtureRelease) {
    ASSERT_EQ(sodium_init() >= 0, true);
    unsigned char pk[32], sk[64];
    crypto_sign_seed_keypair(pk, sk, reinterpret_cast<const unsigned char*>(kSeed.constData()));
    // Ties the three constants together: the seed must give the public key, and signing kPayload
    // with it must give kSignature. If this fails, the other tests in the file have lost their
    // basis.
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(pk), 32), publicKey());
    EXPECT_EQ(sign(kPayload), kSignature);

    auto result = API::verify(envelope(kPayload.toBase64(), kSignature), publicKey());
    ASSERT_TRUE(result.release);
    EXPECT_EQ(result.release->build, 42);
    EXPECT_EQ(result.release->version, "1.4");
    EXPECT_EQ(result.release->packagePath, "/releases/brevold/Brevold-1.4.zip");
    // Computes the digest from the package bytes, which proves that the hex text in kPayload
    // belongs to them.
    EXPECT_EQ(result.release->sha256, API::hexDigest(API::sha256("PK-test-package")));
}

// Text that is valid JSON but bad base64 counts as an authentication failure, not a decoding one.
// The "\\n" case is a JSON escape, so the envelope parses and the payload then holds a real
// newline, which the base64 decoder refuses. The same goes for spaces and for missing or surplus
// padding.
TEST(SignedReleaseFeed, ForgedOrMisplacedSignaturesFailAuthentication) {
    QByteArray flipped = *API::decodeBase64(kSignature);
    // Changes one bit and keeps the length at 64 bytes, so only the signature check itself can
    // notice.
    flipped[10] = static_cast<char>(flipped[10] ^ 0x01);
    // 63 bytes encode to 84 characters without padding; the text is good base64 and only its
    // length is wrong.
    QByteArray shortSignature = API::decodeBase64(kSignature)->left(63).toBase64();
    const QByteArray payload = kPayload.toBase64();
    for (const QByteArray& body : {
             envelope(payload, flipped.toBase64()),
             envelope(payload, kSignatureOverBase64),
             envelope(payload, shortSignature),
             envelope(payload.left(20) + "\\n" + payload.mid(20), kSignature),
             envelope(payload.left(20) + " " + payload.mid(20), kSignature),
             envelope(payload, kSignature.left(40) + " " + kSignature.mid(40)),
             envelope(payload, kSignature.chopped(2)),   // padding missing
             envelope(payload + "=", kSignature),        // trailing garbage
         })
        EXPECT_EQ(failureOf(body), FeedFailure::authentication) << body.toStdString();
}

// Each byte string has exactly one accepted spelling. "QQ==" holds the sextets 010000 010000:
// eight bits make "A" and the last four are zero. "QR==" ends in 010001, so a lenient decoder
// would also read "A", but the leftover bits are not zero and it is refused. Empty text is valid
// and decodes to no bytes, which differs from a refusal.
TEST(SignedReleaseFeed, OnlyCanonicalPaddedBase64Decodes) {
    struct Case {
        QByteArray text;
        std::optional<QByteArray> bytes;
    };
    for (const Case& c : std::vector<Case>{
             {"", QByteArray()},
             {"QQ==", QByteArray("A")},
             {"QUI=", QByteArray("AB")},
             {"QUJD", QByteArray("ABC")},
             {"QR==", std::nullopt},   // trailing bits set
             {"QUJ=", std::nullopt},   // trailing bits set
             {"QQ", std::nullopt},     // padding missing
             {"QQ=", std::nullopt},    // padding short
             {"QQ===", std::nullopt},  // padding long
             {"QUJD\n", std::nullopt}, // whitespace
             {" QUJD", std::nullopt},
             {"QU JD", std::nullopt},
             {"Pz8-", std::nullopt},   // URL-safe alphabet
             {"Pz8_", std::nullopt},
             {"QQ==QUJD", std::nullopt}, // padding inside
             {"QUJD*", std::nullopt},
         }) {
        EXPECT_EQ(API::decodeBase64(c.text), c.bytes) << c.text.toStdString();
    }
}

// The decoder against libsodium's strict decoder, over every string of up to six characters
// drawn from a few that reach each rule (zero and nonzero trailing bits, the last value,
// padding, a character outside the alphabet, a URL-safe one).
TEST(SignedReleaseFeed, Base64DecoderAgreesWithLibsodium) {
    ASSERT_GE(sodium_init(), 0);
    const char letters[] = {'A', 'B', 'Q', '/', '=', '-', '*'};
    // The array has no terminating zero, so its size is the number of letters, 7.
    constexpr int kinds = sizeof letters;
    int compared = 0;
    for (int length = 0; length <= 6; ++length) {
        int total = 1;
        for (int i = 0; i < length; ++i)
            total *= kinds;
        // Reads n as a base-7 number, lowest digit first, with each digit picking a letter. For
        // length 2, n = 9 gives digits 2 and 1, the text "QB". Running n up to 7 to the power of
        // length therefore visits each string of that length once, 137257 strings over all
        // lengths.
        for (int n = 0; n < total; ++n) {
            QByteArray text;
            for (int i = 0, rest = n; i < length; ++i, rest /= kinds)
                text += letters[rest % kinds];
            // Six characters hold at most four whole bytes, so 16 are ample and a refusal is never
            // caused by lack of room.
            unsigned char bin[16];
            size_t written = 0;
            const char* end = nullptr;
            // When given an end pointer, libsodium reports success even if it stopped before the
            // end of the text, so the position has to be compared as well. The null argument
            // before the output length means that no characters are skipped.
            const bool sodiumOk = sodium_base642bin(bin, sizeof bin, text.constData(), size_t(text.size()), nullptr,
                                                    &written, &end, sodium_base64_VARIANT_ORIGINAL) == 0 &&
                                  end == text.constData() + text.size();
            const auto ours = API::decodeBase64(text);
            // Stops at the first difference; with this many strings, carrying on could flood the
            // output.
            ASSERT_EQ(ours.has_value(), sodiumOk) << text.toStdString();
            if (ours) {
                ASSERT_EQ(*ours, QByteArray(reinterpret_cast<const char*>(bin), qsizetype(written))) << text.toStdString();
            }
            ++compared;
        }
    }
    // Guards against loops that compare nothing and so pass without testing.
    EXPECT_GT(compared, 0);
}

// However the envelope is laid out, valid JSON with both strings verifies, and anything else is
// refused as before: spacing, member order, escapes, extra or repeated members, stray bytes.
TEST(SignedReleaseFeed, EnvelopeLayoutsReadAlike) {
    const QByteArray payload = kPayload.toBase64();
    const QByteArray escapedSignature = "\\u0074" + kSignature.mid(1); // "t" written as an escape
    // The escape on the line above replaces the first character, so it spells the same signature
    // only if that character is a "t".
    ASSERT_TRUE(kSignature.startsWith('t'));
    struct Case {
        QByteArray body;
        std::optional<FeedFailure> failure; // nothing: verifies
    };
    // Of two members with the same name the last counts. A leading "AAAA" payload is therefore
    // overridden and the feed verifies, while a trailing one replaces the signed payload and the
    // signature no longer fits, which is authentication and not decoding. Whitespace may surround
    // the object, but any other byte after it is refused. The last case has a raw vertical tab
    // inside a string, where JSON demands an escape.
    const std::vector<Case> cases{
        {envelope(payload, kSignature), std::nullopt},
        {" \t\r\n{ \"payload\" :\n\"" + payload + "\" ,\t\"signature\":\"" + kSignature + "\" }\n ", std::nullopt},
        {"{\"signature\":\"" + kSignature + "\",\"payload\":\"" + payload + "\"}", std::nullopt},
        {envelope(payload, escapedSignature), std::nullopt},
        {"\xEF\xBB\xBF" + envelope(payload, kSignature), std::nullopt}, // a byte-order mark
        {R"({"payload":"AAAA","payload":")" + payload + R"(","signature":")" + kSignature + "\"}", std::nullopt},
        {R"({"payload":")" + payload + R"(","signature":")" + kSignature + R"(","payload":"AAAA"})",
         FeedFailure::authentication},
        {envelope(payload, kSignature) + "x", FeedFailure::decoding},
        {envelope(payload, kSignature) + "{}", FeedFailure::decoding},
        {envelope(payload, kSignature).chopped(1), FeedFailure::decoding},
        {R"({"payload":")" + payload + R"(";"signature":")" + kSignature + "\"}", FeedFailure::decoding},
        {R"({"payload":")" + payload + R"(","signature":")" + kSignature + "\",}", FeedFailure::decoding},
        {R"({"payload":")" + payload + R"(","signature":)" + kSignature + "}", FeedFailure::decoding},
        {R"({"payload":")" + payload + R"(","sig":")" + kSignature + "\"}", FeedFailure::decoding},
        {"{\"payload\":\"" + payload + "\",\"signature\":\"" + kSignature + "\v\"}", FeedFailure::decoding},
    };
    for (const Case& c : cases) {
        const auto result = API::verify(c.body, publicKey());
        if (!c.failure) {
            EXPECT_TRUE(result.release.has_value()) << c.body.toStdString();
        } else {
            EXPECT_FALSE(result.release.has_value()) << c.body.toStdString();
            // The kind matters as well as the refusal, since callers report it by name.
            EXPECT_EQ(result.failure, *c.failure) << c.body.toStdString();
        }
    }
}

TEST(SignedReleaseFeed, SizeCapComesBeforeParsing) {
    QByteArray good = envelope(kPayload.toBase64(), kSignature);
    // Trailing spaces are legal JSON whitespace, so the feed grows to the limit without changing
    // its meaning.
    QByteArray exact = good + QByteArray(API::feedLimit - good.size(), ' ');
    ASSERT_EQ(exact.size(), 16384);
    EXPECT_TRUE(API::verify(exact, publicKey()).release);
    // One more space would do no harm to a parser, so only the size can be the reason here.
    EXPECT_EQ(failureOf(exact + " "), FeedFailure::tooLarge);
    // These bytes are not JSON either. Getting tooLarge and not decoding shows that the length is
    // looked at first.
    EXPECT_EQ(failureOf(QByteArray(20000, 'x')), FeedFailure::tooLarge);
}

// The bad records at the end are properly signed, so they pass the signature check and fail when
// their fields are read. A build of 9223372036854775808 is one more than a signed 64-bit integer
// can hold, and a schema of 1.0 is refused although its value is whole.
TEST(SignedReleaseFeed, DecoderAndKeyFailuresKeepTheirOwnKind) {
    EXPECT_EQ(failureOf("not json"), FeedFailure::decoding);
    EXPECT_EQ(failureOf("[]"), FeedFailure::decoding);
    EXPECT_EQ(failureOf(R"({"payload":"AAAA"})"), FeedFailure::decoding);
    EXPECT_EQ(failureOf(R"({"payload":1,"signature":"AAAA"})"), FeedFailure::decoding);
    // Envelope and signature are good here, so the failure can come only from the key, which must
    // be 32 bytes long.
    EXPECT_EQ(failureOf(envelope(kPayload.toBase64(), kSignature), publicKey().left(31)), FeedFailure::key);
    EXPECT_EQ(failureOf(envelope(kPayload.toBase64(), kSignature), QByteArray()), FeedFailure::key);
    // A signed payload that is not a release: missing member, wrong type, a non-integer number.
    for (const QByteArray& payload : {QByteArray("{}"), QByteArray("[1]"),
                                      record("1.4", "/releases/brevold/Brevold-1.4.zip", QString(64, u'a'), "1", "\"42\""),
                                      record("1.4", "/releases/brevold/Brevold-1.4.zip", QString(64, u'a'), "1.0"),
                                      record("1.4", "/releases/brevold/Brevold-1.4.zip", QString(64, u'a'), "1", "9223372036854775808")})
        EXPECT_EQ(failureOf(signedEnvelope(payload)), FeedFailure::decoding) << payload.toStdString();
}

// These records have the right members and types, so they decode, and a bad value gives
// invalidRelease. The rules seen here: schema 1, a build from 1 to the signed 64-bit maximum, a
// minimum system of two or three numbers, a path that matches the version letter for letter, and a
// digest of 64 lower-case hex digits.
TEST(SignedReleaseFeed, ValidationOfASignedRecord) {
    struct Case {
        QByteArray payload;
        bool valid;
    };
    const QString sha = QString(64, u'0');
    // Builds the path from the same version text, so a case meant to fail on its version does not
    // fail on a mismatched path first.
    auto path = [](const QString& v) { return "/releases/brevold/Brevold-" + v + ".zip"; };
    std::vector<Case> cases = {
        {record("1.4", path("1.4"), sha), true},
        {record("1.4.2", path("1.4.2"), sha), true},
        {record("0.1", path("0.1"), sha), true},
        {record("9999.0.0", path("9999.0.0"), sha), true},
        {record("1.4", path("1.4"), sha, "1", "9223372036854775807"), true},
        {record("1.4", path("1.4"), sha, "2"), false},
        {record("1.4", path("1.4"), sha, "1", "0"), false},
        {record("1.4", path("1.4"), sha, "1", "-1"), false},
        {record("1.4", path("1.4"), sha, "1", "42", "15"), false},
        {record("1.4", path("1.4"), sha, "1", "42", "15.0.0.1"), false},
        {record("1.4", "/releases/Brevold/Brevold-1.4.zip", sha), false},
        {record("1.4", "releases/brevold/Brevold-1.4.zip", sha), false},
        {record("1.4", path("1.4.0"), sha), false},
        {record("1.4", path("1.4"), QString(64, u'A')), false},
        {record("1.4", path("1.4"), QString(63, u'a')), false},
        {record("1.4", path("1.4"), QString(64, u'g')), false},
    };
    // One number, four numbers, leading zeros, extra characters and empty parts are refused.
    // 10000.1 fails where 9999.0.0 above passes, so the first number may have four digits at most.
    // The "\\n" is a JSON escape, so that version really ends in a newline.
    for (const char* bad : {"1", "1.4.2.1", "01.4", "1.04", "v1.4", "1.4 ", "1.4\\n", "10000.1", "1..4", ".1.4", ""})
        cases.push_back({record(bad, path(bad), sha), false});
    for (const Case& c : cases) {
        auto result = API::verify(signedEnvelope(c.payload), publicKey());
        EXPECT_EQ(result.release.has_value(), c.valid) << c.payload.toStdString();
        if (!c.valid) {
            EXPECT_EQ(result.failure, FeedFailure::invalidRelease) << c.payload.toStdString();
        }
    }
}

TEST(SignedReleaseFeed, UnknownMembersAreIgnored) {
    QByteArray payload = kPayload;
    // Position 1 is just after the opening brace. The payload is changed before it is signed, so
    // the signature covers the added members.
    payload.insert(1, R"("notes":"Faster tray","extra":{"a":[1,2]},)");
    auto result = API::verify(signedEnvelope(payload), publicKey());
    ASSERT_TRUE(result.release);
    EXPECT_EQ(result.release->build, 42);
    QByteArray withExtraEnvelope = signedEnvelope(kPayload);
    // Here the member goes in after signing, which works because the signature covers the payload
    // and not the envelope around it.
    withExtraEnvelope.insert(1, R"("comment":"x",)");
    EXPECT_TRUE(API::verify(withExtraEnvelope, publicKey()).release);
}

// However the signed record is laid out, it reads as the strict JSON parser reads it: strings
// with every escape and any well-formed UTF-8, numbers, literals and nested values in members the
// release does not take, repeated members (the last one counts), escapes in names and in the
// members the release takes; and what the parser refuses is refused: control characters, bad
// escapes or surrogates, ill-formed UTF-8, malformed or overflowing numbers, stray bytes.
TEST(SignedReleaseFeed, RecordLayoutsReadAlike) {
    // Kept without the braces so that cases can put members before or after it. In front, an added
    // "version" is overridden by the real one; behind, it wins, and "9.9" then clashes with the
    // path for 1.4.
    const QByteArray members =
        R"("schema":1,"version":"1.4","build":42,"minimumSystemVersion":"12.0","packagePath":"/releases/brevold/Brevold-1.4.zip","sha256":")" +
        QByteArray(64, 'a') + "\"";
    // The record with one more member before the release's own.
    auto with = [&](const QByteArray& member) { return "{" + member + "," + members + "}"; };
    struct Case {
        QByteArray payload;
        std::optional<FeedFailure> failure; // nothing: verifies
    };
    // Unused members are skipped but still have to be valid JSON. Integers beyond 64 bits are fine
    // there, while 1e400 and 400 nines are refused because they overflow a double. For build the
    // type comes first: 1e1 and 18446744073709551615 do not read as a signed 64-bit integer, so
    // they are decoding failures, while -9223372036854775808 does fit and fails later as a value.
    // The byte cases cover overlong UTF-8 forms, an encoded surrogate, code points above U+10FFFF,
    // cut sequences and stray bytes.
    const std::vector<Case> cases{
        {"{" + members + "}", std::nullopt},
        {" \r\n{\t\"schema\" : 1 ,\"version\":\"1.4\", \"build\" :42,\"minimumSystemVersion\":\"12.0\",\n"
         "\"packagePath\":\"/releases/brevold/Brevold-1.4.zip\",\"sha256\":\"" + QByteArray(64, 'a') + "\"\n} \t",
         std::nullopt},
        {"\xEF\xBB\xBF{" + members + "}", std::nullopt},
        {with(R"("notes":"line\nnext \"quoted\" \\ \/ \b\f\r\t \u00e9 \ud83d\ude00 \u0000")"), std::nullopt},
        {with("\"notes\":\"\xEC\x97\x85\xEB\x8D\xB0\xEC\x9D\xB4\xED\x8A\xB8 \xF0\x9F\x98\x80 \xC3\xA9 \x7F\""), std::nullopt},
        {with(QByteArray("\"notes\":\"") + QByteArray(11000, 'n') + "\""), std::nullopt},
        {with(R"("a":true,"b":false,"c":null,"d":-0,"e":0,"f":123,"g":-9223372036854775808,"h":18446744073709551615)"),
         std::nullopt},
        {with(R"("a":-9223372036854775809,"b":18446744073709551616,"c":1.5,"d":-2e-3,"e":1E+2)"), std::nullopt},
        {with(R"("nested":{"a":[1,{"b":"c"}],"d":[]},"empty":{})"), std::nullopt},
        {with(R"("version":"9.9")"), std::nullopt}, // repeated: the later "1.4" counts
        {"{" + members + R"(,"version":"9.9"})", FeedFailure::invalidRelease},
        {"{" + members + R"(,"build":"42"})", FeedFailure::decoding},
        {R"({"schema":1,"\u0076ersion":"1.4","build":42,"minimumSystemVersion":"12.0","packagePath":"\/releases\/brevold\/Brevold-1.4.zip","sha256":")" +
             QByteArray(64, 'a') + "\"}",
         std::nullopt},
        {R"({"schema":1,"version":"1.\u0034","build":42,"minimumSystemVersion":"12.0","packagePath":"/releases/brevold/Brevold-1.4.zip","sha256":")" +
             QByteArray(64, 'a') + "\"}",
         std::nullopt},
        // Member types the release does not accept.
        {QByteArray("{" + members + "}").replace("\"schema\":1", "\"schema\":\"1\""), FeedFailure::decoding},
        {QByteArray("{" + members + "}").replace("\"build\":42", "\"build\":1e1"), FeedFailure::decoding},
        {QByteArray("{" + members + "}").replace("\"build\":42", "\"build\":18446744073709551615"), FeedFailure::decoding},
        {QByteArray("{" + members + "}").replace("\"build\":42", "\"build\":-9223372036854775808"), FeedFailure::invalidRelease},
        {QByteArray("{" + members + "}").replace("\"build\":42", "\"build\":null"), FeedFailure::decoding},
        {QByteArray("{" + members + "}").replace("\"version\":\"1.4\"", "\"version\":1.4"), FeedFailure::decoding},
        {"{}", FeedFailure::decoding},
        // What the parser refuses.
        {with("\"notes\":\"a\x01z\""), FeedFailure::decoding},
        {with("\"notes\":\"a\nz\""), FeedFailure::decoding},
        {with(R"("notes":"\x")"), FeedFailure::decoding},
        {with(R"("notes":"\u12")"), FeedFailure::decoding},
        {with(R"("notes":"\u12g4")"), FeedFailure::decoding},
        {with(R"("notes":"\udc00")"), FeedFailure::decoding},
        {with(R"("notes":"\ud83d x")"), FeedFailure::decoding},
        {with(R"("notes":"\ud83d\u0041")"), FeedFailure::decoding},
        {with("\"notes\":\"\xC0\xAF\""), FeedFailure::decoding},
        {with("\"notes\":\"\xC1\xBF\""), FeedFailure::decoding},
        {with("\"notes\":\"\xE0\x80\x80\""), FeedFailure::decoding},
        {with("\"notes\":\"\xED\xA0\x80\""), FeedFailure::decoding},
        {with("\"notes\":\"\xF0\x80\x80\x80\""), FeedFailure::decoding},
        {with("\"notes\":\"\xF4\x90\x80\x80\""), FeedFailure::decoding},
        {with("\"notes\":\"\xF5\x80\x80\x80\""), FeedFailure::decoding},
        {with("\"notes\":\"\xE2\x82\""), FeedFailure::decoding},
        {with("\"notes\":\"\xE2\x82z\""), FeedFailure::decoding},
        {with("\"notes\":\"\x80\""), FeedFailure::decoding},
        {with("\"notes\":\"\xFF\""), FeedFailure::decoding},
        {with("\"n\xFF\":1"), FeedFailure::decoding},
        {with(R"("n":01)"), FeedFailure::decoding},
        {with(R"("n":1.)"), FeedFailure::decoding},
        {with(R"("n":.5)"), FeedFailure::decoding},
        {with(R"("n":-)"), FeedFailure::decoding},
        {with(R"("n":+1)"), FeedFailure::decoding},
        {with(R"("n":1e)"), FeedFailure::decoding},
        {with(R"("n":1e400)"), FeedFailure::decoding},
        {with("\"n\":" + QByteArray(400, '9')), FeedFailure::decoding},
        {with(R"("n":tru)"), FeedFailure::decoding},
        {with(R"("n":True)"), FeedFailure::decoding},
        {with(R"("n":nullx)"), FeedFailure::decoding},
        {with(R"("n")"), FeedFailure::decoding},
        {with(R"("n":1 "m":2)"), FeedFailure::decoding},
        {"{" + members + ",}", FeedFailure::decoding},
        {"{" + members, FeedFailure::decoding},
        {"{" + members + "}x", FeedFailure::decoding},
        {"{" + members + "}{}", FeedFailure::decoding},
        {"{" + members + "\"", FeedFailure::decoding},
        {"{" + members.chopped(1), FeedFailure::decoding},
    };
    for (const Case& c : cases) {
        // Each payload is signed as it stands, broken or not, so the signature passes and the
        // result depends on the record alone.
        const auto result = API::verify(signedEnvelope(c.payload), publicKey());
        if (!c.failure) {
            ASSERT_TRUE(result.release.has_value()) << c.payload.toStdString();
            // The values are checked too, since a parser that took the first of two versions or
            // left an escape undecoded could still return a release.
            EXPECT_EQ(result.release->version, "1.4") << c.payload.toStdString();
            EXPECT_EQ(result.release->build, 42) << c.payload.toStdString();
            EXPECT_EQ(result.release->packagePath, "/releases/brevold/Brevold-1.4.zip") << c.payload.toStdString();
        } else {
            EXPECT_FALSE(result.release.has_value()) << c.payload.toStdString();
            EXPECT_EQ(result.failure, *c.failure) << c.payload.toStdString();
        }
    }
}

// A full-size feed (a long record padded to the limit) verifies, and any change to the record, its
// signature or the signed bytes is refused.
TEST(SignedReleaseFeed, TamperedFullSizeFeedIsRefused) {
    // mid(1) drops the opening brace of kPayload so that the notes come first. The record is about
    // 11200 bytes long and close to 15000 characters in base64, which leaves room below the limit
    // for the padding.
    const QByteArray payload = "{\"notes\":\"" + QByteArray(11000, 'n') + "\"," + kPayload.mid(1);
    auto padded = [](QByteArray body) { return body + QByteArray(API::feedLimit - body.size(), ' '); };
    const QByteArray signature = sign(payload);
    ASSERT_TRUE(API::verify(padded(envelope(payload.toBase64(), signature)), publicKey()).release);

    QByteArray changedNotes = payload;
    // The notes text starts at index 10, so index 100 lies inside it; the JSON stays valid and the
    // signature alone can reveal the change.
    changedNotes[100] = 'm';
    QByteArray changedBuild = payload;
    changedBuild.replace("\"build\":42", "\"build\":43");
    QByteArray flipped = *API::decodeBase64(signature);
    // Hits the last byte, in the second half of the signature; the earlier forgery test changes
    // byte 10, in the first half.
    flipped[63] = static_cast<char>(flipped[63] ^ 0x40);
    QByteArray otherKey = publicKey();
    otherKey[0] = static_cast<char>(otherKey[0] ^ 0x01);
    for (const QByteArray& body : {padded(envelope(changedNotes.toBase64(), signature)),
                                   padded(envelope(changedBuild.toBase64(), signature)),
                                   padded(envelope(payload.toBase64(), flipped.toBase64())),
                                   padded(envelope(payload.toBase64(), sign(changedNotes)))})
        EXPECT_EQ(failureOf(body), FeedFailure::authentication);
    // The key still has 32 bytes but is a different one. Only the refusal is checked, which leaves
    // the kind of failure open.
    EXPECT_FALSE(API::verify(padded(envelope(payload.toBase64(), signature)), otherKey).release);
}

TEST(SignedReleaseFeed, SystemVersionComparison) {
    struct Case {
        const char* required;
        SystemVersion system;
        bool satisfied;
    } cases[] = {
        {"15.0", {15, 0, 0}, true},   {"15.1", {15, 0, 3}, false}, {"14.6.1", {14, 6, 0}, false},
        {"14.6.1", {15, 0, 0}, true}, {"15", {99, 0, 0}, false},   {"15..1", {15, 1, 0}, true},
        {"12.0", {12, 0, 0}, true},   {"12.x.4", {12, 4, 0}, true}, {"", {1, 0, 0}, false},
        {"14.6.1.2", {14, 6, 0}, true}, // four numbers: no patch is required
    };
    for (const Case& c : cases)
        EXPECT_EQ(API::systemSatisfies(c.required, c.system), c.satisfied) << c.required;
}

TEST(SignedReleaseFeed, DigestsAndEndpoints) {
    // A published test value, needed because other tests compute both sides of a digest comparison
    // with these same functions.
    EXPECT_EQ(API::hexDigest(API::sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    const QUrl base("https://updates.example.org");
    EXPECT_EQ(API::releaseURL(base).toString(), "https://updates.example.org/v1/apps/brevold/release.json");
    EXPECT_EQ(API::activityURL(base).toString(), "https://updates.example.org/v1/apps/brevold/activity");
    SignedAppRelease release{1, "1.4", 42, "12.0", "/releases/brevold/Brevold-1.4.zip", QString(64, u'a')};
    // The package address is the base followed by the path from the record, so a package is
    // fetched from the same host as the feed.
    EXPECT_EQ(API::packageURL(base, release).toString(), "https://updates.example.org/releases/brevold/Brevold-1.4.zip");
    // An unconfigured build has no service: no endpoint can be built from it.
    EXPECT_TRUE(API::releaseURL(QUrl()).isEmpty());
}

// API::verify refuses a key of another length, so a build with a malformed key could accept no
// feed at all.
TEST(SignedReleaseFeed, BuildKeyIsThirtyTwoBytes) { EXPECT_EQ(API::verificationKey().size(), 32); }

// Compared as text, "1.10" would sort before "1.9"; as numbers, 10 is above 9. An earlier number
// decides before later ones, so 2.0 is above 1.99.99. If one version is the start of the other,
// the shorter is lower, and equal versions are not lower in either direction.
TEST(SignedReleaseFeed, VersionOrderComparesDigitRunsByValue) {
    EXPECT_TRUE(API::versionIsLower("1.9", "1.10"));
    EXPECT_FALSE(API::versionIsLower("1.10", "1.9"));
    EXPECT_FALSE(API::versionIsLower("1.4", "1.4"));
    EXPECT_TRUE(API::versionIsLower("1.4", "1.4.1"));
    EXPECT_FALSE(API::versionIsLower("2.0", "1.99.99"));
    EXPECT_FALSE(API::versionIsLower("1.4", "0"));
}
