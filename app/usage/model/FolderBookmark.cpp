/*
 * Turns a real folder into a small JSON record of path, device and inode, and later checks that
 * record against the disk. Making and resolving share one check of the folder, so both refuse the
 * same paths. A folder whose identity has changed is still returned, marked stale, which leaves
 * the decision to the caller.
 */
#include "app/usage/model/FolderBookmark.h"

#include <nlohmann/json.hpp>

#include <sys/stat.h>

namespace brevold {

namespace {

constexpr int kVersion = 1;

// Uses lstat, so a link in the last component fails the directory test; links in earlier
// components are still followed.
std::optional<struct stat> realFolder(const std::filesystem::path& path) {
    struct stat st {};
    if (path.empty() || !path.is_absolute() || ::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return std::nullopt;
    return st;
}

} // namespace

std::optional<FolderBookmark> FolderBookmark::make(const std::filesystem::path& path) {
    const auto st = realFolder(path);
    if (!st)
        return std::nullopt;
    return FolderBookmark{path, static_cast<std::uint64_t>(st->st_dev), static_cast<std::uint64_t>(st->st_ino), true};
}

QByteArray FolderBookmark::encode() const {
    const nlohmann::json object = {{"version", kVersion}, {"path", path.string()}, {"device", device},
                                   {"inode", inode},      {"readOnly", readOnly}};
    return QByteArray::fromStdString(object.dump());
}

std::optional<FolderBookmark> FolderBookmark::decode(const QByteArray& data) {
    // With exceptions off, malformed text parses to a discarded value, which is not an object and
    // so gives none.
    const auto object = nlohmann::json::parse(data.toStdString(), nullptr, false);
    if (!object.is_object())
        return std::nullopt;
    const auto version = object.find("version");
    const auto path = object.find("path");
    const auto device = object.find("device");
    const auto inode = object.find("inode");
    const auto readOnly = object.find("readOnly");
    // The parser stores non-negative integers as unsigned, so a device of -1 or 1.5 is refused
    // here, before it could be converted.
    if (version == object.end() || !version->is_number_integer() || version->get<int>() != kVersion ||
        path == object.end() || !path->is_string() || device == object.end() || !device->is_number_unsigned() ||
        inode == object.end() || !inode->is_number_unsigned() || readOnly == object.end() || !readOnly->is_boolean())
        return std::nullopt;
    return FolderBookmark{path->get<std::string>(), device->get<std::uint64_t>(), inode->get<std::uint64_t>(),
                          readOnly->get<bool>()};
}

std::optional<FolderBookmark::Resolved> FolderBookmark::resolve(const QByteArray& data) {
    const auto bookmark = decode(data);
    if (!bookmark)
        return std::nullopt;
    const auto st = realFolder(bookmark->path);
    if (!st)
        return std::nullopt;
    // Inode numbers are unique only within one device, so both must match: a folder saved with
    // inode 100 and recreated with inode 101 is stale.
    const bool same = static_cast<std::uint64_t>(st->st_dev) == bookmark->device &&
                      static_cast<std::uint64_t>(st->st_ino) == bookmark->inode;
    return Resolved{bookmark->path, !same};
}

} // namespace brevold
