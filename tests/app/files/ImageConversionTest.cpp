// The still-image conversion against images made here: headers written byte by byte for the size
// and animation rules, JPEGs with an EXIF block of our own for orientation, ImageMagick for TIFF,
// heif-enc for HEIC.

#include "app/files/model/ShelfImageConversion.h"
#include "platform/preview/FilePreview.h"

#include "../tray/TrayTestSupport.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QProcess>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brevold::testing {
namespace {

using Code = ShelfImageConversionErrorCode;

quint32 crc32(const QByteArray& data) {
    quint32 crc = 0xFFFFFFFFu;
    for (const char c : data) {
        crc ^= quint8(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

QByteArray be32(quint32 v) {
    QByteArray out(4, '\0');
    out[0] = char(v >> 24);
    out[1] = char(v >> 16);
    out[2] = char(v >> 8);
    out[3] = char(v);
    return out;
}

QByteArray chunk(const char* type, const QByteArray& data) {
    const QByteArray body = QByteArray(type) + data;
    return be32(quint32(data.size())) + body + be32(crc32(body));
}

// A PNG that is only a header (and, when asked, an animation control chunk): enough for every rule
// that must hold before decoding.
QByteArray pngHeader(quint32 width, quint32 height, bool animated = false) {
    QByteArray ihdr = be32(width) + be32(height);
    ihdr += QByteArray("\x08\x06\x00\x00\x00", 5);
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    png += chunk("IHDR", ihdr);
    if (animated)
        png += chunk("acTL", be32(2) + be32(0));
    png += chunk("IDAT", QByteArray("\x78\x9c\x03\x00\x00\x00\x00\x01", 8));
    png += chunk("IEND", QByteArray());
    return png;
}

// An EXIF APP1 block with one orientation entry, put right after the JPEG's start marker.
QByteArray withOrientation(const QByteArray& jpeg, int orientation) {
    QByteArray tiff("MM\0*\0\0\0\x08", 8);
    tiff += QByteArray("\x00\x01", 2);                               // one entry
    tiff += QByteArray("\x01\x12\x00\x03\x00\x00\x00\x01", 8);       // orientation, SHORT, 1
    tiff += QByteArray(1, char(orientation >> 8)) + QByteArray(1, char(orientation)) + QByteArray(2, '\0');
    tiff += QByteArray(4, '\0');                                     // no next IFD
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    const int length = int(payload.size()) + 2;
    QByteArray app1("\xFF\xE1", 2);
    app1 += char(length >> 8);
    app1 += char(length & 0xFF);
    app1 += payload;
    return jpeg.left(2) + app1 + jpeg.mid(2);
}

QByteArray encode(const QImage& image, const char* format, int quality = 90) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    EXPECT_TRUE(writer.write(image)) << writer.errorString().toStdString();
    return bytes;
}

QImage gradient(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb(x * 255 / width, y * 255 / height, 90));
    return image;
}

bool run(const QString& program, const QStringList& arguments, QByteArray* output = nullptr) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(120000))
        return false;
    if (output)
        *output = process.readAllStandardError() + process.readAllStandardOutput();
    return process.exitStatus() == QProcess::NormalExit;
}

bool hasImageMagick() {
    return QProcess::execute(QStringLiteral("convert"), {QStringLiteral("-version")}) == 0;
}

// A HEIC made by heif-enc from the given images (several give one file with several images).
std::string heifEncode(const std::string& target, const std::vector<std::string>& sources, bool avif = false) {
    QStringList arguments{QStringLiteral("-q"), QStringLiteral("90"), QStringLiteral("-o"), QString::fromStdString(target)};
    if (avif)
        arguments.prepend(QStringLiteral("-A"));
    for (const std::string& source : sources)
        arguments << QString::fromStdString(source);
    QByteArray output;
    EXPECT_TRUE(run(QStringLiteral("heif-enc"), arguments, &output)) << output.toStdString();
    return target;
}

// heif-enc writes no rotation; its pixel-information property has the size of a rotation
// property and a padding, so it is renamed into one: `quarterTurns` anticlockwise.
QByteArray withRotation(QByteArray heic, int quarterTurns) {
    const qsizetype at = heic.indexOf("pixi");
    EXPECT_GT(at, 0) << "no pixel-information property to turn into a rotation";
    if (at <= 0)
        return heic;
    heic.replace(at, 4, "irot");
    heic[at + 4] = char(quarterTurns & 3);
    for (int i = 5; i < 12; ++i)
        heic[at + i] = '\0';
    return heic;
}

struct ImageConversion : TrayFixture {
    std::string put(const std::string& name, const QByteArray& bytes) {
        const std::string path = dir / name;
        writeFile(path, bytes.toStdString());
        return path;
    }
    Code convertError(const std::string& source, const std::string& target, ShelfImageFormat format) {
        try {
            ShelfImageConversion::writeConvertedImage(source, url(target), format);
        } catch (const ShelfImageConversionError& error) {
            return error.code();
        }
        ADD_FAILURE() << "converted";
        return Code::cannotSave;
    }
    std::vector<std::string> leftovers() {
        std::vector<std::string> names;
        DIR* folder = ::opendir(dir.path().c_str());
        while (dirent* entry = ::readdir(folder))
            if (std::string(entry->d_name).find("brevold-convert") != std::string::npos)
                names.push_back(entry->d_name);
        ::closedir(folder);
        return names;
    }
};

TEST_F(ImageConversion, SizeAndAnimationRulesFromTheHeader) {
    struct Case {
        quint32 width, height;
        bool animated;
        bool convertible;
    } cases[] = {
        {8000, 8000, false, true},  {8001, 8000, false, false}, {8000, 8001, false, false},
        {60000, 60000, false, false}, {1, 1, false, true},      {3, 3, true, false},
    };
    for (const Case& c : cases) {
        const std::string path = put("header.png", pngHeader(c.width, c.height, c.animated));
        const std::optional<ShelfImageConversion::InspectedImage> inspected = ShelfImageConversion::inspectStillImage(path);
        EXPECT_EQ(inspected.has_value(), c.convertible) << c.width << "x" << c.height << " animated " << c.animated;
    }
}

TEST_F(ImageConversion, OrientationIsReadFromTheExifBlock) {
    const QByteArray plain = encode(gradient(40, 30), "jpeg");
    struct Case {
        std::optional<int> orientation;
        bool convertible;
        bool swaps;
    } cases[] = {{std::nullopt, true, false}, {1, true, false}, {4, true, false}, {5, true, true},
                 {6, true, true},             {8, true, true},  {0, false, false}, {9, false, false}};
    for (const Case& c : cases) {
        const QByteArray bytes = c.orientation ? withOrientation(plain, *c.orientation) : plain;
        EXPECT_EQ(ShelfImageConversion::readOrientation(bytes), c.orientation);
        const auto inspected = ShelfImageConversion::inspectStillImage(put("o.jpeg", bytes));
        ASSERT_EQ(inspected.has_value(), c.convertible) << c.orientation.value_or(-1);
        if (inspected) {
            EXPECT_EQ(inspected->swapsAxes, c.swaps);
        }
    }
}

TEST_F(ImageConversion, OrientationSixGivesAnUprightCopyAsImageMagickTurnsIt) {
    ShelfImageConversion::installAllocationLimit();
    const std::string source = put("photo.jpeg", withOrientation(encode(gradient(4000, 3000), "jpeg", 95), 6));
    const std::string target = dir / "photo 사본.png";
    ShelfImageConversion::writeConvertedImage(source, url(target), ShelfImageFormat::png);
    const QImage copy(QString::fromStdString(target));
    EXPECT_EQ(copy.size(), QSize(3000, 4000));
    EXPECT_TRUE(leftovers().empty());
    if (!hasImageMagick())
        GTEST_SKIP() << "ImageMagick is not installed";
    const std::string reference = dir / "reference.png";
    ASSERT_TRUE(run(QStringLiteral("convert"), {QString::fromStdString(source), QStringLiteral("-auto-orient"),
                                                 QString::fromStdString(reference)}));
    QByteArray output;
    // Two JPEG decoders may round a pixel differently; the turn itself must be the same.
    run(QStringLiteral("compare"), {QStringLiteral("-metric"), QStringLiteral("AE"), QStringLiteral("-fuzz"), QStringLiteral("3%"),
                                    QString::fromStdString(target), QString::fromStdString(reference), QStringLiteral("null:")},
        &output);
    EXPECT_EQ(output.trimmed().toDouble(), 0.0) << output.toStdString();
}

// A PNG with an eXIf chunk (right after its header) holding one orientation entry.
QByteArray pngWithOrientation(const QImage& image, int orientation) {
    QByteArray tiff("MM\0*", 4);
    tiff += be32(8);
    tiff += QByteArray("\x00\x01\x01\x12\x00\x03\x00\x00\x00\x01", 10); // one entry: orientation, SHORT, 1
    tiff += QByteArray(1, char(orientation >> 8)) + QByteArray(1, char(orientation)) + QByteArray(2, '\0');
    tiff += be32(0);
    const QByteArray png = encode(image, "png");
    return png.left(33) + chunk("eXIf", tiff) + png.mid(33);
}

// Six blocks of distinct colours, 16 pixels each, so that every turn and mirror tells apart.
QImage blocks() {
    const QRgb colours[2][3] = {{qRgb(230, 20, 20), qRgb(20, 200, 20), qRgb(20, 20, 230)},
                                {qRgb(230, 230, 20), qRgb(20, 220, 220), qRgb(230, 20, 230)}};
    QImage image(48, 32, QImage::Format_RGB32);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 48; ++x)
            image.setPixel(x, y, colours[y / 16][x / 16]);
    return image;
}

// The colour at the centre of each 16-pixel block, row by row.
QList<QRgb> blockColours(const QImage& image) {
    QList<QRgb> out;
    for (int y = 8; y < image.height(); y += 16)
        for (int x = 8; x < image.width(); x += 16)
            out << image.pixel(x, y);
    return out;
}

bool near(const QList<QRgb>& a, const QList<QRgb>& b) {
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (std::abs(qRed(a[i]) - qRed(b[i])) > 24 || std::abs(qGreen(a[i]) - qGreen(b[i])) > 24 ||
            std::abs(qBlue(a[i]) - qBlue(b[i])) > 24)
            return false;
    return true;
}

// All eight orientations of a PNG's eXIf chunk turn and mirror the copy and the preview exactly
// as the same orientation of a JPEG's EXIF block does.
TEST_F(ImageConversion, PngOrientationTurnsCopiesAndPreviewsAsJpegDoes) {
    ShelfImageConversion::installAllocationLimit();
    const QImage image = blocks();
    for (int orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE(orientation);
        const QByteArray png = pngWithOrientation(image, orientation);
        EXPECT_EQ(ShelfImageConversion::readOrientation(png), orientation);
        const std::string pngPath = put("o.png", png);
        const std::string jpegPath = put("o.jpeg", withOrientation(encode(image, "jpeg", 100), orientation));
        const auto inspected = ShelfImageConversion::inspectStillImage(pngPath);
        ASSERT_TRUE(inspected);
        EXPECT_EQ(inspected->swapsAxes, orientation > 4);

        const std::string fromPng = dir / "from png.png";
        const std::string fromJpeg = dir / "from jpeg.png";
        ::unlink(fromPng.c_str());
        ::unlink(fromJpeg.c_str());
        ShelfImageConversion::writeConvertedImage(pngPath, url(fromPng), ShelfImageFormat::png);
        ShelfImageConversion::writeConvertedImage(jpegPath, url(fromJpeg), ShelfImageFormat::png);
        const QImage pngCopy(QString::fromStdString(fromPng));
        const QImage jpegCopy(QString::fromStdString(fromJpeg));
        ASSERT_EQ(pngCopy.size(), jpegCopy.size());
        EXPECT_EQ(pngCopy.size(), orientation > 4 ? QSize(32, 48) : QSize(48, 32));
        EXPECT_TRUE(near(blockColours(pngCopy), blockColours(jpegCopy)));

        const FilePreviewContent preview = FilePreview::load(pngPath, QSize(400, 400));
        ASSERT_EQ(preview.kind, FilePreviewContent::Kind::image);
        EXPECT_EQ(preview.image.size(), pngCopy.size());
        EXPECT_TRUE(near(blockColours(preview.image.convertToFormat(QImage::Format_RGB32)), blockColours(pngCopy)));
    }
}

TEST_F(ImageConversion, ColoursTransparencyAndGrey) {
    QImage transparent(20, 10, QImage::Format_ARGB32);
    transparent.fill(Qt::transparent);
    for (int y = 0; y < 10; ++y)
        for (int x = 10; x < 20; ++x)
            transparent.setPixel(x, y, qRgba(200, 0, 0, 255));
    const std::string source = put("alpha.png", encode(transparent, "png"));
    ShelfImageConversion::writeConvertedImage(source, url(dir / "alpha.jpeg"), ShelfImageFormat::jpeg);
    const QImage jpeg(QString::fromStdString(dir / "alpha.jpeg"));
    EXPECT_GE(qRed(jpeg.pixel(2, 5)), 250);
    EXPECT_GE(qGreen(jpeg.pixel(2, 5)), 250);
    EXPECT_GE(qBlue(jpeg.pixel(2, 5)), 250);
    ShelfImageConversion::writeConvertedImage(source, url(dir / "alpha copy.png"), ShelfImageFormat::png);
    EXPECT_EQ(qAlpha(QImage(QString::fromStdString(dir / "alpha copy.png")).pixel(2, 5)), 0);

    QImage grey(16, 16, QImage::Format_Grayscale8);
    grey.fill(128);
    const std::string greySource = put("grey.png", encode(grey, "png"));
    ShelfImageConversion::writeConvertedImage(greySource, url(dir / "grey copy.png"), ShelfImageFormat::png);
    EXPECT_TRUE(QImage(QString::fromStdString(dir / "grey copy.png")).isGrayscale());
}

TEST_F(ImageConversion, CmykTiffComesOutInSrgbAndOtherKindsAreRefused) {
    if (!hasImageMagick() || !QImageReader::supportedImageFormats().contains("tiff"))
        GTEST_SKIP() << "ImageMagick or the TIFF reader is not installed";
    const QString cmyk = QString::fromStdString(dir / "cmyk.tif");
    ASSERT_TRUE(run(QStringLiteral("convert"), {QStringLiteral("-size"), QStringLiteral("16x16"), QStringLiteral("xc:#3080c0"),
                                                 QStringLiteral("-colorspace"), QStringLiteral("CMYK"),
                                                 QStringLiteral("-depth"), QStringLiteral("8"), cmyk}));
    ShelfImageConversion::writeConvertedImage(cmyk.toStdString(), url(dir / "cmyk.png"), ShelfImageFormat::png);
    const QImage copy(QString::fromStdString(dir / "cmyk.png"));
    ASSERT_FALSE(copy.isNull());
    EXPECT_TRUE(copy.colorSpace() == QColorSpace(QColorSpace::SRgb) || !copy.colorSpace().isValid());
    EXPECT_NEAR(qBlue(copy.pixel(4, 4)), 0xc0, 12);

    const QString pages = QString::fromStdString(dir / "pages.tif");
    ASSERT_TRUE(run(QStringLiteral("convert"), {QStringLiteral("-size"), QStringLiteral("8x8"), QStringLiteral("xc:red"),
                                                 QStringLiteral("xc:blue"), pages}));
    const QString gif = QString::fromStdString(dir / "still.gif");
    ASSERT_TRUE(run(QStringLiteral("convert"), {QStringLiteral("-size"), QStringLiteral("8x8"), QStringLiteral("xc:red"), gif}));
    const QByteArray jpeg = encode(gradient(64, 64), "jpeg");
    const std::string truncated = put("cut.jpeg", jpeg.left(jpeg.size() * 2 / 3));
    for (const std::string& refused : {pages.toStdString(), gif.toStdString(), truncated}) {
        EXPECT_FALSE(ShelfImageConversion::inspectStillImage(refused)) << refused;
        EXPECT_EQ(convertError(refused, dir / "refused.png", ShelfImageFormat::png), Code::unsupportedImage) << refused;
        EXPECT_FALSE(exists(dir / "refused.png"));
    }
}

// A JPEG whose Exif block carries a thumbnail (a whole small JPEG inside the block).
QByteArray withThumbnail(const QByteArray& jpeg) {
    const QByteArray thumbnail = encode(gradient(16, 12), "jpeg");
    QByteArray tiff("II*\0\x08\0\0\0", 8);
    tiff += QByteArray("\0\0", 2) + QByteArray(4, '\0'); // an empty first directory
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff + thumbnail;
    const int length = int(payload.size()) + 2;
    QByteArray app1("\xFF\xE1", 2);
    app1 += char(length >> 8);
    app1 += char(length & 0xFF);
    app1 += payload;
    return jpeg.left(2) + app1 + jpeg.mid(2);
}

// A cut-off file is judged by the main image's end, never by the markers of a thumbnail inside.
TEST_F(ImageConversion, CutOffJpegsAreRefusedWithOrWithoutAThumbnail) {
    const QByteArray main = encode(gradient(300, 200), "jpeg");
    const QByteArray thumbed = withThumbnail(main);
    struct Row {
        const char* name;
        QByteArray bytes;
        bool convertible;
    };
    const Row rows[] = {
        {"whole", main, true},
        {"whole, with a thumbnail", thumbed, true},
        {"cut in the scan", main.left(main.size() * 2 / 3), false},
        {"cut in the scan, with a thumbnail", thumbed.left(thumbed.size() * 2 / 3), false},
        {"cut just before the end marker, with a thumbnail", thumbed.left(thumbed.size() - 2), false},
        {"cut inside the thumbnail", thumbed.left(600), false},
        {"whole, with bytes after the end", thumbed + QByteArray(40, 'x'), true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = put("photo.jpeg", row.bytes);
        EXPECT_EQ(ShelfImageConversion::inspectStillImage(path).has_value(), row.convertible);
        if (!row.convertible) {
            EXPECT_EQ(convertError(path, dir / "photo copy.png", ShelfImageFormat::png), Code::unsupportedImage);
            EXPECT_FALSE(exists(dir / "photo copy.png"));
        }
    }
}

// A 16-bit CMYK TIFF, which the image reader cannot decode, is not offered, and says why; the
// 8-bit one converts.
TEST_F(ImageConversion, DeepCmykTiffIsNotOfferedAndSaysWhy) {
    if (!hasImageMagick() || !QImageReader::supportedImageFormats().contains("tiff"))
        GTEST_SKIP() << "ImageMagick or the TIFF reader is not installed";
    for (const int depth : {8, 16}) {
        SCOPED_TRACE(depth);
        const QString path = QString::fromStdString(dir / ("cmyk" + std::to_string(depth) + ".tif"));
        ASSERT_TRUE(run(QStringLiteral("convert"), {QStringLiteral("-size"), QStringLiteral("16x16"), QStringLiteral("xc:#3080c0"),
                                                     QStringLiteral("-colorspace"), QStringLiteral("CMYK"), QStringLiteral("-depth"),
                                                     QString::number(depth), path}));
        const bool deep = depth == 16;
        EXPECT_EQ(ShelfImageConversion::inspectStillImage(path.toStdString()).has_value(), !deep);
        EXPECT_EQ(ShelfImageConversion::refusalReason(path.toStdString()),
                  deep ? std::optional<QString>(QString::fromUtf8("16비트 CMYK TIFF 이미지는 변환할 수 없습니다.")) : std::nullopt);
    }
    EXPECT_FALSE(ShelfImageConversion::refusalReason(put("plain.png", encode(gradient(8, 8), "png"))));
}

// The name's extension decides the bytes: x.png is a PNG whatever was chosen; a name without an
// image extension gets the chosen one's.
TEST_F(ImageConversion, TheNameAndTheFormatAgree) {
    const std::string source = put("small.png", encode(gradient(8, 8), "png"));
    struct Row {
        const char* name;
        ShelfImageFormat chosen;
        const char* saved;
        QByteArray magic;
    };
    const Row rows[] = {
        {"x.png", ShelfImageFormat::jpeg, "x.png", QByteArray("\x89PNG", 4)},
        {"x.PNG", ShelfImageFormat::jpeg, "x.PNG", QByteArray("\x89PNG", 4)},
        {"x.jpg", ShelfImageFormat::png, "x.jpg", QByteArray("\xFF\xD8", 2)},
        {"x.jpeg", ShelfImageFormat::png, "x.jpeg", QByteArray("\xFF\xD8", 2)},
        {"x.gif", ShelfImageFormat::jpeg, "x.gif.jpeg", QByteArray("\xFF\xD8", 2)},
        {"x", ShelfImageFormat::png, "x.png", QByteArray("\x89PNG", 4)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QUrl target = ShelfImageConversion::agreeingDestination(url(dir / row.name), row.chosen);
        EXPECT_EQ(target, url(dir / row.saved));
        ShelfImageConversion::writeConvertedImage(source, target, row.chosen);
        const std::string bytes = readFile(dir / row.saved);
        EXPECT_EQ(QByteArray::fromStdString(bytes).left(row.magic.size()), row.magic);
        ::unlink((dir / row.saved).c_str());
    }
}

// Names up to the file system's 255 bytes save: the temporary folder beside the destination keeps
// its own name short.
TEST_F(ImageConversion, LongDestinationNamesSave) {
    const std::string source = put("small.png", encode(gradient(8, 8), "png"));
    const std::string korean = "사진"; // 6 bytes
    for (const std::size_t length : {231u, 232u, 240u, 250u, 255u}) {
        for (const bool multibyte : {false, true}) {
            SCOPED_TRACE(std::to_string(length) + (multibyte ? " multibyte" : ""));
            std::string name;
            while (name.size() + 4 + (multibyte ? korean.size() : 1) <= length)
                name += multibyte ? korean : "a";
            name += std::string(length - 4 - name.size(), 'b') + ".png";
            ASSERT_EQ(name.size(), length);
            ShelfImageConversion::writeConvertedImage(source, url(dir / name), ShelfImageFormat::png);
            EXPECT_TRUE(exists(dir / name));
            EXPECT_TRUE(leftovers().empty());
            ::unlink((dir / name).c_str());
        }
    }
}

TEST_F(ImageConversion, HeicIsReadThroughLibheifAndTurnedAsItRecords) {
    ShelfImageConversion::installAllocationLimit();
    QImage picture(64, 48, QImage::Format_ARGB32);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            picture.setPixel(x, y, x < 32 ? qRgba(220, 30, 30, 255) : qRgba(30, 30, 220, 255));
    const std::string opaque = put("opaque.png", encode(picture, "png"));
    picture.fill(Qt::transparent);
    for (int y = 0; y < 48; ++y)
        for (int x = 32; x < 64; ++x)
            picture.setPixel(x, y, qRgba(30, 200, 30, 255));
    const std::string transparent = put("transparent.png", encode(picture, "png"));

    // Any name: the content says what the file is.
    const std::string plain = heifEncode(dir / "plain.bin", {opaque});
    const std::string turned = put("turned.heic", withRotation(QByteArray::fromStdString(readFile(plain)), 1));
    const std::string alpha = heifEncode(dir / "alpha.heic", {transparent});

    struct Case {
        std::string source;
        bool swaps;
        QSize copySize;
        QPoint redAt; // where the left, red half lands in the copy
    } cases[] = {
        {plain, false, QSize(64, 48), QPoint(4, 24)},
        // A quarter turn anticlockwise brings the left half to the bottom.
        {turned, true, QSize(48, 64), QPoint(24, 60)},
    };
    for (const Case& c : cases) {
        const auto inspected = ShelfImageConversion::inspectStillImage(c.source);
        ASSERT_TRUE(inspected) << c.source;
        EXPECT_EQ(inspected->format, QByteArray("heif"));
        EXPECT_EQ(QSize(inspected->pixelWidth, inspected->pixelHeight), QSize(64, 48)) << c.source;
        EXPECT_EQ(inspected->swapsAxes, c.swaps) << c.source;
        for (const ShelfImageFormat format : {ShelfImageFormat::png, ShelfImageFormat::jpeg}) {
            const std::string target = dir / ("copy." + filenameExtension(format).toStdString());
            ShelfImageConversion::writeConvertedImage(c.source, url(target), format);
            const QImage copy(QString::fromStdString(target));
            EXPECT_EQ(copy.size(), c.copySize) << c.source;
            EXPECT_GT(qRed(copy.pixel(c.redAt)), 180) << c.source;
            EXPECT_LT(qBlue(copy.pixel(c.redAt)), 80) << c.source;
            ::unlink(target.c_str());
        }
        const FilePreviewContent preview = FilePreview::load(c.source, QSize(32, 32));
        EXPECT_EQ(preview.kind, FilePreviewContent::Kind::image) << c.source;
        EXPECT_EQ(preview.image.size(), c.swaps ? QSize(24, 32) : QSize(32, 24)) << c.source;
    }

    ShelfImageConversion::writeConvertedImage(alpha, url(dir / "alpha.jpeg"), ShelfImageFormat::jpeg);
    const QImage onWhite(QString::fromStdString(dir / "alpha.jpeg"));
    EXPECT_GE(qRed(onWhite.pixel(4, 24)), 240);
    EXPECT_GE(qBlue(onWhite.pixel(4, 24)), 240);
    ShelfImageConversion::writeConvertedImage(alpha, url(dir / "alpha.png"), ShelfImageFormat::png);
    const QImage keptAlpha(QString::fromStdString(dir / "alpha.png"));
    EXPECT_LT(qAlpha(keptAlpha.pixel(4, 24)), 16);
    EXPECT_GT(qAlpha(keptAlpha.pixel(60, 24)), 240);
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(ImageConversion, BrokenOrForeignHeifIsRefusedWithoutACrash) {
    const std::string png = put("square.png", encode(gradient(32, 32), "png"));
    const QByteArray heic = QByteArray::fromStdString(readFile(heifEncode(dir / "whole.heic", {png})));
    const std::string two = heifEncode(dir / "two.heic", {png, png});
    const std::string avif = heifEncode(dir / "still.avif", {png}, true);
    QByteArray scrambled = heic;
    for (qsizetype i = 32; i < scrambled.size(); i += 3)
        scrambled[i] = char(scrambled[i] ^ 0x5a);
    struct Case {
        std::string name;
        std::string path;
    } cases[] = {
        {"cut", put("cut.heic", heic.left(heic.size() - 40))},
        {"only the file type box", put("head.heic", heic.left(32))},
        {"scrambled boxes", put("scrambled.heic", scrambled)},
        {"two images", two},
        {"AVIF", avif},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(convertError(c.path, dir / "refused.png", ShelfImageFormat::png), Code::unsupportedImage) << c.name;
        EXPECT_FALSE(exists(dir / "refused.png")) << c.name;
        const FilePreviewContent preview = FilePreview::load(c.path, QSize(64, 64));
        if (c.name != "AVIF") {
            EXPECT_EQ(preview.kind, FilePreviewContent::Kind::other) << c.name;
        }
    }
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(ImageConversion, DestinationsAreCheckedAndNeverReplaced) {
    writeFile(dir / "taken.png", "mine");
    ASSERT_EQ(::symlink((dir / "nowhere").c_str(), (dir / "dangling.png").c_str()), 0);
    struct Case {
        QUrl url;
        std::optional<Code> panel;
        std::optional<Code> final;
    } cases[] = {
        {url(dir / "free.png"), std::nullopt, std::nullopt},
        {url(dir / "taken.png"), Code::destinationExists, Code::destinationExists},
        {url(dir / "dangling.png"), Code::destinationExists, Code::destinationExists},
        {url(dir / "taken.png/inside.png"), Code::cannotSave, Code::cannotSave},
        {QUrl(QStringLiteral("file://LOCALHOST") + QString::fromStdString(dir / "free.png")), std::nullopt, std::nullopt},
        {QUrl(QStringLiteral("file://server") + QString::fromStdString(dir / "free.png")), Code::cannotSave, Code::cannotSave},
        {QUrl(QStringLiteral("https://example.invalid/a.png")), Code::cannotSave, Code::cannotSave},
    };
    for (const Case& c : cases) {
        for (const bool fromPanel : {true, false}) {
            std::optional<Code> got;
            try {
                ShelfImageConversion::validateDestination(c.url, fromPanel);
            } catch (const ShelfImageConversionError& error) {
                got = error.code();
            }
            EXPECT_EQ(got, fromPanel ? c.panel : c.final) << c.url.toString().toStdString() << " panel " << fromPanel;
        }
    }
    // Something that appears between the panel and the move is left as it was.
    const std::string source = put("small.png", encode(gradient(8, 8), "png"));
    EXPECT_EQ(convertError(source, dir / "taken.png", ShelfImageFormat::jpeg), Code::destinationExists);
    EXPECT_EQ(readFile(dir / "taken.png"), "mine");
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(ImageConversion, ProposedNames) {
    EXPECT_EQ(ShelfImageConversion::proposedName(QStringLiteral("report.final.png"), ShelfImageFormat::png),
              QStringLiteral("report.final 사본.png"));
    EXPECT_EQ(ShelfImageConversion::proposedName(QStringLiteral("photo"), ShelfImageFormat::jpeg), QStringLiteral("photo 사본.jpeg"));
    EXPECT_EQ(ShelfImageConversion::proposedName(QStringLiteral(".hidden"), ShelfImageFormat::png), QStringLiteral(".hidden 사본.png"));
}

} // namespace
} // namespace brevold::testing
