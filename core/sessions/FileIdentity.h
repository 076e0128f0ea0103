#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace brevold {

// A file's creation moment as the file system reports it (statx birth time).
struct BirthTime {
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;
    friend bool operator==(const BirthTime&, const BirthTime&) = default;
};

// Which file a source was when it was added. Equality and hashing use the device and inode only;
// the birth time is kept as well because Linux file systems hand a freed inode number to the
// next new file at once, so a re-created file must not pass for the one that was added.
struct FileIdentity {
    std::int64_t device = 0;
    std::uint64_t inode = 0;
    std::optional<BirthTime> birthTime;

    friend bool operator==(const FileIdentity& a, const FileIdentity& b) {
        return a.device == b.device && a.inode == b.inode;
    }
};

// Whether two identities name the same file: equal device and inode, and, where both birth times
// are known, equal birth times (a file made under a reused inode number is another file).
inline bool isSameFile(const FileIdentity& a, const FileIdentity& b) {
    return a == b && (!a.birthTime || !b.birthTime || *a.birthTime == *b.birthTime);
}

// The opaque data by which a source file is found again.
struct FileBookmark {
    std::string data;
    bool scoped = false;
    friend bool operator==(const FileBookmark&, const FileBookmark&) = default;
};

nlohmann::json toJson(const FileIdentity& identity);
FileIdentity fileIdentityFromJson(const nlohmann::json& value);
nlohmann::json toJson(const FileBookmark& bookmark);
FileBookmark fileBookmarkFromJson(const nlohmann::json& value);

} // namespace brevold

template <> struct std::hash<brevold::FileIdentity> {
    std::size_t operator()(const brevold::FileIdentity& identity) const noexcept {
        std::size_t h = std::hash<std::int64_t>()(identity.device);
        return h * 31 + std::hash<std::uint64_t>()(identity.inode);
    }
};
