#include "platform/imageio/ImageOrientation.h"

#include <QFile>
#include <QImageReader>
#include <QIODevice>
#include <QTransform>

#include <cstring>

namespace brevold::ImageOrientation {

namespace {

// An eXIf chunk holds a small TIFF structure; anything larger is not read.
constexpr quint32 kLargestExifChunk = 1 << 20;

quint32 read32(const uchar* p, bool little) {
    return little ? quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24
                  : quint32(p[3]) | quint32(p[2]) << 8 | quint32(p[1]) << 16 | quint32(p[0]) << 24;
}

quint16 read16(const uchar* p, bool little) {
    return little ? quint16(p[0] | p[1] << 8) : quint16(p[1] | p[0] << 8);
}

// The orientation tag (0x0112) of IFD0 of a TIFF structure.
std::optional<int> tiffOrientation(const uchar* data, std::size_t size) {
    if (size < 8)
        return std::nullopt;
    bool little;
    if (std::memcmp(data, "II*\0", 4) == 0)
        little = true;
    else if (std::memcmp(data, "MM\0*", 4) == 0)
        little = false;
    else
        return std::nullopt;
    const quint32 ifd = read32(data + 4, little);
    if (ifd > size - 2 || ifd < 8)
        return std::nullopt;
    const quint16 count = read16(data + ifd, little);
    for (quint32 i = 0; i < count; ++i) {
        const std::size_t entry = std::size_t(ifd) + 2 + std::size_t(i) * 12;
        if (entry + 12 > size)
            return std::nullopt;
        if (read16(data + entry, little) != 0x0112)
            continue;
        const quint16 type = read16(data + entry + 2, little);
        if (type == 3)
            return read16(data + entry + 8, little);
        if (type == 4)
            return int(read32(data + entry + 8, little) & 0xffff);
        return 0; // a value that is not an integer is no valid orientation
    }
    return std::nullopt;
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
            if (marker == 0xDA || marker == 0xD9)
                break;
            const std::size_t length = std::size_t(data[at + 2]) << 8 | data[at + 3];
            if (length < 2 || at + 2 + length > size)
                break;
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
                if (length <= kLargestExifChunk) {
                    const QByteArray chunk = device.read(length);
                    if (chunk.size() == qsizetype(length))
                        found = tiffOrientation(reinterpret_cast<const uchar*>(chunk.constData()), chunk.size());
                }
                break;
            }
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
    if (!reader.autoTransform() || reader.format() != "png" ||
        reader.transformation() != QImageIOHandler::TransformationNone)
        return QImageIOHandler::TransformationNone;
    std::optional<int> orientation;
    if (QIODevice* device = reader.device()) {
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
    if (turn.testFlag(QImageIOHandler::TransformationRotate90))
        image = image.transformed(QTransform().rotate(90));
    return image;
}

} // namespace brevold::ImageOrientation
