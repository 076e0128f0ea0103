#include "platform/imageio/ImageFileCheck.h"

#include <QIODevice>

#include <cstring>

namespace brevold::ImageFileCheck {

namespace {

constexpr char kPngSignature[] = "\x89PNG\r\n\x1a\n";

bool readAt(QIODevice& device, qint64 at, char* into, qint64 size) {
    return device.seek(at) && device.read(into, size) == size;
}

} // namespace

bool declaredSizesFit(QIODevice& device) {
    if (!device.isOpen() || device.isSequential())
        return true;
    const qint64 start = device.pos();
    const qint64 size = device.size();
    bool fits = true;
    char header[8];
    if (readAt(device, 0, header, 8) && std::memcmp(header, kPngSignature, 8) == 0) {
        // Every chunk: a 4-byte big-endian length, a 4-byte type, the data, a 4-byte CRC. A
        // cut-off CRC is left to the reader; data past the end is not.
        qint64 at = 8;
        while (at + 8 <= size && readAt(device, at, header, 8)) {
            const auto* p = reinterpret_cast<const unsigned char*>(header);
            const qint64 length = qint64(p[0]) << 24 | qint64(p[1]) << 16 | qint64(p[2]) << 8 | qint64(p[3]);
            if (length > size - at - 8) {
                fits = false;
                break;
            }
            if (std::memcmp(header + 4, "IEND", 4) == 0)
                break;
            at += 12 + length;
        }
    }
    device.seek(start);
    return fits;
}

} // namespace brevold::ImageFileCheck
