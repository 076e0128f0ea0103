// The volume watch in the app: the plugin is loaded on a worker, away from the launch on the UI
// thread; the observer is then made on the watch's own thread, as a child of the returned object.

#include "platform/audio/OutputVolumeWatch.h"
#include "platform/plugins/PluginLibrary.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

namespace brevold {

std::unique_ptr<QObject> startOutputVolumeWatch(std::function<void()> changed) {
    auto watch = std::make_unique<QObject>();
    QPointer<QObject> holder(watch.get());
    QThreadPool::globalInstance()->start([holder, changed = std::move(changed)]() mutable {
        using Entry = QObject* (*)(std::function<void()>*);
        const auto entry = reinterpret_cast<Entry>(PluginLibrary::symbol("audio", kOutputVolumeWatchEntry));
        if (!entry)
            return; // without the plugin nothing is watched, as with no sound support
        // The application outlives the pool's workers; the holder is looked at on its own thread.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [holder, entry, changed = std::move(changed)]() mutable {
            if (!holder)
                return;
            if (QObject* observer = entry(&changed))
                observer->setParent(holder.data());
        }, Qt::QueuedConnection);
    });
    return watch;
}

} // namespace brevold
