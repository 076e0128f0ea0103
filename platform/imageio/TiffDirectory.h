#pragma once

// Reading tags of a TIFF structure (a TIFF file, or the Exif block of a JPEG, PNG or HEIF).

#include <QtGlobal>

#include <cstddef>
#include <optional>

namespace brevold::TiffDirectory {

quint32 read32(const uchar* p, bool little);
quint16 read16(const uchar* p, bool little);

struct Tag {
    quint16 type = 0;
    // The first value of a SHORT (3) or LONG (4) tag; none for other types, for no values, and
    // for values that lie outside the structure.
    std::optional<quint32> value;
};

// `tag` of the first directory of the TIFF structure of `size` bytes at `data`; none when the
// structure is no TIFF, is cut short or has no such tag.
std::optional<Tag> firstDirectoryTag(const uchar* data, std::size_t size, quint16 tag);

} // namespace brevold::TiffDirectory
