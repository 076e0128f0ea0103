#include "platform/imageio/ImageFileCheck.h"

#include <QBuffer>
#include <QImage>
#include <QtEndian>

#include <gtest/gtest.h>

using namespace brevold;

namespace {

QByteArray be32(quint32 value) {
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

// A chunk with a zero CRC: the check does not read CRCs.
QByteArray chunk(const QByteArray& type, const QByteArray& data, quint32 declared) {
    return be32(declared) + type + data + be32(0);
}

QByteArray realPng() {
    QImage image(8, 4, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The real file with one chunk put right after its header chunk.
QByteArray withChunkAfterHeader(const QByteArray& extra) {
    const QByteArray png = realPng();
    return png.left(8 + 25) + extra + png.mid(8 + 25);
}

// A 7 x 3 picture as an uncompressed 24-bit bitmap: rows of 21 bytes padded to 24.
QByteArray realBmp() {
    QImage image(7, 3, QImage::Format_RGB888);
    image.fill(Qt::darkBlue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "BMP");
    return bytes;
}

bool fits(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return ImageFileCheck::declaredSizesFit(buffer);
}

TEST(ImageFileCheck, PngChunksMustFitTheFile) {
    const QByteArray png = realPng();
    const QByteArray signature("\x89PNG\r\n\x1a\n", 8);
    const struct {
        const char* name;
        QByteArray bytes;
        bool fits;
    } cases[] = {
        {"a whole PNG", png, true},
        {"a metadata chunk after the header", withChunkAfterHeader(chunk("eXIf", "MM", 2)), true},
        // A hundred-byte file whose EXIF chunk declares 1.2 GB: libpng allocated it before
        // finding the file short.
        {"EXIF chunk declaring 1.2 GB", withChunkAfterHeader(chunk("eXIf", "MM", 0x49492a00)), false},
        {"image data one byte longer than the file", signature + chunk("IHDR", QByteArray(13, 'a'), 13) + be32(5) + "IDAT" + "abcd", false},
        {"data that ends the file with its CRC cut off", signature + be32(4) + "IDAT" + "abcd", true},
        {"a header cut inside the length", signature + "\0\0", true},
        {"anything after the end chunk", png + chunk("zzzz", "", 0x7fffffff), true},
        {"only the signature", signature, true},
        {"a JPEG", QByteArray("\xFF\xD8\xFF\xE1\xFF\xFF", 6), true},
        {"nothing", QByteArray(), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fits(c.bytes), c.fits) << c.name;
}

TEST(ImageFileCheck, UncompressedBitmapRowsMustFitTheFile) {
    const QByteArray bmp = realBmp();
    ASSERT_EQ(bmp.size(), 54 + 3 * 24);
    // 66 bytes whose header declares 2 x 16777218 pixels, stored top-down: the reader allocated
    // and filled 134 MB, taking over a second.
    const QByteArray tall = QByteArray::fromHex("424d4600000000000000360000002800000002000000fefffffe01001800"
                                                "00000000100000000000390000000000003200ffffff002800000002000000020000009c");
    QByteArray runLength = bmp;
    runLength[30] = 1; // the same header, compressed: left to the reader
    const struct {
        const char* name;
        QByteArray bytes;
        bool fits;
    } cases[] = {
        {"a whole bitmap", bmp, true},
        {"a bitmap missing its last row's padding", bmp.chopped(3), true},
        {"a bitmap missing part of a row", bmp.chopped(4), false},
        {"16 million rows in 66 bytes", tall, false},
        {"a compressed bitmap", runLength.left(60), true},
        {"a header cut short", bmp.left(20), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fits(c.bytes), c.fits) << c.name;
}

TEST(ImageFileCheck, PositionIsPutBack) {
    const QByteArray png = realPng();
    QBuffer buffer;
    buffer.setData(png);
    buffer.open(QIODevice::ReadOnly);
    buffer.seek(5);
    EXPECT_TRUE(ImageFileCheck::declaredSizesFit(buffer));
    EXPECT_EQ(buffer.pos(), 5);
    EXPECT_FALSE(QImage::fromData(png).isNull());
}

} // namespace
