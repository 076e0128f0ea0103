#pragma once

// HEIC/HEIF still images through libheif, for the preview and the PNG/JPEG copies: the container
// told from its first bytes, its header read without decoding, the primary image decoded upright
// (rotation, mirroring and cropping as the file records them) within a pixel limit.

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>

namespace brevold::HeifImage {

// The file's main brand is one of the HEVC still-image brands (heic, heix, heim, heis), or the
// generic image brand (mif1) with a HEVC one among its compatible brands. AVIF and image
// sequences are not HEIC.
bool isHeif(const QByteArray& head);

struct Header {
    QSize storedSize;   // the coded image, before any rotation or crop
    QSize size;         // the image as shown: turned, mirrored and cropped
    int imageCount = 0; // top-level images in the file
    bool hasAlpha = false;
};

// Reads the container's boxes only; nothing when libheif cannot read the file.
std::optional<Header> readHeader(const std::string& path);

// The primary image as shown, 8 bits per channel (RGB888, or RGBA8888 with alpha), with its
// colour space. A null image when the file does not decode completely, when it holds more than
// one top-level image, when the coded or the shown image exceeds `pixelLimit` pixels, or when
// `token` was stopped before the decode.
QImage decode(const std::string& path, std::uint64_t pixelLimit, std::stop_token token = {});

} // namespace brevold::HeifImage
