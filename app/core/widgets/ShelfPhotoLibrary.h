#pragma once

#include "app/core/widgets/ShelfPhotoWidget.h"

#include <QImage>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <optional>
#include <variant>

class QImageReader;

namespace brevold {

class Defaults;

// The switch of photo widgets: the Bool "shelfPhotoWidgetsEnabled", absent = false.
namespace ShelfPhotoWidgetsPreference {
inline const QString key = QStringLiteral("shelfPhotoWidgetsEnabled");
bool isEnabled(const Defaults& defaults);
} // namespace ShelfPhotoWidgetsPreference

// The folder of the photo widgets' thumbnails: one upright PNG of at most 960 px per photo, named
// "<ASSET-UUID>.png", never rewritten. Holds only its folder path, so it may be used on any thread.
class ShelfPhotoLibrary {
public:
    enum class ImportError { unreadable, storageUnavailable };

    // Why an import failed: one of the two import errors, or the file system's error (errno).
    // It carries no user text; the photo chooser shows its own message for every failure.
    class Failure {
    public:
        static Failure import(ImportError error) { return Failure(error, 0); }
        static Failure fileSystem(int errnoCode) { return Failure(std::nullopt, errnoCode); }

        std::optional<ImportError> importError() const { return m_importError; }
        int errnoCode() const { return m_errno; }
        bool operator==(const Failure&) const = default;

    private:
        Failure(std::optional<ImportError> error, int code) : m_importError(error), m_errno(code) {}
        std::optional<ImportError> m_importError;
        int m_errno;
    };
    using ImportResult = std::variant<ShelfPhotoWidget, Failure>;

    static constexpr int kMaximumPixelSize = 960;

    // A library over `directory`; none gives a library that stores and finds nothing.
    explicit ShelfPhotoLibrary(std::optional<QString> directory) : m_directory(std::move(directory)) {}

    // "$XDG_DATA_HOME/Brevold/PhotoWidgets" (made once; no directory when there is no data folder).
    static const ShelfPhotoLibrary& shared();

    std::optional<QString> directory() const { return m_directory; }
    // Where the image of the given asset lives (none without a directory).
    std::optional<QString> filePath(const QUuid& assetID) const;

    // Stores a thumbnail of the image file at the file URL `source` under a new asset identifier and returns
    // the record: the replaced widget's `id` (a new one otherwise), the new `assetID`, the file's
    // name. Slow (decodes and encodes): call it off the main thread. Nothing is written unless the
    // whole thumbnail is.
    ImportResult importPhoto(const QUrl& source, const std::optional<ShelfPhotoWidget>& replacing = std::nullopt) const;

    // Deletes the widget's image; false when there is no directory or the deletion failed.
    bool removePhoto(const ShelfPhotoWidget& photo) const;

    // Deletes every regular (non-link) "<UPPER-UUID>.png" of the folder whose UUID is not kept.
    // Anything else in the folder is left alone; a folder that is a link is not touched at all.
    void prune(const QSet<QUuid>& keeping) const;

    // The one thumbnail rule: the first image of the source, at most 960 px on its longer side,
    // the orientation applied only when asked. A null image when it cannot be made.
    static QImage makeThumbnail(QImageReader& source, bool applyingTransform);

    // Reads a stored thumbnail as it is (no orientation transform); a null image when missing or
    // when the stored name is anything but a regular file (a symbolic link is never followed).
    QImage readThumbnail(const ShelfPhotoWidget& photo) const;

private:
    std::optional<QString> m_directory;
};

} // namespace brevold
