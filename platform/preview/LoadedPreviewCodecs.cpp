// The preview's decoders in the app: taken from the bundle's "preview" plugin on first use.

#include "platform/plugins/PluginLibrary.h"
#include "platform/preview/PreviewCodecs.h"

namespace brevold {

namespace {

// Without the plugin nothing decodes: the preview shows such files as it shows undecodable ones,
// and a HEIC is not recognised as an image (its conversion reports an unsupported image).
class MissingPreviewCodecs final : public PreviewCodecs {
public:
    QImage pdfFirstPage(const QString&, QSize) const override { return {}; }
    bool isHeif(const QByteArray&) const override { return false; }
    std::optional<HeifImage::Header> heifHeader(const std::string&) const override { return std::nullopt; }
    QImage heifImage(const std::string&, std::uint64_t, std::stop_token) const override { return {}; }
};

} // namespace

const PreviewCodecs& previewCodecs() {
    static const PreviewCodecs* const codecs = [] () -> const PreviewCodecs* {
        using Entry = const PreviewCodecs* (*)();
        if (const auto entry = reinterpret_cast<Entry>(PluginLibrary::symbol("preview", kPreviewCodecsEntry)))
            if (const PreviewCodecs* loaded = entry())
                return loaded;
        static const MissingPreviewCodecs missing;
        return &missing;
    }();
    return *codecs;
}

} // namespace brevold
