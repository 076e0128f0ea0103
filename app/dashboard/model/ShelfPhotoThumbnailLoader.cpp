/*
 * Queues thumbnail reads on a pool limited to one thread and returns a future for each, so reads
 * run one after another in the order they were requested.
 */
#include "app/dashboard/model/ShelfPhotoThumbnailLoader.h"

#include <QtConcurrent/QtConcurrentRun>

namespace brevold {

ShelfPhotoThumbnailLoader::ShelfPhotoThumbnailLoader(ShelfPhotoLibrary library) : m_library(std::move(library)) {
    m_executor.setMaxThreadCount(1);
}

ShelfPhotoThumbnailLoader::~ShelfPhotoThumbnailLoader() { m_executor.waitForDone(); }

ShelfPhotoThumbnailLoader& ShelfPhotoThumbnailLoader::shared() {
    static ShelfPhotoThumbnailLoader* loader = new ShelfPhotoThumbnailLoader(ShelfPhotoLibrary::shared());
    return *loader;
}

QFuture<QImage> ShelfPhotoThumbnailLoader::thumbnail(const ShelfPhotoWidget& photo, std::stop_token cancellation) {
    return QtConcurrent::run(&m_executor, [library = m_library, photo, cancellation]() -> QImage {
        // Tested when the task gets its turn, not when it is queued, so requests cancelled while
        // waiting cost no file read.
        if (cancellation.stop_requested())
            return {};
        return library.readThumbnail(photo);
    });
}

} // namespace brevold
