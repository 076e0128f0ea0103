#include "platform/preview/HeifImage.h"

#include "platform/preview/PreviewCodecs.h"

// libheif lives in the preview's decoders (the app's "preview" plugin).

namespace brevold::HeifImage {

bool isHeif(const QByteArray& head) {
    return previewCodecs().isHeif(head);
}

std::optional<Header> readHeader(const std::string& path) {
    return previewCodecs().heifHeader(path);
}

QImage decode(const std::string& path, std::uint64_t pixelLimit, std::stop_token token) {
    return previewCodecs().heifImage(path, pixelLimit, std::move(token));
}

} // namespace brevold::HeifImage
