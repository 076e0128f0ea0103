// A picture file from outside: the still-image conversion's checks of a tray file (format, HEIF
// container, pixel limit, EXIF orientation, animated PNG), and a photo widget's thumbnail of it.
#include "tests/fuzz/FuzzTarget.h"

#include "app/core/widgets/ShelfPhotoLibrary.h"
#include "app/files/model/ShelfImageConversion.h"
#include "platform/preview/HeifImage.h"

#include <QBuffer>
#include <QImageReader>

BREVOLD_FUZZ_TARGET(ImageHeader) {
    using namespace brevold;
    using namespace brevold::fuzz;
    ensureQtApplication();
    // The app raises the reader's limit at start so that the largest convertible image decodes.
    static const std::string path = [] {
        ShelfImageConversion::installAllocationLimit();
        return scratchFolder() + "/picture";
    }();
    QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    (void)ShelfImageConversion::readOrientation(bytes);
    (void)ShelfImageConversion::isAnimatedPng(bytes);
    (void)HeifImage::isHeif(bytes);
    if (writeFile(path, text(data, size)))
        (void)ShelfImageConversion::inspectStillImage(path);
    for (const bool transform : {true, false}) {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        reader.setDecideFormatFromContent(true);
        if (reader.canRead())
            (void)ShelfPhotoLibrary::makeThumbnail(reader, transform);
    }
    return 0;
}
