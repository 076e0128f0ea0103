#pragma once

#include "app/core/widgets/ShelfPhotoLibrary.h"

#include <QFuture>
#include <QImage>
#include <QThreadPool>

#include <stop_token>

namespace brevold {

// Reads photo thumbnails one at a time on its own thread, off the main thread.
class ShelfPhotoThumbnailLoader {
public:
    explicit ShelfPhotoThumbnailLoader(ShelfPhotoLibrary library);
    ~ShelfPhotoThumbnailLoader();

    // One loader over ShelfPhotoLibrary::shared(), made on first use.
    static ShelfPhotoThumbnailLoader& shared();

    const ShelfPhotoLibrary& library() const { return m_library; }

    // The stored thumbnail of the photo, or a null image when the request was cancelled before
    // its read began, when the library has no folder, or when the file is missing or no image.
    // A read that has begun is not interrupted; the caller decides whether it still wants it.
    QFuture<QImage> thumbnail(const ShelfPhotoWidget& photo, std::stop_token cancellation = {});

private:
    ShelfPhotoLibrary m_library;
    QThreadPool m_executor;
};

} // namespace brevold
