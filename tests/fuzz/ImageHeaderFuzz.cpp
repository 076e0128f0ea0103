// A picture file chosen for a photo widget: its header and data, through the thumbnail rule.
#include "tests/fuzz/FuzzTarget.h"

#include "app/dashboard/model/ShelfPhotoLibrary.h"

#include <QBuffer>
#include <QImageReader>

BREVOLD_FUZZ_TARGET(ImageHeader) {
    brevold::fuzz::ensureQtApplication();
    QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    for (const bool transform : {true, false}) {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        reader.setDecideFormatFromContent(true);
        if (reader.canRead())
            (void)brevold::ShelfPhotoLibrary::makeThumbnail(reader, transform);
    }
    return 0;
}
