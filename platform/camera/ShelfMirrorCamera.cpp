/*
 * Runs the mirror's camera across three threads. The main thread starts and stops runs, the worker
 * thread sets up and releases the capture session, and a multimedia thread asks whether a frame is
 * wanted and hands it over. Each start() makes a CaptureRun and a feed; the worker wires both into
 * the session's callbacks, and frames and reports return to the main thread as queued calls. The
 * run's cancelled flag is shared by all three, so stop() takes effect at once even though the
 * tear-down itself is queued.
 */
#include "platform/camera/ShelfMirrorCamera.h"

#include "platform/camera/CameraSession.h"

#include <QDir>
#include <QThread>

#include <algorithm>

namespace brevold {

void ShelfMirrorFeed::setFrame(const QImage& frame) {
    m_latest = frame;
    emit frameChanged();
}

// Both sides go into one atomic value so that a reader on another thread never sees the width of
// one size with the height of another. The width takes the upper 32 bits: 640 by 480 is stored as
// 640 × 2^32 + 480. Negative sides become 0.
void ShelfMirrorFeed::setTargetSize(QSize size) {
    *m_target = (static_cast<quint64>(std::max(size.width(), 0)) << 32) | static_cast<quint32>(std::max(size.height(), 0));
}

QSize ShelfMirrorFeed::targetSize(const Target& target) {
    const quint64 packed = target->load();
    return QSize(static_cast<int>(packed >> 32), static_cast<int>(packed & 0xffffffffu));
}

// Lives on the camera's worker thread; owns the capture session of the current run.
class ShelfMirrorCameraWorker : public QObject {
public:
    using Report = std::function<void(QObject*)>;

    ShelfMirrorCameraWorker(QObject* mainContext, QString deviceDirectory)
        : m_mainContext(mainContext), m_deviceDirectory(std::move(deviceDirectory)) {}
    ~ShelfMirrorCameraWorker() override { release(); }

    void configureSession(std::shared_ptr<ShelfMirrorCamera::CaptureRun> run, QPointer<ShelfMirrorFeed> feed,
                          Report completion) {
        if (run->cancelled)
            return;
        auto fail = [this, run, completion] { post(run, completion, nullptr); };
        if (cameraAuthorizationStatus(m_deviceDirectory) != static_cast<int>(CameraAuthorization::authorized))
            return fail();
        // The session (and with it the camera library) is made at the first start.
        if (!m_session)
            m_session = makeCameraSession();
        // Any earlier capture ends before the new one starts. This also clears m_run, so the new
        // run must be stored after it.
        release();
        m_run = run;
        CameraSession::Callbacks callbacks;
        callbacks.cancelled = [run] { return run->cancelled.load(); };
        callbacks.report = [this, run, completion, feed](bool running) { post(run, completion, running ? feed.data() : nullptr); };
        // One frame at a time travels to the main thread; frames that come while one is on its way
        // are dropped before they are drawn.
        auto pending = std::make_shared<std::atomic<bool>>(false);
        // The shared size can outlive the feed, so frameWanted reads it on the multimedia thread
        // without touching the feed.
        const ShelfMirrorFeed::Target target = feed ? feed->target() : ShelfMirrorFeed::Target();
        callbacks.frameWanted = [pending, run, target]() -> std::optional<QSize> {
            // The exchange comes last, so the slot is claimed only when a size is returned.
            // frameReady must then follow, even with a null image, or `pending` stays set and no
            // further frame is wanted.
            if (run->cancelled || !target || pending->exchange(true))
                return std::nullopt;
            return ShelfMirrorFeed::targetSize(target);
        };
        callbacks.frameReady = [feed, pending](const QImage& image) {
            if (!feed) {
                *pending = false;
                return;
            }
            QMetaObject::invokeMethod(feed.data(), [feed, image, pending] {
                *pending = false;
                if (feed)
                    feed->setFrame(image);
            }, Qt::QueuedConnection);
        };
        if (!m_session->start(std::move(callbacks))) {
            // Forgetting the run makes a later tearDown() for it do nothing.
            m_run.reset();
            return fail();
        }
    }

    void tearDown(const std::shared_ptr<ShelfMirrorCamera::CaptureRun>& run) {
        // A run cancelled before its set-up was never stored, so its tear-down leaves whatever
        // capture is current alone.
        if (m_run == run)
            release();
    }

private:
    // A run stopped while its report was on the way reports nothing: the report is read on the
    // main thread, where stop() marks the run.
    void post(const std::shared_ptr<ShelfMirrorCamera::CaptureRun>& run, const Report& completion, QObject* preview) {
        QPointer<QObject> carried(preview);
        // `carried` is null both for a failure and for a feed deleted on the way. `hadPreview`
        // tells them apart: the failure is reported, the lost feed is not.
        QMetaObject::invokeMethod(m_mainContext, [run, completion, carried, hadPreview = preview != nullptr] {
            if (run->cancelled || (hadPreview && !carried))
                return;
            completion(carried.data());
        }, Qt::QueuedConnection);
    }

    void release() {
        // Frees the capture but keeps the session object, which the next start uses again.
        if (m_session)
            m_session->release();
        m_run.reset();
    }

    QObject* m_mainContext;
    QString m_deviceDirectory;
    std::shared_ptr<ShelfMirrorCamera::CaptureRun> m_run;
    std::unique_ptr<CameraSession> m_session;
};

ShelfMirrorCamera::ShelfMirrorCamera(QString deviceDirectory, ConsentStore* consent)
    : m_deviceDirectory(std::move(deviceDirectory)), m_consent(consent), m_thread(new QThread), m_mainContext(std::make_unique<QObject>()) {
    m_thread->setObjectName(QStringLiteral("mirror"));
    m_worker = new ShelfMirrorCameraWorker(m_mainContext.get(), m_deviceDirectory);
    m_worker->moveToThread(m_thread);
    // The worker has no parent, which moveToThread() requires. Deleting it as the thread finishes
    // runs its destructor there, and the session has to be released and destroyed on that thread.
    QObject::connect(m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread->start();
}

ShelfMirrorCamera::~ShelfMirrorCamera() {
    stop();
    m_thread->quit();
    // The worker posts to m_mainContext through a bare pointer, so the thread must be over before
    // the members are destroyed. If quit() overtakes the queued tear-down, the worker's destructor
    // releases the capture.
    m_thread->wait();
    delete m_thread;
}

int ShelfMirrorCamera::authorizationStatus() const {
    return cameraAccessStatus(cameraAuthorizationStatus(m_deviceDirectory), hasCameraDevice(m_deviceDirectory),
                              m_consent ? std::optional<int>(static_cast<int>(m_consent->status(ConsentKind::camera)))
                                        : std::nullopt);
}

// `done` carries no answer, so the outcome has to be read from authorizationStatus(). Without a
// store it is queued and runs after this call has returned.
void ShelfMirrorCamera::requestAccess(std::function<void()> done) {
    if (m_consent) {
        m_consent->requestAccess(ConsentKind::camera, [done](bool) { done(); });
        return;
    }
    // Access to the device nodes is granted by the system's groups; there is nothing to ask.
    QMetaObject::invokeMethod(m_mainContext.get(), [done] { done(); }, Qt::QueuedConnection);
}

void ShelfMirrorCamera::start(std::function<void(QObject* preview)> completion) {
    m_run = std::make_shared<CaptureRun>();
    // Made here so that it lives on the main thread; as a child of m_mainContext it can be found
    // and deleted by stop().
    QPointer<ShelfMirrorFeed> feed(new ShelfMirrorFeed(m_mainContext.get()));
    ShelfMirrorCameraWorker* worker = m_worker;
    QMetaObject::invokeMethod(m_worker, [worker, run = m_run, feed, completion] {
        worker->configureSession(run, feed, completion);
    }, Qt::QueuedConnection);
}

void ShelfMirrorCamera::stop() {
    if (!m_run)
        return;
    // Moving the run out leaves m_run empty, so a second stop() returns at once.
    std::shared_ptr<CaptureRun> run = std::move(m_run);
    run->cancelled = true;
    for (QObject* feed : m_mainContext->findChildren<ShelfMirrorFeed*>())
        feed->deleteLater();
    ShelfMirrorCameraWorker* worker = m_worker;
    QMetaObject::invokeMethod(m_worker, [worker, run] { worker->tearDown(run); }, Qt::QueuedConnection);
}

void ShelfMirrorCamera::drain() {
    // An empty call waits its turn behind those already queued. It must not be made from the
    // worker thread, which would wait for itself, and it does not wait for reports or frames still
    // bound for the main thread.
    QMetaObject::invokeMethod(m_worker, [] {}, Qt::BlockingQueuedConnection);
}

} // namespace brevold
