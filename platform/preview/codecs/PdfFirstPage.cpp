/*
 * Draws page one of a PDF with poppler, choosing the resolution so that the page fits the box.
 */
#include "platform/preview/codecs/PdfFirstPage.h"

#include <poppler-qt6.h>

#include <algorithm>
#include <memory>

namespace brevold::PdfFirstPage {

QImage render(const QString& path, QSize fitting) {
    std::unique_ptr<Poppler::Document> document = Poppler::Document::load(path);
    if (!document || document->isLocked() || document->numPages() < 1)
        return {};
    std::unique_ptr<Poppler::Page> page = document->page(0);
    if (!page)
        return {};
    const QSizeF points = page->pageSizeF();
    if (points.isEmpty())
        return {};
    // The smaller ratio fits both sides and may enlarge: 300x400 points in 600x600 give 1.5, so
    // 108 dpi and 450x600 pixels.
    const double scale = std::min(fitting.width() / points.width(), fitting.height() / points.height());
    document->setRenderHint(Poppler::Document::Antialiasing);
    document->setRenderHint(Poppler::Document::TextAntialiasing);
    return page->renderToImage(72.0 * scale, 72.0 * scale);
}

} // namespace brevold::PdfFirstPage
