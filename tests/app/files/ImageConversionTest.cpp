// The still-image conversion against images made here: headers written byte by byte for the size
// and animation rules, JPEGs with an EXIF block of our own for orientation, ImageMagick for TIFF.

#include "app/files/model/ShelfImageConversion.h"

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
