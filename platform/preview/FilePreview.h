#pragma once

// The app's own preview of a staged file: its kind told by content, images decoded scaled down,
// the first page of a PDF drawn, the start of a text file read. Nothing is executed or handed on.

#include <QImage>
#include <QSize>
#include <QString>

#include <cstdint>
#include <stop_token>
#include <string>

namespace brevold {

struct FilePreviewContent {
    enum class Kind { image, pdf, text, other };
    Kind kind = Kind::other;
    QImage image;       // image and pdf: drawn to fit the requested size
    QString text;       // text: the first 256 KiB, invalid UTF-8 replaced
    QString mimeName;   // the content type's description, for the other kind
    QString iconName;   // freedesktop icon name of the content type
    std::int64_t byteSize = 0;
};

namespace FilePreview {

inline constexpr std::int64_t kTextLimit = 256 * 1024;

// Blocking: for a worker thread. A file that cannot be decoded falls back to the other kind.
FilePreviewContent load(const std::string& path, QSize fitting, std::stop_token token = {});

} // namespace FilePreview

} // namespace brevold
