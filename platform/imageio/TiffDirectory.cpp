/*
 * Looks up one tag in the first directory of a TIFF structure, taking the byte order from its
 * header and passing it to each later read. read32 and read16 do no bounds checks, so callers must
 * check offsets first.
 */
#include "platform/imageio/TiffDirectory.h"

#include <cstring>

namespace brevold::TiffDirectory {

quint32 read32(const uchar* p, bool little) {
    return little ? quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24
                  : quint32(p[3]) | quint32(p[2]) << 8 | quint32(p[1]) << 16 | quint32(p[0]) << 24;
}

quint16 read16(const uchar* p, bool little) {
    return little ? quint16(p[0] | p[1] << 8) : quint16(p[1] | p[0] << 8);
}

std::optional<Tag> firstDirectoryTag(const uchar* data, std::size_t size, quint16 tag) {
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
    // size is at least 8 here, so size - 2 cannot wrap; an offset below 8 would point into the
    // header.
    if (ifd > size - 2 || ifd < 8)
        return std::nullopt;
    const quint16 count = read16(data + ifd, little);
    for (quint32 i = 0; i < count; ++i) {
        // Entries of 12 bytes follow the 2-byte count: with ifd 8, entry 1 starts at 22.
        const std::size_t entry = std::size_t(ifd) + 2 + std::size_t(i) * 12;
        if (entry + 12 > size)
            return std::nullopt;
        if (read16(data + entry, little) != tag)
            continue;
        Tag found;
        found.type = read16(data + entry + 2, little);
        const quint32 values = read32(data + entry + 4, little);
        const std::size_t width = found.type == 3 ? 2 : found.type == 4 ? 4 : 0;
        if (width == 0 || values == 0)
            return found;
        std::size_t at = entry + 8;
        // Values of up to 4 bytes in total sit in the entry itself; three SHORTs take 6, so the
        // field holds their offset instead.
        if (std::size_t(values) * width > 4) {
            at = read32(data + entry + 8, little);
            if (at > size - width)
                return found;
        }
        found.value = found.type == 3 ? quint32(read16(data + at, little)) : read32(data + at, little);
        return found;
    }
    return std::nullopt;
}

} // namespace brevold::TiffDirectory
