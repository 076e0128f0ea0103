#pragma once

// Saving a PNG or JPEG copy of a tray file that is a single still image: the inspection of the
// staged copy, the destination checks and the conversion with its no-replace move.

#include "core/text/Localization.h"
#include "core/sessions/FileVault.h"

#include <QString>
#include <QUrl>

#include <exception>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace brevold {

enum class ShelfImageFormat { png, jpeg };

// "png" or "jpeg".
QString filenameExtension(ShelfImageFormat format);

enum class ShelfImageConversionErrorCode { unsupportedImage, destinationExists, cannotSave };

class ShelfImageConversionError : public std::exception, public LocalizedError {
public:
    explicit ShelfImageConversionError(ShelfImageConversionErrorCode code);
    ShelfImageConversionErrorCode code() const { return m_code; }
    const char* what() const noexcept override { return m_text.c_str(); }
    QString errorDescription() const override { return QString::fromStdString(m_text); }

private:
    ShelfImageConversionErrorCode m_code;
    std::string m_text;
};

namespace ShelfImageConversion {

// What the inspection found of a convertible still image.
struct InspectedImage {
    QByteArray format; // the content's format as the image reader names it
    int pixelWidth = 0;
    int pixelHeight = 0;
    bool swapsAxes = false;
};

// The pixel limit of a conversion (64 megapixels), checked from the header before decoding.
inline constexpr std::uint64_t kPixelLimit = 64000000;

// Raises the image reader's process-wide allocation limit so that a 64-megapixel image decodes
// (Qt refuses images over 128 MB by default). Called once at start; safe to call again.
void installAllocationLimit();

// A single still JPEG, PNG (not animated), TIFF, BMP or HEIC image within the pixel limit with an
// orientation of 1 to 8 (a missing one counts as 1); nothing otherwise. Reads headers only.
std::optional<InspectedImage> inspectStillImage(const std::string& path);
bool canConvert(const ShelfFileSnapshot& snapshot);
// Why a still image in a form that cannot be converted is not offered; none for other files.
std::optional<QString> refusalReason(const std::string& path);

// The format a destination's name states: PNG for ".png", JPEG for ".jpeg", ".jpg" and ".jpe" (in
// any case); none for other names.
std::optional<ShelfImageFormat> formatOfName(const QUrl& destination);
// The destination with the format's extension added when its name states no image format, so the
// name and the bytes always agree.
QUrl agreeingDestination(const QUrl& destination, ShelfImageFormat format);

// The EXIF orientation of a JPEG, TIFF or PNG file: absent when the file has none.
std::optional<int> readOrientation(const QByteArray& bytes);
// The file is a PNG with an animation control chunk before its image data.
bool isAnimatedPng(const QByteArray& bytes);

// The name the save panel proposes: "<name without extension> 사본.<ext>" through the text lookup.
QString proposedName(const QString& fileName, ShelfImageFormat format);

// Throws ShelfImageConversionError: not a local file URL, something at the path (a dangling link
// included), or an lstat error other than ENOENT (EPERM and EACCES also pass in the panel).
void validateDestination(const QUrl& url, bool fromPanel);

// Converts the image at `source` and moves the result onto `destination` without replacing an
// item there, in the format the destination's name states (else `format`). Throws ShelfImageConversionError or CancellationError; nothing is left behind on
// failure.
void writeConvertedImage(const std::string& source, const QUrl& destination, ShelfImageFormat format,
                         std::stop_token token = {});

// The whole save: the destination checked again, then the conversion of the staged copy inside the
// vault's verification of the user's file. Blocking; for a worker thread.
void saveConvertedCopy(const ShelfFileSnapshot& snapshot, const SessionFile& file, const FileVault& vault,
                       const QUrl& destination, ShelfImageFormat format, std::stop_token token = {});

} // namespace ShelfImageConversion

} // namespace brevold
