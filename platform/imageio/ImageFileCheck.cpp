#include "platform/imageio/ImageFileCheck.h"

#include <QIODevice>

#include <cstdint>
#include <cstring>

namespace brevold::ImageFileCheck {

namespace {

constexpr char kPngSignature[] = "\x89PNG\r\n\x1a\n";

bool readAt(QIODevice& device, qint64 at, char* into, qint64 size) {
    return device.seek(at) && device.read(into, size) == size;
}

std::uint32_t little32(const unsigned char* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// Every chunk: a 4-byte big-endian length, a 4-byte type, the data, a 4-byte CRC. A cut-off CRC
// is left to the reader; data past the end is not.
bool pngChunksFit(QIODevice& device, qint64 size) {
    char header[8];
    qint64 at = 8;
    while (at + 8 <= size && readAt(device, at, header, 8)) {
        const auto* p = reinterpret_cast<const unsigned char*>(header);
        const qint64 length = qint64(p[0]) << 24 | qint64(p[1]) << 16 | qint64(p[2]) << 8 | qint64(p[3]);
        if (length > size - at - 8)
            return false;
        if (std::memcmp(header + 4, "IEND", 4) == 0)
            break;
        at += 12 + length;
    }
    return true;
}

// An uncompressed bitmap stores every row, each padded to 4 bytes (the last one's padding may be
// cut off): a header of millions of rows in a file of a few bytes is refused before the reader
// allocates them. Compressed and unusual headers are left to the reader.
bool bmpRowsFit(QIODevice& device, qint64 size) {
    unsigned char header[34];
    if (!readAt(device, 0, reinterpret_cast<char*>(header), sizeof header))
        return true;
    const qint64 offset = little32(header + 10);
    const std::uint32_t infoSize = little32(header + 14);
    qint64 width = 0, height = 0, bits = 0;
    std::uint32_t compression = 0;
    if (infoSize == 12) {
        width = header[18] | header[19] << 8;
        height = header[20] | header[21] << 8;
        bits = header[24] | header[25] << 8;
    } else if (infoSize >= 40) {
        width = std::int32_t(little32(header + 18));
        height = std::int32_t(little32(header + 22));
        bits = header[28] | header[29] << 8;
        compression = little32(header + 30);
    } else {
        return true;
    }
    const bool uncompressed = compression == 0 || compression == 3 || compression == 6;
    if (!uncompressed || width <= 0 || height == 0 || bits < 1 || bits > 32)
        return true;
    const qint64 rows = height < 0 ? -height : height;
    const qint64 stride = (width * bits + 31) / 32 * 4;
    if (offset > size || rows - 1 > (size - offset) / stride)
        return false;
    return stride * (rows - 1) + (width * bits + 7) / 8 <= size - offset;
}

} // namespace

bool declaredSizesFit(QIODevice& device) {
    if (!device.isOpen() || device.isSequential())
        return true;
    const qint64 start = device.pos();
    const qint64 size = device.size();
    bool fits = true;
    char header[8];
    if (readAt(device, 0, header, 8)) {
        if (std::memcmp(header, kPngSignature, 8) == 0)
            fits = pngChunksFit(device, size);
        else if (header[0] == 'B' && header[1] == 'M')
            fits = bmpRowsFit(device, size);
    }
    device.seek(start);
    return fits;
}

} // namespace brevold::ImageFileCheck
