#pragma once

#include <QUrl>

#include <string>

namespace brevold {

// File URLs carry raw path bytes (Linux paths need not be UTF-8): the path is percent-encoded
// byte by byte, so the URL gives back exactly the path it was made from.
QUrl fileUrlFromPath(const std::string& path);
// The URL's path as bytes, percent-decoding undone.
std::string pathOfUrl(const QUrl& url);
// A file URL whose host is absent, empty or "localhost" (any letter case).
bool isLocalFileUrl(const QUrl& url);
// The last component of a path ("" for a path ending in "/").
std::string lastPathComponent(const std::string& path);
// The path without its last component (the folder that holds it), "/" for a top-level entry.
std::string parentPath(const std::string& path);
// The absolute URL string written in records (scheme "file", percent-encoded path).
std::string urlString(const QUrl& url);

// The path with its folder resolved through the file system (symbolic links followed, "." and
// ".." as the kernel sees them) and its last component kept as it is. A path that ends in "/"
// or whose folder cannot be resolved is given back unchanged.
std::string resolvedParentPath(const std::string& path);

} // namespace brevold
