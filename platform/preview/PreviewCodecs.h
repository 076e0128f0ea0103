#pragma once

// The decoders behind the file preview that need large libraries (poppler for PDF,
// libheif for HEIC). The app loads
// them from its "preview" plugin on first use; tests and tools link them directly. When the plugin
// is missing or does not load, every call fails as it does for a file that cannot be decoded.

#include "platform/preview/HeifImage.h"

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>

namespace brevold {

class PreviewCodecs {
public:
    virtual ~PreviewCodecs() = default;
    // The first page of a PDF drawn to fit `fitting`; a null image for a file that does not open,
    // is locked or has no page.
    virtual QImage pdfFirstPage(const QString& path, QSize fitting) const = 0;
    // HeifImage's calls (see HeifImage.h).
    virtual bool isHeif(const QByteArray& head) const = 0;
    virtual std::optional<HeifImage::Header> heifHeader(const std::string& path) const = 0;
    virtual QImage heifImage(const std::string& path, std::uint64_t pixelLimit, std::stop_token token) const = 0;
};

// The process's decoders: loaded on the first call (from any thread), then the same object.
const PreviewCodecs& previewCodecs();

// The plugin's entry point: returns its decoders. The name carries the interface's version.
inline constexpr const char* kPreviewCodecsEntry = "brevold_preview_codecs_v1";

} // namespace brevold
