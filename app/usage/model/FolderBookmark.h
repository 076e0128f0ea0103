#pragma once

#include <QByteArray>

#include <cstdint>
#include <filesystem>
#include <optional>

namespace brevold {

// A remembered folder: its path and the identity (device, inode) of the folder that was there
// when it was picked, saved as a small JSON text. It grants nothing by itself; it lets the app
// find the folder again and notice when another folder now sits at that path.
struct FolderBookmark {
    std::filesystem::path path;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool readOnly = true;

    // A bookmark of the real folder at `path` (the last component is not followed when it is a
    // symbolic link: that gives none).
    static std::optional<FolderBookmark> make(const std::filesystem::path& path);
    QByteArray encode() const;
    static std::optional<FolderBookmark> decode(const QByteArray& data);

    struct Resolved {
        std::filesystem::path path;
        bool isStale = false;  // another folder sits at the path now
    };
    // The folder at the path, without following a link there; none when nothing, something other
    // than a real folder, or an unreadable bookmark is found.
    static std::optional<Resolved> resolve(const QByteArray& data);

    bool operator==(const FolderBookmark&) const = default;
};

} // namespace brevold
