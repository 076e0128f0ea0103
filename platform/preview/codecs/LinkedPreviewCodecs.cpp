// The preview's decoders linked into the program (tests, tools, and the plugin itself).

#include "platform/preview/PreviewCodecs.h"
#include "platform/preview/codecs/PdfFirstPage.h"

namespace brevold {

namespace {

class LinkedPreviewCodecs final : public PreviewCodecs {
public:
    QImage pdfFirstPage(const QString& path, QSize fitting) const override { return PdfFirstPage::render(path, fitting); }
};

} // namespace

const PreviewCodecs& previewCodecs() {
    static const LinkedPreviewCodecs codecs;
    return codecs;
}

} // namespace brevold
