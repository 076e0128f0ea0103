/*
 * Converts between raw path bytes and file URLs and splits paths as plain text. Only
 * resolvedParentPath() asks the file system; it uses the two splitting functions to resolve the
 * folder while leaving a link in the last component unfollowed.
 */
#include "core/sessions/FileUrl.h"

#include <QByteArray>

#include <climits>
#include <cstdlib>

namespace brevold {

QUrl fileUrlFromPath(const std::string& path) {
    QByteArray raw(path.data(), static_cast<qsizetype>(path.size()));
    QByteArray encoded = raw.toPercentEncoding("/");
    return QUrl::fromEncoded(QByteArray("file://") + encoded, QUrl::StrictMode);
}

std::string pathOfUrl(const QUrl& url) {
    // Taking the encoded form keeps a byte such as FF as "%FF" until it is decoded here, without a
    // detour through UTF-16.
    QByteArray bytes = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toUtf8());
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

bool isLocalFileUrl(const QUrl& url) {
    if (!url.isValid() || url.scheme().toLower() != QStringLiteral("file"))
        return false;
    QString host = url.host(QUrl::FullyDecoded).toLower();
    return host.isEmpty() || host == QStringLiteral("localhost");
}

std::string lastPathComponent(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string parentPath(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return std::string();
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string urlString(const QUrl& url) { return url.toString(QUrl::FullyEncoded).toStdString(); }

std::string resolvedParentPath(const std::string& path) {
    if (path.empty() || path.front() != '/' || path.back() == '/')
        return path;
    std::string last = lastPathComponent(path);
    std::string parent = parentPath(path);
    char buffer[PATH_MAX];
    if (::realpath(parent.c_str(), buffer) == nullptr)
        return path;
    std::string resolved(buffer);
    // The general join below would give "//name" for an entry directly under the root.
    if (resolved == "/")
        return "/" + last;
    return resolved + "/" + last;
}

} // namespace brevold
