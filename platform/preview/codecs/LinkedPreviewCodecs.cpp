// The preview's decoders linked into the program (tests, tools, and the plugin itself).

#include "platform/preview/PreviewCodecs.h"
#include "platform/preview/codecs/HeifDecoder.h"
#include "platform/preview/codecs/PdfFirstPage.h"

namespace brevold {

namespace {

// Keeps no state and forwards straight to the decoders. Calling HeifImage's functions here instead
// would recurse without end, since they come back through previewCodecs().
class LinkedPreviewCodecs final : public PreviewCodecs {
public:
    QImage pdfFirstPage(const QString& path, QSize fitting) const override { return PdfFirstPage::render(path, fitting); }
    bool isHeif(const QByteArray& head) const override { return HeifDecoder::isHeif(head); }
    std::optional<HeifImage::Header> heifHeader(const std::string& path) const override {
        return HeifDecoder::readHeader(path);
    }
    QImage heifImage(const std::string& path, std::uint64_t pixelLimit, std::stop_token token) const override {
        return HeifDecoder::decode(path, pixelLimit, std::move(token));
    }
};

} // namespace

const PreviewCodecs& previewCodecs() {
    // LoadedPreviewCodecs.cpp defines the same function, so a program can link only one of the
    // two.
    static const LinkedPreviewCodecs codecs;
    return codecs;
}

} // namespace brevold
