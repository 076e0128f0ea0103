/*
 * Signs files by appending a trailer, and verifies them by reading it back. The trailer holds the
 * payload's length, the signer's identity and flags, and the payload's SHA-256 digest, followed by
 * a signature over all of that and a footer that lets a reader find it from the file's end.
 * signFile writes the layout that readTrailer parses, so the two must change together.
 * Verification goes from structure to signature to digest, and yields an identity only when all
 * three hold; a Requirement is then compared with that identity.
 */
#include "platform/codesign/CodeSignature.h"

#include "codesign/TeamSigningKey.h"

#include <sodium.h>
#ifdef BREVOLD_CODESIGN_OPENSSL_SHA256
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>
#endif

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace brevold::codesign {
namespace {

constexpr char kMagic[8] = {'B', 'V', 'C', 'S', 'I', 'G', '0', '1'};
constexpr char kEndMagic[8] = {'B', 'V', 'C', 'S', 'E', 'N', 'D', '1'};
// The footer is 12 bytes: the trailer's length in 4, then the end magic.
constexpr std::size_t kFooterSize = 4 + sizeof kEndMagic;
// Bounds what is allocated before any signature is checked. The largest trailer signFile makes,
// with two names of 255 bytes, has 640 bytes.
constexpr std::size_t kMaxTrailerSize = 1024;
constexpr std::size_t kDigestSize = crypto_hash_sha256_BYTES;
constexpr std::size_t kSignatureSize = crypto_sign_BYTES;

bool sodiumReady() {
    // sodium_init returns 1 when the library was already started, so only a negative value is a
    // failure. The answer is kept for the process.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Least significant byte first, whatever the processor's own order: 0x0102 becomes 02 01 00 00.
// getLE reads it back.
void putU32(std::vector<unsigned char>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
void putU64(std::vector<unsigned char>& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
std::uint64_t getLE(const unsigned char* p, int bytes) {
    // Starts at the highest byte and shifts it up as lower ones follow. The result has room for 8
    // bytes at most.
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// Fills the whole buffer or fails; pread may deliver less than asked, and the file's end before
// `length` counts as failure. The descriptor's own position is not moved.
bool preadAll(int fd, unsigned char* buffer, std::size_t length, off_t offset) {
    while (length > 0) {
        const ssize_t n = ::pread(fd, buffer, length, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        buffer += n;
        length -= static_cast<std::size_t>(n);
        offset += n;
    }
    return true;
}

#ifdef BREVOLD_CODESIGN_OPENSSL_SHA256
// The processor's SHA instructions, through the crypto library's own digest code (no
// configuration file or provider is read for it): a program that verifies a large file on its
// start-up path takes a few milliseconds instead of tens.
struct Sha256 {
    SHA256_CTX state;
    Sha256() { SHA256_Init(&state); }
    void update(const unsigned char* data, std::size_t size) { SHA256_Update(&state, data, size); }
    void final(unsigned char* digest) { SHA256_Final(digest, &state); }
};
#else
struct Sha256 {
    crypto_hash_sha256_state state;
    Sha256() { crypto_hash_sha256_init(&state); }
    void update(const unsigned char* data, std::size_t size) { crypto_hash_sha256_update(&state, data, size); }
    void final(unsigned char* digest) { crypto_hash_sha256_final(&state, digest); }
};
#endif

// Hashes the first `length` bytes in pieces, so memory use does not grow with the file: 600 KiB is
// read as 256, 256 and 88 KiB.
bool hashRange(int fd, std::uint64_t length, unsigned char* digest) {
    Sha256 hash;
    std::vector<unsigned char> buffer(256 * 1024);
    std::uint64_t offset = 0;
    while (offset < length) {
        const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), length - offset));
        if (!preadAll(fd, buffer.data(), chunk, static_cast<off_t>(offset)))
            return false;
        hash.update(buffer.data(), chunk);
        offset += chunk;
    }
    hash.final(digest);
    return true;
}

struct ParsedTrailer {
    std::uint64_t payloadLength = 0;
    SigningIdentity identity;
    std::array<unsigned char, kDigestSize> digest{};
    std::array<unsigned char, kSignatureSize> signature{};
    // The trailer's bytes from the magic through the digest, exactly as stored, since the
    // signature is checked over these and not over the parsed fields.
    std::vector<unsigned char> signedBytes;
};

// Parses the trailer at the end of a file of `size` bytes; checks only its structure.
std::optional<ParsedTrailer> readTrailer(int fd, std::uint64_t size) {
    if (size < kFooterSize)
        return std::nullopt;
    unsigned char footer[kFooterSize];
    if (!preadAll(fd, footer, kFooterSize, static_cast<off_t>(size - kFooterSize)))
        return std::nullopt;
    if (std::memcmp(footer + 4, kEndMagic, sizeof kEndMagic) != 0)
        return std::nullopt;
    const std::uint64_t trailerLength = getLE(footer, 4);
    // The stored length counts the footer too. The lower limit of 28 leaves room for the start
    // magic and payload length, and keeps the subtraction in `need` from wrapping below zero.
    if (trailerLength > kMaxTrailerSize || trailerLength > size || trailerLength < kFooterSize + 16)
        return std::nullopt;
    std::vector<unsigned char> t(trailerLength);
    if (!preadAll(fd, t.data(), t.size(), static_cast<off_t>(size - trailerLength)))
        return std::nullopt;
    ParsedTrailer parsed;
    std::size_t pos = 0;
    // Tells whether n more bytes lie before the footer; to be asked before each read at `pos`.
    auto need = [&](std::size_t n) { return pos + n <= t.size() - kFooterSize; };
    if (!need(sizeof kMagic) || std::memcmp(t.data(), kMagic, sizeof kMagic) != 0)
        return std::nullopt;
    pos += sizeof kMagic;
    if (!need(8))
        return std::nullopt;
    parsed.payloadLength = getLE(t.data() + pos, 8);
    pos += 8;
    // The payload must be exactly what precedes the trailer, so bytes inserted or removed there
    // already fail here, before any hashing.
    if (parsed.payloadLength != size - trailerLength)
        return std::nullopt;
    // Team, then identifier, in the order signFile writes them; each has one length byte, and an
    // empty name is refused.
    for (std::string* field : {&parsed.identity.team, &parsed.identity.identifier}) {
        if (!need(1))
            return std::nullopt;
        const std::size_t len = t[pos++];
        if (len == 0 || !need(len))
            return std::nullopt;
        field->assign(reinterpret_cast<const char*>(t.data() + pos), len);
        pos += len;
    }
    if (!need(4 + kDigestSize))
        return std::nullopt;
    parsed.identity.flags = static_cast<std::uint32_t>(getLE(t.data() + pos, 4));
    pos += 4;
    std::memcpy(parsed.digest.data(), t.data() + pos, kDigestSize);
    pos += kDigestSize;
    // Taken at this point because the signature covers everything up to here and nothing after.
    parsed.signedBytes.assign(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(pos));
    // The signature must end right where the footer begins, so no unsigned extra bytes can sit
    // between them.
    if (!need(kSignatureSize) || pos + kSignatureSize != t.size() - kFooterSize)
        return std::nullopt;
    std::memcpy(parsed.signature.data(), t.data() + pos, kSignatureSize);
    return parsed;
}

// Identifies one state of a file for the cache: device and inode tell which file, size and times
// which contents. The change time matters because a program can set the modification time back,
// while the system updates the change time itself.
struct FileKey {
    dev_t dev;
    ino_t ino;
    off_t size;
    long mtimeSec, mtimeNsec, ctimeSec, ctimeNsec;
    auto tie() const { return std::tie(dev, ino, size, mtimeSec, mtimeNsec, ctimeSec, ctimeNsec); }
    bool operator<(const FileKey& other) const { return tie() < other.tie(); }
};

} // namespace

// Must keep the exact wording that compile() looks for. For non-empty names without a quote,
// compile(text()) gives the same requirement back.
std::string Requirement::text() const {
    std::string result = "anchor apple generic and certificate leaf[subject.OU] = \"" + team +
                         "\" and identifier \"" + identifier + "\"";
    if (appSandbox)
        result += " and entitlement[\"com.apple.security.app-sandbox\"] exists";
    return result;
}

// Accepts the one fixed form text() produces, down to the spaces, and cuts the view shorter from
// the front as parts are matched. An empty name or any other ending gives null.
std::optional<Requirement> Requirement::compile(std::string_view text) {
    constexpr std::string_view anchor = "anchor apple generic and certificate leaf[subject.OU] = \"";
    constexpr std::string_view middle = "\" and identifier \"";
    constexpr std::string_view sandbox = " and entitlement[\"com.apple.security.app-sandbox\"] exists";
    if (!text.starts_with(anchor))
        return std::nullopt;
    text.remove_prefix(anchor.size());
    const auto teamEnd = text.find('"');
    if (teamEnd == std::string_view::npos || teamEnd == 0)
        return std::nullopt;
    Requirement requirement;
    requirement.team = std::string(text.substr(0, teamEnd));
    // The closing quote stays in the view because `middle` begins with it.
    text.remove_prefix(teamEnd);
    if (!text.starts_with(middle))
        return std::nullopt;
    text.remove_prefix(middle.size());
    const auto idEnd = text.find('"');
    if (idEnd == std::string_view::npos || idEnd == 0)
        return std::nullopt;
    requirement.identifier = std::string(text.substr(0, idEnd));
    // Here the closing quote is dropped, so what is left is either nothing or the sandbox clause.
    text.remove_prefix(idEnd + 1);
    if (text == sandbox)
        requirement.appSandbox = true;
    else if (!text.empty())
        return std::nullopt;
    return requirement;
}

bool Requirement::isSatisfiedBy(const SigningIdentity& identity) const {
    // The sandbox is checked in one direction: a sandboxed identity also meets a requirement that
    // does not ask for it.
    return identity.team == team && identity.identifier == identifier && (!appSandbox || identity.appSandbox());
}

std::optional<SigningIdentity> verifiedIdentity(int fd) {
    if (fd < 0 || !sodiumReady())
        return std::nullopt;
    struct stat st {};
    // The trailer is found from the file's size, which has that meaning for regular files.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0)
        return std::nullopt;
    auto trailer = readTrailer(fd, static_cast<std::uint64_t>(st.st_size));
    if (!trailer)
        return std::nullopt;
    // Checked before the payload is hashed: the stored digest means nothing until its signature
    // holds, and a bad trailer then costs no pass over a large file.
    if (crypto_sign_verify_detached(trailer->signature.data(), trailer->signedBytes.data(),
                                    trailer->signedBytes.size(), kTeamSigningPublicKey) != 0)
        return std::nullopt;
    unsigned char digest[kDigestSize];
    // The signature covers the digest, not the payload itself, so this comparison is what ties the
    // contents to the signer.
    if (!hashRange(fd, trailer->payloadLength, digest) || sodium_memcmp(digest, trailer->digest.data(), kDigestSize) != 0)
        return std::nullopt;
    return trailer->identity;
}

// Same answer as verifiedIdentity, without hashing a file again while its key is unchanged.
// Failures are remembered as well as identities.
std::optional<SigningIdentity> verifiedIdentityCached(int fd) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    const FileKey key{st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec,
                      st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
    static std::mutex mutex;
    static std::map<FileKey, std::optional<SigningIdentity>> cache;
    {
        // The lock is not held during the hashing below, so a large file does not hold up other
        // lookups. Two threads may then verify the same file, and both store under the same key.
        std::lock_guard lock(mutex);
        if (auto it = cache.find(key); it != cache.end())
            return it->second;
    }
    auto identity = verifiedIdentity(fd);
    // The file may have changed while it was hashed; remember the result only when it did not.
    struct stat after {};
    if (::fstat(fd, &after) == 0 && after.st_ctim.tv_sec == st.st_ctim.tv_sec &&
        after.st_ctim.tv_nsec == st.st_ctim.tv_nsec && after.st_size == st.st_size) {
        std::lock_guard lock(mutex);
        // Keeps the cache to 64 entries by starting over; entries for earlier states of a file are
        // not removed one by one.
        if (cache.size() >= 64)
            cache.clear();
        cache[key] = identity;
    }
    return identity;
}

std::optional<SigningIdentity> verifiedIdentity(const std::filesystem::path& path) {
    // O_NONBLOCK keeps the open from waiting on a pipe without a writer; the regular-file check
    // then turns it down.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    auto identity = verifiedIdentity(fd);
    ::close(fd);
    return identity;
}

bool satisfies(int fd, const Requirement& requirement) {
    // Reads and hashes the file at every call; the cache is not used here.
    const auto identity = verifiedIdentity(fd);
    return identity && requirement.isSatisfiedBy(*identity);
}

bool satisfies(const std::filesystem::path& path, const Requirement& requirement) {
    const auto identity = verifiedIdentity(path);
    return identity && requirement.isSatisfiedBy(*identity);
}

// Reads the first line alone. It must be pure hex, as a space or other character makes the
// conversion fail, and the length check catches a key that is too short.
std::optional<SecretKey> readSecretKey(const std::filesystem::path& path, std::string* error) {
    std::ifstream in(path);
    std::string hex;
    if (!in || !std::getline(in, hex)) {
        if (error)
            *error = "cannot read the key file " + path.string();
        return std::nullopt;
    }
    SecretKey key{};
    std::size_t length = 0;
    if (!sodiumReady() || sodium_hex2bin(key.data(), key.size(), hex.data(), hex.size(), nullptr, &length, nullptr) != 0 ||
        length != key.size()) {
        if (error)
            *error = "the key file does not hold 128 hex digits";
        return std::nullopt;
    }
    return key;
}

// Signs the file in place, replacing a trailer it already has. On failure it returns false and
// sets `error` when given.
bool signFile(const std::filesystem::path& path, const SecretKey& key, const SigningIdentity& identity, std::string* error) {
    auto fail = [&](const std::string& message) {
        if (error)
            *error = message;
        return false;
    };
    if (!sodiumReady())
        return fail("libsodium cannot start");
    // The names' lengths are stored in one byte, and readTrailer refuses zero.
    if (identity.team.empty() || identity.team.size() > 255 || identity.identifier.empty() ||
        identity.identifier.size() > 255)
        return fail("team and identifier must have 1 to 255 bytes");
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return fail("cannot open " + path.string() + ": " + std::strerror(errno));
    // Closes the descriptor on each of the returns below.
    struct CloseFd {
        int fd;
        ~CloseFd() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return fail("not a regular file: " + path.string());
    std::uint64_t payloadLength = static_cast<std::uint64_t>(st.st_size);
    // An old trailer is cut off first, or it would be hashed as payload. Its structure is enough
    // for this; its signature is not checked, so a file signed with another key can be signed
    // again. A file with 1000 payload bytes and a 160-byte trailer shrinks from 1160 to 1000.
    if (auto existing = readTrailer(fd, payloadLength)) {
        payloadLength = existing->payloadLength;
        if (::ftruncate(fd, static_cast<off_t>(payloadLength)) != 0)
            return fail(std::string("cannot remove the old signature: ") + std::strerror(errno));
    }
    unsigned char digest[kDigestSize];
    if (!hashRange(fd, payloadLength, digest))
        return fail("cannot read " + path.string());
    std::vector<unsigned char> trailer(kMagic, kMagic + sizeof kMagic);
    putU64(trailer, payloadLength);
    for (const std::string* field : {&identity.team, &identity.identifier}) {
        trailer.push_back(static_cast<unsigned char>(field->size()));
        trailer.insert(trailer.end(), field->begin(), field->end());
    }
    putU32(trailer, identity.flags);
    trailer.insert(trailer.end(), digest, digest + kDigestSize);
    unsigned char signature[kSignatureSize];
    // Must run while the buffer ends with the digest, as that is the range readTrailer hands to
    // the check.
    crypto_sign_detached(signature, nullptr, trailer.data(), trailer.size(), key.data());
    trailer.insert(trailer.end(), signature, signature + kSignatureSize);
    // The size here lacks the footer, so its 12 bytes are added. A team of 10 bytes and an
    // identifier of 20 make 148 so far, and 160 is stored.
    putU32(trailer, static_cast<std::uint32_t>(trailer.size() + kFooterSize));
    trailer.insert(trailer.end(), kEndMagic, kEndMagic + sizeof kEndMagic);
    std::size_t written = 0;
    // pwrite may take part of the data, so the rest follows from where it stopped. The end magic
    // goes last; a trailer cut short lacks it and is not recognised.
    while (written < trailer.size()) {
        const ssize_t n = ::pwrite(fd, trailer.data() + written, trailer.size() - written,
                                   static_cast<off_t>(payloadLength + written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail(std::string("cannot write the signature: ") + std::strerror(errno));
        written += static_cast<std::size_t>(n);
    }
    // Success is reported once the system has flushed the file, not merely accepted the bytes.
    if (::fsync(fd) != 0)
        return fail(std::string("cannot flush the signature: ") + std::strerror(errno));
    return true;
}

} // namespace brevold::codesign
