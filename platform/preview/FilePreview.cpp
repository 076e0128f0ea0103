/*
 * Builds the preview of one file: load() tells the type from the bytes, records size, description
 * and icon, then tries the decoder for that type. HEIC is tested first and ends the search; image,
 * PDF and text follow in that order. Each loader fills in the content only once it has succeeded,
 * so a failure leaves the kind at other with the description still in place.
 */
#include "platform/preview/FilePreview.h"

#include "platform/imageio/ImageFileCheck.h"
#include "platform/imageio/ImageOrientation.h"
#include "platform/preview/HeifImage.h"
#include "platform/preview/PreviewCodecs.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QMimeDatabase>
#include <QStringDecoder>

#include <memory>

namespace brevold {

namespace {

// Pixel counts of a header beyond which the preview does not decode (the conversion's limit).
constexpr std::int64_t kPreviewPixelLimit = 64000000;

bool loadImage(const QString& path, QSize fitting, FilePreviewContent& content) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !ImageFileCheck::declaredSizesFit(file))
        return false;
    QImageReader reader(&file);
    // Without this the reader may let the file's extension suggest the format, while load() chose
    // this path by content.
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    // An unknown size is refused too. The product is taken in 64 bits: 65536 by 65536 would wrap
    // to 0 in 32 bits and pass.
    if (size.isEmpty() || std::int64_t(size.width()) * size.height() > kPreviewPixelLimit)
        return false;
    QSize scaled = size;
    if (scaled.width() > fitting.width() || scaled.height() > fitting.height())
        scaled = size.scaled(fitting, Qt::KeepAspectRatio);
    // Orientations 5 to 8 turn the image after scaling: scale to the turned box.
    const QImageIOHandler::Transformations leftOut = ImageOrientation::leftOut(reader);
    // The Rotate90 bit is set in all four quarter-turn transformations. For 4000x3000 and a box of
    // 800x600, the turned box is 600x800, the scaled size 600x450, and the image shows as 450x600.
    // boundedTo keeps a small image from being enlarged.
    if ((reader.transformation() | leftOut) & QImageIOHandler::TransformationRotate90)
        scaled = size.scaled(fitting.transposed(), Qt::KeepAspectRatio).boundedTo(size);
    // A very thin image can round to nothing: 10000x2 in a box of 100x100 gives 100x0, which
    // becomes 100x1.
    reader.setScaledSize(scaled.expandedTo(QSize(1, 1)));
    QImage image = ImageOrientation::apply(reader.read(), leftOut);
    if (image.isNull())
        return false;
    content.kind = FilePreviewContent::Kind::image;
    content.image = std::move(image);
    return true;
}

// HEIC has no reader plugin here: libheif decodes it whole and upright, then it is scaled down.
bool loadHeif(const std::string& path, QSize fitting, std::stop_token token, FilePreviewContent& content) {
    QImage image = HeifImage::decode(path, kPreviewPixelLimit, token);
    if (image.isNull())
        return false;
    // Tested first because scaled() would also enlarge a smaller image to the box.
    if (image.width() > fitting.width() || image.height() > fitting.height())
        image = image.scaled(fitting, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    content.kind = FilePreviewContent::Kind::image;
    content.image = std::move(image);
    return true;
}

bool loadPdf(const QString& path, QSize fitting, FilePreviewContent& content) {
    QImage image = previewCodecs().pdfFirstPage(path, fitting);
    if (image.isNull())
        return false;
    content.kind = FilePreviewContent::Kind::pdf;
    content.image = std::move(image);
    return true;
}

bool loadText(const QString& path, FilePreviewContent& content) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // A character cut in two at the limit stays in the decoder's state and adds no replacement
    // character.
    const QByteArray bytes = file.read(FilePreview::kTextLimit);
    QStringDecoder decoder(QStringDecoder::Utf8);
    content.text = decoder.decode(bytes);
    content.kind = FilePreviewContent::Kind::text;
    return true;
}

} // namespace

FilePreviewContent FilePreview::load(const std::string& path, QSize fitting, std::stop_token token) {
    const QString file = QString::fromStdString(path);
    FilePreviewContent content;
    content.byteSize = QFileInfo(file).size();
    // MatchContent ignores the file name, so a PNG named .txt is still previewed as an image.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(file, QMimeDatabase::MatchContent);
    content.mimeName = type.comment();
    content.iconName = type.iconName();
    if (token.stop_requested())
        return content;
    QFile head(file);
    if (head.open(QIODevice::ReadOnly) && HeifImage::isHeif(head.read(4096))) {
        // A HEIC that does not decode is shown as a file: its icon, name, size and kind.
        loadHeif(path, fitting, token, content);
        return content;
    }
    if (type.name().startsWith(QLatin1String("image/")) && loadImage(file, fitting, content))
        return content;
    if (type.inherits(QStringLiteral("application/pdf")) && loadPdf(file, fitting, content))
        return content;
    if (type.inherits(QStringLiteral("text/plain")) && loadText(file, content))
        return content;
    return content;
}

} // namespace brevold
