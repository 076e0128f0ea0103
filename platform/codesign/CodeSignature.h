#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace brevold::codesign {

// The signature of an executable: a trailer appended to the file after linking, holding the
// signing team, the code identifier, flags, the SHA-256 of every byte before the trailer and an
// Ed25519 signature of all that under the team's key. Only the team's public key is built in.
inline constexpr std::uint32_t kFlagAppSandbox = 1;

struct SigningIdentity {
    std::string team;
    std::string identifier;
    std::uint32_t flags = 0;

    bool appSandbox() const { return (flags & kFlagAppSandbox) != 0; }
    bool operator==(const SigningIdentity&) const = default;
};

// A code requirement: the team, the identifier and, for the app, the app-sandbox flag.
struct Requirement {
    std::string team;
    std::string identifier;
    bool appSandbox = false;

    // The requirement text: three clauses joined by "and" (anchor, team, identifier), plus the
    // sandbox clause when demanded.
    std::string text() const;
    // Reads a requirement text of exactly that form back; anything else gives none.
    static std::optional<Requirement> compile(std::string_view text);
    bool isSatisfiedBy(const SigningIdentity& identity) const;
};

// The identity of a validly signed regular file, read through an open descriptor (the file
// offset is left alone). None when the file is unsigned, altered, signed under another key or
// not a regular file.
std::optional<SigningIdentity> verifiedIdentity(int fd);
// The same, remembering results by file identity (device, inode, size, modification and change
// times), so a large executable is hashed once per version. Safe from any thread.
std::optional<SigningIdentity> verifiedIdentityCached(int fd);
// Opens the path (read-only, close-on-exec) and verifies it.
std::optional<SigningIdentity> verifiedIdentity(const std::filesystem::path& path);

bool satisfies(int fd, const Requirement& requirement);
bool satisfies(const std::filesystem::path& path, const Requirement& requirement);

// Signing, for the build tool and tests. Reads a secret key file (128 hex digits).
using SecretKey = std::array<unsigned char, 64>;
std::optional<SecretKey> readSecretKey(const std::filesystem::path& path, std::string* error = nullptr);
// Appends a trailer for `identity`, replacing a trailer the file already has.
bool signFile(const std::filesystem::path& path, const SecretKey& key, const SigningIdentity& identity,
              std::string* error = nullptr);

} // namespace brevold::codesign
