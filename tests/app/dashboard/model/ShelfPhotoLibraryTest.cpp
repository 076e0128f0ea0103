/*
 * Imports generated pictures into a folder inside a temporary directory and checks both the
 * returned values and what lands on disk. The helpers build JPEG and PNG bytes, writeSource puts
 * them in a file, importPhoto stores a PNG named after the asset id, and readThumbnail or the
 * loader reads it back. importPhoto answers with either a photo or a Failure, held in a variant.
 * Further tests cover pruning, removal, links and FIFOs in the folder, and a preference that is
 * off when absent.
 */
#include "app/core/widgets/ShelfPhotoLibrary.h"
#include "app/dashboard/model/ShelfPhotoThumbnailLoader.h"

#include "core/text/UUIDText.h"
#include "platform/defaults/Defaults.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace brevold {
namespace {

// JPEG is lossy, so tests that look at pixels compare grey values with limits such as 60 and 200
// instead of exact colours.
QByteArray jpeg(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    // A dark left half, so the orientation of a result can be seen.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width / 2; ++x)
            image.setPixel(x, y, qRgb(0, 0, 0));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.write(image);
    return bytes;
}

// Adds an EXIF block whose orientation tag is `orientation` right after the JPEG's SOI marker.
QByteArray withOrientation(const QByteArray& jpegBytes, quint16 orientation) {
    // Lengths are passed explicitly because the data holds zero bytes, which would end a plain C
    // string. The block has 8 header bytes, 2 for the count, 12 for the entry and 4 for the next
    // offset: 26 in all.
    QByteArray tiff;
    tiff += QByteArray("MM\x00\x2A\x00\x00\x00\x08", 8); // big-endian header, IFD at 8
    tiff += QByteArray("\x00\x01", 2);                   // one entry
    tiff += QByteArray("\x01\x12\x00\x03\x00\x00\x00\x01", 8); // Orientation, SHORT, count 1
    tiff += char(orientation >> 8);
    tiff += char(orientation & 0xFF);
    // A SHORT fills the first two bytes of the four-byte value field; these two pad the rest.
    tiff += QByteArray("\x00\x00", 2);
    tiff += QByteArray("\x00\x00\x00\x00", 4); // no next IFD
    QByteArray app1 = QByteArray("Exif\x00\x00", 6) + tiff;
    // The segment length counts its own two bytes but not the marker: 6 + 26 + 2 = 34.
    const int length = app1.size() + 2;
    QByteArray segment("\xFF\xE1", 2);
    segment += char(length >> 8);
    segment += char(length & 0xFF);
    segment += app1;
    return jpegBytes.left(2) + segment + jpegBytes.mid(2);
}

class PhotoLibrary : public ::testing::Test {
protected:
    // Must stay declared before library, whose initialiser calls folder() and so reads temp.
    QTemporaryDir temp;
    QString folder() const { return temp.filePath(QStringLiteral("Support/Brevold/PhotoWidgets")); }
    ShelfPhotoLibrary library{folder()};

    // Uses EXPECT because ASSERT cannot return from a function with a result. The file is closed,
    // and so flushed, on return, before the caller imports the path.
    QString writeSource(const QString& name, const QByteArray& bytes) {
        const QString path = temp.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    // Hidden and system entries are included so that stray dot files show up, and sorting by name
    // lets two listings be compared directly. Directories are left out.
    QStringList stored() const { return QDir(folder()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name); }
};

TEST_F(PhotoLibrary, ImportStoresAnUprightThumbnailOfAtMost960Pixels) {
    const QString source = writeSource(QStringLiteral("beach.jpg"), jpeg(4000, 3000));
    const auto result = library.importPhoto(QUrl::fromLocalFile(source));
    ASSERT_TRUE(std::holds_alternative<ShelfPhotoWidget>(result));
    const auto photo = std::get<ShelfPhotoWidget>(result);
    EXPECT_EQ(photo.name(), QStringLiteral("beach.jpg"));
    EXPECT_EQ(stored(), QStringList{uuidString(photo.assetID()) + QStringLiteral(".png")});
    const QImage thumbnail(*library.filePath(photo.assetID()), "png");
    // The longer side is cut to 960, a factor of 0.24, and 3000 x 0.24 = 720.
    EXPECT_EQ(thumbnail.size(), QSize(960, 720));

    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(folder()).constData(), &st), 0);
    // The mask drops the file type bits. A folder the import creates is open to its owner alone;
    // ExistingFolderKeepsItsMode covers a folder that was there before.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(PhotoLibrary, ImportAppliesTheOrientation) {
    // Orientation 6 asks for a quarter turn clockwise, so 400 by 300 becomes 300 by 400. Both
    // sides are under 960, and the picture is not enlarged.
    const QString source = writeSource(QStringLiteral("turned.jpg"), withOrientation(jpeg(400, 300), 6));
    const auto result = library.importPhoto(QUrl::fromLocalFile(source));
    ASSERT_TRUE(std::holds_alternative<ShelfPhotoWidget>(result));
    const QImage thumbnail = library.readThumbnail(std::get<ShelfPhotoWidget>(result));
    EXPECT_EQ(thumbnail.size(), QSize(300, 400));
    // Rotated a quarter turn clockwise: the dark left half is now on top.
    EXPECT_LT(qGray(thumbnail.pixel(150, 20)), 60);
    EXPECT_GT(qGray(thumbnail.pixel(150, 380)), 200);
}

// A PNG records its orientation in an eXIf chunk, which Qt's PNG reader leaves alone.
QByteArray pngWithOrientation(int width, int height, quint16 orientation) {
    // The JPEG is just a source for the TIFF block, which starts after 2 bytes of SOI, 4 of marker
    // and length and 6 of Exif header, so 26 bytes are taken from offset 12.
    const QByteArray jpegWithExif = withOrientation(jpeg(width, height), orientation);
    // Decoded from bytes without the tag, so the PNG's pixels stay unturned.
    const QImage image = QImage::fromData(jpeg(width, height), "jpeg");
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "png");
    // The TIFF structure of the JPEG's EXIF block, after its APP1 header and "Exif".
    const QByteArray tiff = jpegWithExif.mid(2 + 4 + 6, 26);
    QByteArray body = QByteArray("eXIf") + tiff;
    // PNG's CRC-32 covers the chunk type and data but not the length, so it runs over body.
    quint32 crc = 0xFFFFFFFFu;
    for (const char c : body) {
        crc ^= quint8(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    crc = ~crc;
    const auto be32 = [](quint32 v) {
        return QByteArray(1, char(v >> 24)) + QByteArray(1, char(v >> 16)) + QByteArray(1, char(v >> 8)) + QByteArray(1, char(v));
    };
    // The first 33 bytes are the 8-byte signature and an IHDR chunk of 4 + 4 + 13 + 4, so the new
    // chunk lands ahead of the image data. Its length field counts the 26 data bytes without the
    // type.
    return png.left(33) + be32(quint32(tiff.size())) + body + be32(crc) + png.mid(33);
}

TEST_F(PhotoLibrary, ImportAppliesAPngsOrientation) {
    const QString source = writeSource(QStringLiteral("turned.png"), pngWithOrientation(400, 300, 6));
    const auto result = library.importPhoto(QUrl::fromLocalFile(source));
    ASSERT_TRUE(std::holds_alternative<ShelfPhotoWidget>(result));
    const QImage thumbnail = library.readThumbnail(std::get<ShelfPhotoWidget>(result));
    EXPECT_EQ(thumbnail.size(), QSize(300, 400));
    EXPECT_LT(qGray(thumbnail.pixel(150, 20)), 60);
    EXPECT_GT(qGray(thumbnail.pixel(150, 380)), 200);
}

TEST_F(PhotoLibrary, ImportScalesATurnedPhotoOnItsUprightLongerSide) {
    const QString source = writeSource(QStringLiteral("tall.jpg"), withOrientation(jpeg(4000, 3000), 6));
    const auto result = library.importPhoto(QUrl::fromLocalFile(source));
    ASSERT_TRUE(std::holds_alternative<ShelfPhotoWidget>(result));
    // Upright, the photo is 3000 by 4000, so the height is the longer side: 4000 becomes 960 and
    // 3000 becomes 720.
    EXPECT_EQ(library.readThumbnail(std::get<ShelfPhotoWidget>(result)).size(), QSize(720, 960));
}

TEST_F(PhotoLibrary, ImportRefusesWhatIsNotARegularImageFile) {
    QDir(temp.path()).mkdir(QStringLiteral("folder.jpg"));
    const QString text = writeSource(QStringLiteral("notes.jpg"), "just some text, not a picture\n");
    const QString empty = writeSource(QStringLiteral("empty.png"), QByteArray());
    // Image types by their content, but nothing the decoder can turn into a picture.
    const QString headerOnly = writeSource(QStringLiteral("cut.jpg"), jpeg(40, 30).left(20));
    const QString layered = writeSource(QStringLiteral("layers.xcf"), QByteArray("gimp xcf v011\0", 14) + QByteArray(64, '\0'));
    // Nothing writes to this FIFO, so a plain blocking open for reading would hang the test
    // instead of giving a failure.
    const QString fifo = temp.filePath(QStringLiteral("pipe.png"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QUrl sources[] = {QUrl::fromLocalFile(temp.filePath(QStringLiteral("folder.jpg"))), QUrl::fromLocalFile(text),
                            QUrl::fromLocalFile(empty), QUrl::fromLocalFile(headerOnly), QUrl::fromLocalFile(layered),
                            QUrl::fromLocalFile(fifo),
                            QUrl::fromLocalFile(temp.filePath(QStringLiteral("missing.jpg"))),
                            QUrl(QStringLiteral("https://example.com/a.jpg"))};
    for (const QUrl& source : sources) {
        const auto result = library.importPhoto(source);
        ASSERT_TRUE(std::holds_alternative<ShelfPhotoLibrary::Failure>(result)) << source.toString().toStdString();
        EXPECT_EQ(std::get<ShelfPhotoLibrary::Failure>(result).importError(), ShelfPhotoLibrary::ImportError::unreadable);
    }
    EXPECT_FALSE(QDir(folder()).exists()); // nothing written, not even the folder
}

TEST_F(PhotoLibrary, ReplacingKeepsTheIdentityAndLeavesTheOldFile) {
    const QString source = writeSource(QStringLiteral("a.jpg"), jpeg(100, 80));
    const auto first = std::get<ShelfPhotoWidget>(library.importPhoto(QUrl::fromLocalFile(source)));
    // Passing the earlier photo keeps its id, but the picture gets a new asset id and file even
    // from the same source. The import leaves the old file for removePhoto or prune.
    const auto second = std::get<ShelfPhotoWidget>(library.importPhoto(QUrl::fromLocalFile(source), first));
    EXPECT_EQ(second.id(), first.id());
    EXPECT_NE(second.assetID(), first.assetID());
    EXPECT_EQ(stored().size(), 2);
}

TEST_F(PhotoLibrary, FileNameLineBreaksBecomeSpaces) {
    const QString source = writeSource(QStringLiteral("summer\nday.jpg"), jpeg(10, 10));
    const auto photo = std::get<ShelfPhotoWidget>(library.importPhoto(QUrl::fromLocalFile(source)));
    EXPECT_EQ(photo.name(), QStringLiteral("summer day.jpg"));
}

TEST_F(PhotoLibrary, ExistingFolderKeepsItsMode) {
    // The folder exists first and chmod sets its mode regardless of the umask, so an import that
    // forced 0700 here would fail the test.
    ASSERT_TRUE(QDir().mkpath(folder()));
    ::chmod(QFile::encodeName(folder()).constData(), 0750);
    const QString source = writeSource(QStringLiteral("a.jpg"), jpeg(10, 10));
    ASSERT_TRUE(std::holds_alternative<ShelfPhotoWidget>(library.importPhoto(QUrl::fromLocalFile(source))));
    struct stat st {};
    ::stat(QFile::encodeName(folder()).constData(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0750u);
}

TEST_F(PhotoLibrary, StorageFailures) {
    const QString source = writeSource(QStringLiteral("a.jpg"), jpeg(10, 10));
    const ShelfPhotoLibrary none(std::nullopt);
    EXPECT_EQ(std::get<ShelfPhotoLibrary::Failure>(none.importPhoto(QUrl::fromLocalFile(source))).importError(),
              ShelfPhotoLibrary::ImportError::storageUnavailable);

    const QString blocker = writeSource(QStringLiteral("blocker"), "a file where a folder should be");
    const ShelfPhotoLibrary blocked(blocker + QStringLiteral("/PhotoWidgets"));
    const auto failure = std::get<ShelfPhotoLibrary::Failure>(blocked.importPhoto(QUrl::fromLocalFile(source)));
    // A refusal the library names comes as an importError; a failed system call comes as its errno
    // instead. Here a path component is a file, which gives ENOTDIR.
    EXPECT_EQ(failure.importError(), std::nullopt);
    EXPECT_EQ(failure.errnoCode(), ENOTDIR);
}

TEST_F(PhotoLibrary, PruneDeletesOnlyUnkeptCanonicalImages) {
    ASSERT_TRUE(QDir().mkpath(folder()));
    const QUuid kept = QUuid::createUuid();
    const QUuid dropped = QUuid::createUuid();
    const QUuid other = QUuid::createUuid();
    const auto touch = [&](const QString& name) {
        QFile file(QDir(folder()).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    };
    touch(uuidString(kept) + ".png");
    touch(uuidString(dropped) + ".png");
    // The next entries each miss the stored form in some way: lower-case UUID, upper-case
    // extension, leading dot, other name, extra suffix. None is in the keep set, so their form
    // alone saves them.
    touch(uuidString(other).toLower() + ".png");
    touch(uuidString(other) + ".PNG");
    touch("." + uuidString(other) + ".png");
    touch("notes.txt");
    touch(uuidString(other) + ".png.tmp");
    // This directory and the link below have a proper stored name, so prune has to look at the
    // type of an entry too.
    QDir(folder()).mkdir(uuidString(QUuid::createUuid()) + ".png");
    const QString target = writeSource(QStringLiteral("outside.png"), "outside");
    const QString link = uuidString(QUuid::createUuid()) + ".png";
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(QDir(folder()).filePath(link)).constData()), 0);

    const QStringList before = stored();
    library.prune({kept});
    QStringList expected = before;
    expected.removeAll(uuidString(dropped) + ".png");
    EXPECT_EQ(stored(), expected);
    EXPECT_TRUE(QFile::exists(target));
    EXPECT_EQ(QDir(folder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1);
}

TEST_F(PhotoLibrary, PruneLeavesALinkedFolderAlone) {
    const QString real = temp.filePath(QStringLiteral("real"));
    ASSERT_TRUE(QDir().mkpath(real));
    QFile(real + "/" + uuidString(QUuid::createUuid()) + ".png").open(QIODevice::WriteOnly);
    // Just the parent is made, since the link has to take the folder's place. With nothing to
    // keep, a prune that followed the link would delete the image in real.
    ASSERT_TRUE(QDir().mkpath(temp.filePath(QStringLiteral("Support/Brevold"))));
    ASSERT_EQ(::symlink(QFile::encodeName(real).constData(), QFile::encodeName(folder()).constData()), 0);
    library.prune({});
    EXPECT_EQ(QDir(real).entryList(QDir::Files).size(), 1);
}

TEST_F(PhotoLibrary, RemoveAndLibrariesWithoutFolder) {
    const QString source = writeSource(QStringLiteral("a.jpg"), jpeg(10, 10));
    const auto photo = std::get<ShelfPhotoWidget>(library.importPhoto(QUrl::fromLocalFile(source)));
    EXPECT_TRUE(library.removePhoto(photo));
    EXPECT_TRUE(stored().isEmpty());
    EXPECT_FALSE(library.removePhoto(photo)); // already gone: reported, never thrown

    const ShelfPhotoLibrary none(std::nullopt);
    EXPECT_FALSE(none.removePhoto(photo));
    none.prune({});
    EXPECT_TRUE(none.readThumbnail(photo).isNull());
}

TEST_F(PhotoLibrary, ThumbnailLoader) {
    const QString source = writeSource(QStringLiteral("a.jpg"), jpeg(40, 30));
    const auto photo = std::get<ShelfPhotoWidget>(library.importPhoto(QUrl::fromLocalFile(source)));
    ShelfPhotoThumbnailLoader loader(library);
    EXPECT_EQ(loader.thumbnail(photo).result().size(), QSize(40, 30));

    // The stop is requested before the call, so the result does not depend on how far the work had
    // got.
    std::stop_source cancelled;
    cancelled.request_stop();
    EXPECT_TRUE(loader.thumbnail(photo, cancelled.get_token()).result().isNull());

    const auto missing = *ShelfPhotoWidget::make(QUuid::createUuid(), QUuid::createUuid(), QStringLiteral("gone"));
    EXPECT_TRUE(loader.thumbnail(missing).result().isNull());
    ShelfPhotoThumbnailLoader withoutFolder{ShelfPhotoLibrary(std::nullopt)};
    EXPECT_TRUE(withoutFolder.thumbnail(photo).result().isNull());
}

TEST_F(PhotoLibrary, ThumbnailReaderNeverFollowsALinkOrOpensAFifo) {
    const QString source = writeSource(QStringLiteral("a.jpg"), jpeg(40, 30));
    // Hides the fixture's stored() for the rest of this test.
    const auto stored = std::get<ShelfPhotoWidget>(library.importPhoto(QUrl::fromLocalFile(source)));
    const QString storedPath = *library.filePath(stored.assetID());
    // Shows that the link's target is readable, so the null image below comes from the link and
    // not from a bad picture.
    ASSERT_FALSE(library.readThumbnail(stored).isNull());

    // A link under a stored name, pointing at a readable image elsewhere.
    const auto linked = *ShelfPhotoWidget::make(QUuid::createUuid(), QUuid::createUuid(), QStringLiteral("linked"));
    ASSERT_EQ(::symlink(QFile::encodeName(storedPath).constData(),
                        QFile::encodeName(*library.filePath(linked.assetID())).constData()),
              0);
    EXPECT_TRUE(library.readThumbnail(linked).isNull());
    EXPECT_TRUE(ShelfPhotoThumbnailLoader(library).thumbnail(linked).result().isNull());

    // A FIFO under a stored name: refused at once instead of blocking the loader's thread.
    const auto fifo = *ShelfPhotoWidget::make(QUuid::createUuid(), QUuid::createUuid(), QStringLiteral("fifo"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(*library.filePath(fifo.assetID())).constData(), 0600), 0);
    EXPECT_TRUE(library.readThumbnail(fifo).isNull());
}

TEST(ShelfPhotoWidgetsPreference, AbsentIsOff) {
    Defaults defaults{QString()};
    EXPECT_FALSE(ShelfPhotoWidgetsPreference::isEnabled(defaults));
    // The text true does not switch the preference on; the value has to be a bool.
    defaults.setValue(ShelfPhotoWidgetsPreference::key, QStringLiteral("true"));
    EXPECT_FALSE(ShelfPhotoWidgetsPreference::isEnabled(defaults));
    defaults.setValue(ShelfPhotoWidgetsPreference::key, true);
    EXPECT_TRUE(ShelfPhotoWidgetsPreference::isEnabled(defaults));
}

} // namespace
} // namespace brevold
