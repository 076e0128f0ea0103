/*
 * Keeps the pictures of photo widgets as PNG files in one folder. importPhoto turns a chosen file
 * into an image through makeThumbnail, encodes it in memory and writes it under a new asset UUID;
 * readThumbnail sends that file through makeThumbnail again. The file name built from the asset
 * UUID is the only link between a record and its picture, so importPhoto, filePath and
 * storedAssetID must agree on it. Both reading paths open a file first and then check the open
 * descriptor.
 */
#include "app/core/widgets/ShelfPhotoLibrary.h"

#include "core/text/UUIDText.h"
#include "platform/defaults/Defaults.h"
#include "platform/fileio/AtomicFile.h"
#include "platform/imageio/ImageFileCheck.h"
#include "platform/imageio/ImageOrientation.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QMimeDatabase>
#include <QStandardPaths>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brevold {

bool ShelfPhotoWidgetsPreference::isEnabled(const Defaults& defaults) { return defaults.boolValue(key).value_or(false); }

namespace {

// Closes a descriptor on every way out.
struct FileDescriptor {
    int fd = -1;
    explicit FileDescriptor(int value) : fd(value) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd >= 0)
            ::close(fd);
    }
};

// Creates `path` and its missing parents as owner-only folders; an existing folder keeps its mode.
int makeFolders(const QString& path) {
    const QByteArray native = QFile::encodeName(QFileInfo(path).absoluteFilePath());
    struct stat st {};
    if (::stat(native.constData(), &st) == 0)
        return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    // The search starts at 1 to pass the root slash: /a/b/c is made as /a, then /a/b, then /a/b/c.
    for (qsizetype slash = native.indexOf('/', 1); ; slash = native.indexOf('/', slash + 1)) {
        const QByteArray prefix = slash < 0 ? native : native.left(slash);
        if (::mkdir(prefix.constData(), 0700) != 0 && errno != EEXIST)
            return errno;
        if (slash < 0)
            break;
    }
    // EEXIST does not say what exists, so the full path is checked again to be a folder.
    if (::stat(native.constData(), &st) != 0)
        return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

// "<UPPER-UUID>.png" exactly; the UUID, else none.
std::optional<QUuid> storedAssetID(const QString& fileName) {
    if (!fileName.endsWith(QLatin1String(".png")))
        return std::nullopt;
    const QString stem = fileName.chopped(4);
    const auto uuid = parseUUID(stem);
    // Writing the UUID back and comparing refuses other spellings, such as lower case, that the
    // parser may accept; such a file was not named by this class.
    if (!uuid || uuidString(*uuid) != stem)
        return std::nullopt;
    return uuid;
}

} // namespace

const ShelfPhotoLibrary& ShelfPhotoLibrary::shared() {
    static const ShelfPhotoLibrary library = [] {
        const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        if (data.isEmpty())
            return ShelfPhotoLibrary(std::nullopt);
        return ShelfPhotoLibrary(data + QStringLiteral("/Brevold/PhotoWidgets"));
    }();
    return library;
}

std::optional<QString> ShelfPhotoLibrary::filePath(const QUuid& assetID) const {
    if (!m_directory)
        return std::nullopt;
    return *m_directory + QLatin1Char('/') + uuidString(assetID) + QStringLiteral(".png");
}

QImage ShelfPhotoLibrary::makeThumbnail(QImageReader& source, bool applyingTransform) {
    // Comes before size() and read(), so a source refused here is never decoded.
    if (source.device() && !ImageFileCheck::declaredSizesFit(*source.device()))
        return {};
    source.setAutoTransform(applyingTransform);
    const QSize size = source.size();
    // Asks the reader for the reduced size up front: 4000 x 3000 gives a scale of 0.24 and 960 x
    // 720. The floor of 1 keeps a very thin picture from rounding to no width or height. A quarter
    // turn applied later leaves the longer side the same.
    if (size.isValid() && std::max(size.width(), size.height()) > kMaximumPixelSize) {
        const double scale = double(kMaximumPixelSize) / std::max(size.width(), size.height());
        source.setScaledSize(QSize(std::max(1, qRound(size.width() * scale)), std::max(1, qRound(size.height() * scale))));
    }
    const QImageIOHandler::Transformations leftOut =
        applyingTransform ? ImageOrientation::leftOut(source) : QImageIOHandler::TransformationNone;
    QImage image = ImageOrientation::apply(source.read(), leftOut);
    if (image.isNull())
        return {};
    // Catches sources whose size was not known beforehand and which were therefore read unscaled.
    if (std::max(image.width(), image.height()) > kMaximumPixelSize)
        image = image.scaled(kMaximumPixelSize, kMaximumPixelSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

ShelfPhotoLibrary::ImportResult ShelfPhotoLibrary::importPhoto(const QUrl& source,
                                                               const std::optional<ShelfPhotoWidget>& replacing) const {
    if (!m_directory)
        return Failure::import(ImportError::storageUnavailable);
    if (!source.isLocalFile())
        return Failure::import(ImportError::unreadable);
    const QString sourcePath = source.toLocalFile();

    // Open first and check what was opened: a FIFO or device with an image name must not block
    // or feed the decoder, and the file checked is the file read.
    const FileDescriptor fd(::open(QFile::encodeName(sourcePath).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat st {};
    // Once a regular file is confirmed, O_NONBLOCK has done its work for the open and is cleared
    // again before reading.
    if (fd.fd < 0 || ::fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode))
        return Failure::import(ImportError::unreadable);
    ::fcntl(fd.fd, F_SETFL, ::fcntl(fd.fd, F_GETFL) & ~O_NONBLOCK);

    // The widget identity survives a replacement while the picture gets a new one, so the old file
    // is not overwritten and stays until removePhoto or prune takes it.
    const QUuid id = replacing ? replacing->id() : QUuid::createUuid();
    const QUuid assetID = QUuid::createUuid();
    const auto record = ShelfPhotoWidget::make(id, assetID, QFileInfo(sourcePath).fileName());
    if (!record)
        return Failure::import(ImportError::unreadable);

    QFile file;
    // The descriptor stays owned by fd, which outlives file; if QFile closed it too, it would be
    // closed twice.
    if (!file.open(fd.fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        return Failure::import(ImportError::unreadable);
    const QMimeType type = QMimeDatabase().mimeTypeForData(&file);
    if (!type.name().startsWith(QLatin1String("image/")))
        return Failure::import(ImportError::unreadable);
    QImageReader reader(&file);
    reader.setDecideFormatFromContent(true);
    if (!reader.canRead())
        return Failure::import(ImportError::unreadable);
    const QImage thumbnail = makeThumbnail(reader, /*applyingTransform=*/true);
    if (thumbnail.isNull())
        return Failure::import(ImportError::unreadable);

    // Encoded in memory first, so a failure here creates neither a folder nor a partial file. The
    // inner scope ends the writer and the buffer before png is read.
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "png");
        if (!writer.write(thumbnail))
            return Failure::import(ImportError::storageUnavailable);
    }
    if (const int error = makeFolders(*m_directory))
        return Failure::fileSystem(error);
    const QString target = *m_directory + QLatin1Char('/') + uuidString(assetID) + QStringLiteral(".png");
    if (!writeFileAtomically(QFile::encodeName(target).toStdString(), std::string_view(png.constData(), png.size())))
        return Failure::fileSystem(errno);
    return *record;
}

// unlink works on the name itself, so a link under that name is removed and its target stays. An
// image already missing gives false.
bool ShelfPhotoLibrary::removePhoto(const ShelfPhotoWidget& photo) const {
    const auto path = filePath(photo.assetID());
    return path && ::unlink(QFile::encodeName(*path).constData()) == 0;
}

// Every asset still in use must be in keeping, a freshly imported one too; an empty set deletes
// all stored pictures.
void ShelfPhotoLibrary::prune(const QSet<QUuid>& keeping) const {
    if (!m_directory)
        return;
    // O_NOFOLLOW: a folder that is itself a link is not ours to clean.
    const int dirfd = ::open(QFile::encodeName(*m_directory).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirfd < 0)
        return;
    // On success dir owns dirfd and closedir closes it; only a failed fdopendir leaves the closing
    // to the branch below.
    DIR* dir = ::fdopendir(dirfd);
    if (!dir) {
        ::close(dirfd);
        return;
    }
    // Names are gathered first and deleted after the loop, as POSIX leaves open whether readdir
    // still returns entries removed during the scan.
    std::vector<QByteArray> doomed;
    while (const dirent* entry = ::readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (name.startsWith(QLatin1Char('.')))
            continue;
        const auto assetID = storedAssetID(name);
        if (!assetID || keeping.contains(*assetID))
            continue;
        struct stat st {};
        if (::fstatat(dirfd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        doomed.emplace_back(entry->d_name);
    }
    for (const QByteArray& name : doomed)
        ::unlinkat(dirfd, name.constData(), 0);
    ::closedir(dir);
}

QImage ShelfPhotoLibrary::readThumbnail(const ShelfPhotoWidget& photo) const {
    const auto path = filePath(photo.assetID());
    if (!path)
        return {};
    // Only a regular file of the folder itself: a link planted under a stored name could point
    // the decoder at any file of the user, or at a FIFO that never answers.
    const FileDescriptor fd(
        ::open(QFile::encodeName(*path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat st {};
    if (fd.fd < 0 || ::fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    QFile file;
    if (!file.open(fd.fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        return {};
    QImageReader reader(&file, "png");
    // The import already turned the pixels upright, so turning is off here; the size limit still
    // applies.
    return makeThumbnail(reader, /*applyingTransform=*/false);
}

} // namespace brevold
