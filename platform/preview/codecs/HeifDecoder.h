#pragma once

// HEIC/HEIF through libheif, behind HeifImage in the preview plugin: see HeifImage.h.

#include "platform/preview/HeifImage.h"

namespace brevold::HeifDecoder {

bool isHeif(const QByteArray& head);
std::optional<HeifImage::Header> readHeader(const std::string& path);
QImage decode(const std::string& path, std::uint64_t pixelLimit, std::stop_token token);

} // namespace brevold::HeifDecoder
