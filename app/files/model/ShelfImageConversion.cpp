/*
 * Judges by content whether a file is a single still image that can be converted, and writes a PNG
 * or JPEG copy of it. canConvert() and writeConvertedImage() rest on the same inspection, so what
 * is offered and what is accepted follow one rule. saveConvertedCopy() settles the final name,
 * checks that it is free and runs the conversion inside the vault's callback. The conversion
 * decodes, compares the size with the inspected one, encodes into a temporary folder and moves the
 * finished file into place without replacing anything.
 */
#include "app/files/model/ShelfImageConversion.h"

#include "core/sessions/FileUrl.h"
#include "core/sessions/PosixFs.h"
#include "platform/imageio/ImageFileCheck.h"
#include "platform/imageio/ImageOrientation.h"
#include "platform/imageio/TiffDirectory.h"
#include "platform/preview/HeifImage.h"

#include <QColorSpace>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace brevold {

namespace {

std::string describe(ShelfImageConversionErrorCode code) {
    switch (code) {
    case ShelfImageConversionErrorCode::unsupportedImage: return "단일 이미지의 사본만 변환할 수 있습니다.";
    case ShelfImageConversionErrorCode::destinationExists: return "이미 사용 중인 이름입니다. 새 이름을 선택하세요.";
    case ShelfImageConversionErrorCode::cannotSave: return "변환한 이미지 사본을 저장할 수 없습니다.";
    }
    // Reached only by a value outside the enumeration.
    return {};
}

[[noreturn]] void fail(ShelfImageConversionErrorCode code) {
    throw ShelfImageConversionError(code);
}

void checkCancelled(const std::stop_token& token) {
    if (token.stop_requested())
        throw CancellationError();
}

using TiffDirectory::read32;

// The main image's scan is followed by an end marker. The markers are walked segment by segment
// from the start, so the markers of an embedded thumbnail (inside the Exif segment) never count
// for the main image; in entropy-coded data 0xFF is always stuffed, so no end marker is found
// there by mistake.
bool jpegHasEnd(const QByteArray& bytes) {
    const auto* data = reinterpret_cast<const uchar*>(bytes.constData());
    const std::size_t size = std::size_t(bytes.size());
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8)
        return false;
    std::size_t at = 2;
    for (;;) {
        // Each segment has to start with 0xFF. This test also catches a length in the previous
        // segment that led past the end of the data.
        if (at + 2 > size || data[at] != 0xFF)
            return false;
        while (at + 1 < size && data[at + 1] == 0xFF) // fill bytes
            ++at;
        if (at + 2 > size)
            return false;
        const uchar marker = data[at + 1];
        if (marker == 0xDA)
            break;
        if (marker == 0xD9)
            return false; // an end before any scan
        // These markers stand alone with no length field, so reading one would take the next
        // marker's bytes for a length.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        if (at + 4 > size)
            return false;
        // The big-endian length counts its own two bytes but not the marker, hence the minimum of
        // 2 and the step of 2 + length: bytes 00 10 mean 16, and the walk moves on by 18.
        const std::size_t length = std::size_t(data[at + 2]) << 8 | data[at + 3];
        if (length < 2)
            return false;
        at += 2 + length;
    }
    // The search starts behind the start-of-scan marker, so an end marker inside an earlier
    // segment cannot satisfy it.
    return bytes.indexOf("\xFF\xD9", qsizetype(at) + 2) >= 0;
}

// The first value of a tag of a TIFF structure's first directory, for SHORT and LONG tags.
std::optional<quint32> tiffTag(const uchar* data, std::size_t size, quint16 tag) {
    const auto found = TiffDirectory::firstDirectoryTag(data, size, tag);
    return found ? found->value : std::nullopt;
}

// Colour separations (CMYK) of more than 8 bits a sample, which the image reader cannot decode.
bool isDeepCmykTiff(const QByteArray& bytes) {
    const auto* data = reinterpret_cast<const uchar*>(bytes.constData());
    const std::size_t size = std::size_t(bytes.size());
    // In TIFF, tag 262 is the photometric interpretation, with 5 for separations, and 258 the bits
    // per sample. A missing 258 is taken as 8 and so does not count as deep; 16 does. An absent
    // 262 never equals 5, which makes the answer false.
    return tiffTag(data, size, 262) == 5u && tiffTag(data, size, 258).value_or(8) > 8;
}

bool pngHasEnd(const QByteArray& bytes) {
    // A missing chunk name gives -1 and fails as well; the bound of 8 keeps the match behind the
    // PNG signature.
    return bytes.lastIndexOf("IEND") >= 8;
}

// The returned array is a view of the mapping and not a copy, so `file` must stay open for as long
// as the bytes are used. Callers therefore declare the file before the array. Empty stands for a
// file that cannot be opened, has no content or cannot be mapped.
QByteArray mapFile(QFile& file) {
    if (!file.open(QIODevice::ReadOnly) || file.size() <= 0)
        return {};
    if (uchar* data = file.map(0, file.size()))
        return QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(file.size()));
    return {};
}

bool withinPixelLimit(QSize size) {
    // Dividing the limit avoids a product that could overflow. Were the limit 100, 14 × 7 would
    // pass because 100 / 7 is 14, and 15 × 7 would not. The tests for at least 1 come first and
    // keep out an invalid size and a division by zero.
    return size.width() >= 1 && size.height() >= 1
        && std::uint64_t(size.width()) <= ShelfImageConversion::kPixelLimit / std::uint64_t(size.height());
}

// HEIC records its turn and mirror as transformations that libheif reports through the shown
// size; the stored size is the coded one.
std::optional<ShelfImageConversion::InspectedImage> inspectHeif(const std::string& path) {
    const std::optional<HeifImage::Header> header = HeifImage::readHeader(path);
    if (!header || header->imageCount != 1 || !withinPixelLimit(header->storedSize) || !withinPixelLimit(header->size))
        return std::nullopt;
    // Stored 4000 × 3000 and shown 3000 × 4000 is a quarter turn: the result holds 4000 × 3000
    // with swapsAxes set, and the writer swaps it back to get the size to expect. Any other
    // difference, such as a crop, keeps the shown size unswapped.
    const bool swaps = header->size != header->storedSize && header->size == header->storedSize.transposed();
    const QSize pixels = swaps ? header->size.transposed() : header->size;
    return ShelfImageConversion::InspectedImage{"heif", pixels.width(), pixels.height(), swaps};
}

// Blends a premultiplied image onto white in place and drops its alpha.
void flattenOnWhite(QImage& image) {
    image.convertTo(QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = line[x];
            // In premultiplied form the colour is already scaled by alpha, so only white's share
            // is added. Red at alpha 128 is stored as 128, 0, 0 and becomes 255, 127, 127. No
            // channel exceeds its alpha, so the sum stays within 255.
            const int rest = 255 - qAlpha(p);
            line[x] = qRgb(qRed(p) + rest, qGreen(p) + rest, qBlue(p) + rest);
        }
    }
    // qRgb() has set each alpha to 255, so the same memory can be relabelled without another
    // conversion.
    image.reinterpretAsFormat(QImage::Format_RGB32);
}

} // namespace

QString filenameExtension(ShelfImageFormat format) {
    return format == ShelfImageFormat::png ? QStringLiteral("png") : QStringLiteral("jpeg");
}

ShelfImageConversionError::ShelfImageConversionError(ShelfImageConversionErrorCode code)
    : m_code(code), m_text(describe(code)) {}

namespace ShelfImageConversion {

void installAllocationLimit() {
    // The value is in megabytes and holds for each QImageReader in the process, not just those
    // used here; an image that needs more is not decoded.
    QImageReader::setAllocationLimit(256);
}

std::optional<int> readOrientation(const QByteArray& bytes) {
    return ImageOrientation::read(bytes);
}

bool isAnimatedPng(const QByteArray& bytes) {
    const auto* data = reinterpret_cast<const uchar*>(bytes.constData());
    const std::size_t size = std::size_t(bytes.size());
    if (size < 8 || std::memcmp(data, "\x89PNG\r\n\x1a\n", 8) != 0)
        return false;
    std::size_t at = 8;
    // Walks the chunks up to the first image data, as acTL has to come before it to mark an
    // animation. A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte checksum, so a
    // 13-byte header chunk moves the position from 8 to 33.
    while (at + 8 <= size) {
        const std::size_t length = read32(data + at, false);
        if (std::memcmp(data + at + 4, "acTL", 4) == 0)
            return true;
        // The length is compared with what remains before it is added, so a damaged one ends the
        // walk instead of carrying it past the data.
        if (std::memcmp(data + at + 4, "IDAT", 4) == 0 || length > size - at - 8)
            return false;
        at += 12 + length;
    }
    return false;
}

// The checks read headers and structure without decoding the pixels. Nothing is returned for
// whatever is unreadable, cut off, too large, animated or of several images; the caller does not
// learn which.
std::optional<InspectedImage> inspectStillImage(const std::string& path) {
    QFile file(QString::fromStdString(path));
    const QByteArray bytes = mapFile(file);
    if (bytes.isEmpty() || !ImageFileCheck::declaredSizesFit(file))
        return std::nullopt;
    // HEIF is branched off before the Qt reader, since its header and its pixels are read through
    // HeifImage.
    if (HeifImage::isHeif(bytes.left(4096)))
        return inspectHeif(path);
    QImageReader reader(&file);
    // The content decides the format, so a PNG that is named .jpg is inspected as a PNG.
    reader.setDecideFormatFromContent(true);
    const QByteArray format = reader.format();
    static const QList<QByteArray> accepted = {"jpeg", "png", "tiff", "bmp"};
    if (!accepted.contains(format))
        return std::nullopt;
    // Decoders report a cut-off file as a whole image with a grey or empty rest.
    if ((format == "jpeg" && !jpegHasEnd(bytes)) || (format == "png" && !pngHasEnd(bytes)))
        return std::nullopt;
    if (format == "tiff" && isDeepCmykTiff(bytes))
        return std::nullopt;
    // Qt reports 0 when a format cannot tell its count, so only a count above 1 is refused, as for
    // a TIFF of several pages.
    if (reader.imageCount() > 1)
        return std::nullopt;
    const QSize size = reader.size();
    if (!withinPixelLimit(size))
        return std::nullopt;
    // No recorded orientation counts as 1, upright. Values 5 to 8 include a quarter turn: 4000 ×
    // 3000 with orientation 6 is shown as 3000 × 4000, and swapsAxes records that while the stored
    // size is kept.
    const int orientation = readOrientation(bytes).value_or(1);
    if (orientation < 1 || orientation > 8)
        return std::nullopt;
    if (format == "png" && isAnimatedPng(bytes))
        return std::nullopt;
    return InspectedImage{format, size.width(), size.height(), orientation > 4};
}

bool canConvert(const ShelfFileSnapshot& snapshot) {
    return inspectStillImage(pathOfUrl(snapshot.url())).has_value();
}

std::optional<QString> refusalReason(const std::string& path) {
    QFile file(QString::fromStdString(path));
    const QByteArray bytes = mapFile(file);
    if (!bytes.isEmpty() && isDeepCmykTiff(bytes))
        return localized(QStringLiteral("16비트 CMYK TIFF 이미지는 변환할 수 없습니다."));
    // No reason does not mean the image can be converted; it may have been refused on other
    // grounds. openPreview() asks only after canConvert() said no.
    return std::nullopt;
}

std::optional<ShelfImageFormat> formatOfName(const QUrl& destination) {
    const QString name = destination.fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A leading dot marks a hidden file and not an extension, so ".png" has no format while
    // "photo.PNG" is a PNG.
    if (dot <= 0)
        return std::nullopt;
    const QString extension = name.mid(dot + 1).toLower();
    if (extension == QLatin1String("png"))
        return ShelfImageFormat::png;
    if (extension == QLatin1String("jpeg") || extension == QLatin1String("jpg") || extension == QLatin1String("jpe"))
        return ShelfImageFormat::jpeg;
    return std::nullopt;
}

QUrl agreeingDestination(const QUrl& destination, ShelfImageFormat format) {
    // An unknown extension is kept and the right one appended: "photo.gif" saved as PNG becomes
    // "photo.gif.png". A known one stays even if it differs from `format`, because
    // writeConvertedImage() then follows the name.
    if (formatOfName(destination) || destination.path().isEmpty() || destination.path().endsWith(QLatin1Char('/')))
        return destination;
    QUrl corrected = destination;
    corrected.setPath(destination.path() + QLatin1Char('.') + filenameExtension(format));
    return corrected;
}

QString proposedName(const QString& fileName, ShelfImageFormat format) {
    QString base = fileName;
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    // "photo.tif" loses its extension before the suffix is added; ".hidden" is kept whole, since
    // its only dot comes first.
    if (dot > 0)
        base = fileName.left(dot);
    if (base.isEmpty())
        base = fileName;
    return localizedFormat(QStringLiteral("%@ 사본"), {base}) + QLatin1Char('.') + filenameExtension(format);
}

void validateDestination(const QUrl& url, bool fromPanel) {
    if (url.scheme() != QLatin1String("file") || url.path().isEmpty())
        fail(ShelfImageConversionErrorCode::cannotSave);
    if (!url.host().isEmpty() && url.host().toLower() != QLatin1String("localhost"))
        fail(ShelfImageConversionErrorCode::cannotSave);
    struct stat st {};
    // lstat() does not follow links, so a dangling link also counts as a name in use.
    if (::lstat(url.path().toStdString().c_str(), &st) == 0)
        fail(ShelfImageConversionErrorCode::destinationExists);
    const int error = errno;
    // Only "no such entry" shows that the name is free. For a destination from a panel, a refused
    // look is let through as well, and the write itself then decides.
    if (error == ENOENT || (fromPanel && (error == EPERM || error == EACCES)))
        return;
    fail(ShelfImageConversionErrorCode::cannotSave);
}

void writeConvertedImage(const std::string& source, const QUrl& destination, ShelfImageFormat format,
                         std::stop_token token) {
    // The bytes are of the kind the name says.
    format = formatOfName(destination).value_or(format);
    installAllocationLimit();
    // Inspected anew here, whatever canConvert() said earlier, because the decoded image is
    // measured against this result.
    const std::optional<InspectedImage> inspected = inspectStillImage(source);
    if (!inspected)
        fail(ShelfImageConversionErrorCode::unsupportedImage);
    QImage image;
    if (inspected->format == "heif") {
        image = HeifImage::decode(source, kPixelLimit, token);
    } else {
        QImageReader reader(QString::fromStdString(source), inspected->format);
        reader.setAutoTransform(true);
        const QImageIOHandler::Transformations leftOut = ImageOrientation::leftOut(reader);
        image = ImageOrientation::apply(reader.read(), leftOut);
    }
    const QSize expected = inspected->swapsAxes ? QSize(inspected->pixelHeight, inspected->pixelWidth)
                                                : QSize(inspected->pixelWidth, inspected->pixelHeight);
    // A decoder that fails, or returns another size than the header promised, ends here instead of
    // producing a wrong picture.
    if (image.isNull() || image.size() != expected)
        fail(ShelfImageConversionErrorCode::unsupportedImage);
    checkCancelled(token);

    if (format == ShelfImageFormat::jpeg) {
        // Read before the pixel format is changed and set again afterwards. JPEG has no alpha, so
        // transparency is blended onto white; an image with no colour space is declared sRGB.
        const QColorSpace space = image.colorSpace();
        if (image.hasAlphaChannel())
            flattenOnWhite(image);
        else
            image.convertTo(QImage::Format_RGB32);
        image.setColorSpace(space.isValid() ? space : QColorSpace(QColorSpace::SRgb));
    } else if (!image.colorSpace().isValid() && !image.isGrayscale()) {
        image.setColorSpace(QColorSpace(QColorSpace::SRgb));
    }
    // A conversion that ran out of memory leaves a null image, which is reported as a failure to
    // save and not as an unsupported image.
    if (image.isNull())
        fail(ShelfImageConversionErrorCode::cannotSave);

    const std::string target = destination.path().toStdString();
    std::string folder;
    try {
        folder = makeReplacementFolder(target, "brevold-convert");
    } catch (const PosixError&) {
        fail(ShelfImageConversionErrorCode::cannotSave);
    }
    try {
        // The encoder writes to a temporary name, so a failed or cancelled write never leaves half
        // a file under the chosen one.
        const std::string temp = folder + "/converted." + filenameExtension(format).toStdString();
        QImageWriter writer(QString::fromStdString(temp), format == ShelfImageFormat::png ? "png" : "jpeg");
        if (format == ShelfImageFormat::jpeg)
            writer.setQuality(92);
        if (!writer.write(image))
            fail(ShelfImageConversionErrorCode::cannotSave);
        // Frees the pixels, which are no longer needed. The check below is the last point at which
        // cancelling has an effect; after it the file is moved into place.
        image = QImage();
        checkCancelled(token);
        try {
            moveWithoutReplacing(temp, target);
        } catch (const PosixError& error) {
            // Something may have taken the name since validateDestination() looked, so an existing
            // item is told apart here from other failures.
            fail(error.code() == EEXIST ? ShelfImageConversionErrorCode::destinationExists
                                        : ShelfImageConversionErrorCode::cannotSave);
        }
    } catch (...) {
        // The folder goes on failure too, cancellation included, before the error travels on
        // unchanged.
        removeTree(folder);
        throw;
    }
    removeTree(folder);
}

void saveConvertedCopy(const ShelfFileSnapshot& snapshot, const SessionFile& file, const FileVault& vault,
                       const QUrl& destination, ShelfImageFormat format, std::stop_token token) {
    checkCancelled(token);
    // The name is completed before it is checked; otherwise the check would cover "photo" while
    // the write goes to "photo.png".
    const QUrl target = agreeingDestination(destination, format);
    validateDestination(target, false);
    // The URL offered to the callback is ignored: the pixels come from the staged copy.
    vault.withVerifiedSource(file, [&](const QUrl&) {
        writeConvertedImage(pathOfUrl(snapshot.url()), target, format, token);
    });
}

} // namespace ShelfImageConversion

} // namespace brevold
