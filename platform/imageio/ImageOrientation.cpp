/*
 * Finds the EXIF orientation of an image and converts it into Qt transformation flags for turning
 * the decoded picture. The file's signature picks the route: a TIFF goes straight to
 * tiffOrientation, while JPEG segments and PNG chunks are stepped over until one holds EXIF data.
 * leftOut combines readPng and transformation for a reader, and its result is meant for apply once
 * the pixels are decoded.
 */
#include "platform/imageio/ImageOrientation.h"
#include "platform/imageio/TiffDirectory.h"

#include <QFile>
#include <QImageReader>
#include <QIODevice>
#include <QTransform>

#include <cstring>

namespace brevold::ImageOrientation {

namespace {

// An eXIf chunk holds a small TIFF structure; anything larger is not read.
constexpr quint32 kLargestExifChunk = 1 << 20;

using TiffDirectory::read32;

// The orientation tag (0x0112) of IFD0 of a TIFF structure.
std::optional<int> tiffOrientation(const uchar* data, std::size_t size) {
    // A missing tag gives nullopt and an unusable one gives 0, which transformation maps to no
    // turn.
    const auto tag = TiffDirectory::firstDirectoryTag(data, size, 0x0112);
    if (!tag)
        return std::nullopt;
    // A value that is not an integer is no valid orientation.
    return tag->value ? int(*tag->value & 0xffff) : 0;
}

} // namespace

std::optional<int> read(const QByteArray& bytes) {
    const auto* data = reinterpret_cast<const uchar*>(bytes.constData());
    const std::size_t size = std::size_t(bytes.size());
    if (size >= 4 && (std::memcmp(data, "II*\0", 4) == 0 || std::memcmp(data, "MM\0*", 4) == 0))
        return tiffOrientation(data, size);
    if (size >= 2 && data[0] == 0xFF && data[1] == 0xD8) {
        std::size_t at = 2;
        while (at + 4 <= size && data[at] == 0xFF) {
            const uchar marker = data[at + 1];
            // Start of scan or end of image: the segments that can hold EXIF data come before
            // either.
            if (marker == 0xDA || marker == 0xD9)
                break;
            // The length is big-endian and counts its own two bytes but not the marker, so the
            // next segment starts at + 2 + length.
            const std::size_t length = std::size_t(data[at + 2]) << 8 | data[at + 3];
            if (length < 2 || at + 2 + length > size)
                break;
            // The length field and the 6-byte identifier use 8 bytes of the length: with length
            // 34, the TIFF structure starts at + 10 and has 26 bytes. A 0xE1 segment with other
            // content is skipped.
            if (marker == 0xE1 && length >= 8 && std::memcmp(data + at + 4, "Exif\0\0", 6) == 0)
                return tiffOrientation(data + at + 10, length - 8);
            at += 2 + length;
        }
        return std::nullopt;
    }
    if (size >= 8 && std::memcmp(data, "\x89PNG\r\n\x1a\n", 8) == 0) {
        std::size_t at = 8;
        while (at + 8 <= size) {
            const std::size_t length = read32(data + at, false);
            // The loop condition guarantees at + 8 <= size, so this subtraction cannot wrap.
            if (length > size - at - 8)
                break;
            if (std::memcmp(data + at + 4, "eXIf", 4) == 0)
                return tiffOrientation(data + at + 8, length);
            if (std::memcmp(data + at + 4, "IDAT", 4) == 0)
                break;
            at += 12 + length;
        }
    }
    return std::nullopt;
}

// Walks the chunks as read does, but seeks over their data, so a large file is not loaded into
// memory.
std::optional<int> readPng(QIODevice& device) {
    if (!device.isOpen() || device.isSequential())
        return std::nullopt;
    const qint64 start = device.pos();
    std::optional<int> found;
    if (device.seek(0) && device.read(8) == QByteArray("\x89PNG\r\n\x1a\n", 8)) {
        for (;;) {
            const QByteArray header = device.read(8);
            if (header.size() != 8)
                break;
            const quint32 length = read32(reinterpret_cast<const uchar*>(header.constData()), false);
            const QByteArray type = header.mid(4);
            if (type == "IDAT" || type == "IEND")
                break;
            if (type == "eXIf") {
                // The limit is checked before reading because the declared length decides how much
                // is asked for. A chunk that comes back short is not parsed.
                if (length <= kLargestExifChunk) {
                    const QByteArray chunk = device.read(length);
                    if (chunk.size() == qsizetype(length))
                        found = tiffOrientation(reinterpret_cast<const uchar*>(chunk.constData()), chunk.size());
                }
                break;
            }
            // The position is just after the 8-byte header, so this skips the data and the 4-byte
            // CRC: a 13-byte IHDR read at 8 leads from 16 to 33. Widening to qint64 first keeps a
            // length near the 32-bit limit from wrapping.
            if (!device.seek(device.pos() + qint64(length) + 4))
                break;
        }
    }
    device.seek(start);
    return found;
}

QImageIOHandler::Transformations transformation(int orientation) {
    switch (orientation) {
    case 2: return QImageIOHandler::TransformationMirror;
    case 3: return QImageIOHandler::TransformationRotate180;
    case 4: return QImageIOHandler::TransformationFlip;
    case 5: return QImageIOHandler::TransformationFlipAndRotate90;
    case 6: return QImageIOHandler::TransformationRotate90;
    case 7: return QImageIOHandler::TransformationMirrorAndRotate90;
    case 8: return QImageIOHandler::TransformationRotate270;
    default: return QImageIOHandler::TransformationNone;
    }
}

QImageIOHandler::Transformations leftOut(QImageReader& reader) {
    // A transformation that the reader already reports is one it applies itself; returning it here
    // too would turn the picture twice.
    if (!reader.autoTransform() || reader.format() != "png" ||
        reader.transformation() != QImageIOHandler::TransformationNone)
        return QImageIOHandler::TransformationNone;
    std::optional<int> orientation;
    if (QIODevice* device = reader.device()) {
        // The device is shared with the reader, which depends on readPng restoring the position.
        orientation = readPng(*device);
    } else if (!reader.fileName().isEmpty()) {
        QFile file(reader.fileName());
        if (file.open(QIODevice::ReadOnly))
            orientation = readPng(file);
    }
    return orientation ? transformation(*orientation) : QImageIOHandler::TransformationNone;
}

QImage apply(QImage image, QImageIOHandler::Transformations turn) {
    if (image.isNull() || turn == QImageIOHandler::TransformationNone)
        return image;
    // Mirror and flip first, then the quarter turn (a turn by 270 is both mirrors and a turn by 90).
    image = std::move(image).mirrored(turn.testFlag(QImageIOHandler::TransformationMirror),
                                      turn.testFlag(QImageIOHandler::TransformationFlip));
    // This flag is part of the values for orientations 5 to 8, so those swap width and height: 400
    // by 300 becomes 300 by 400.
    if (turn.testFlag(QImageIOHandler::TransformationRotate90))
        image = image.transformed(QTransform().rotate(90));
    return image;
}

} // namespace brevold::ImageOrientation
