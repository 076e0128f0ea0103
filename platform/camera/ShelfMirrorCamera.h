#pragma once

// The mirror's camera: the default video input through Qt Multimedia. Set-up and tear-down of
// each capture run on the camera's own worker thread, in the order asked; frames reach the main
// thread through a ShelfMirrorFeed.

#include "platform/camera/source/ShelfMirrorSource.h"
#include "platform/consent/ConsentStore.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSize>

#include <atomic>
#include <memory>

class QThread;

namespace brevold {

// The frames of one running capture, on the main thread, as the mirror shows them (aspect-filled
// and flipped). Keeps only the latest frame.
class ShelfMirrorFeed : public QObject {
    Q_OBJECT
public:
    using Target = std::shared_ptr<std::atomic<quint64>>;

    using QObject::QObject;
    const QImage& latest() const { return m_latest; }
    void setFrame(const QImage& frame);

    // The picture's size in device pixels, which the frames are made at from then on.
    void setTargetSize(QSize size);
    // Shared with the thread that makes the frames.
    Target target() const { return m_target; }
    static QSize targetSize(const Target& target);

signals:
    void frameChanged();

private:
    QImage m_latest;
    Target m_target = std::make_shared<std::atomic<quint64>>(0);
};

class ShelfMirrorCameraWorker;

class ShelfMirrorCamera : public ShelfMirrorSource {
public:
    // `deviceDirectory` is where the video device nodes are looked at for the access status. With
    // a consent store, the camera is also asked for once through it (and a refusal kept there)
    // before it is used; the store outlives the camera or is gone (then nothing is asked).
    explicit ShelfMirrorCamera(QString deviceDirectory = QStringLiteral("/dev"), ConsentStore* consent = nullptr);
    ~ShelfMirrorCamera() override;

    int authorizationStatus() const override;
    void requestAccess(std::function<void()> done) override;
    void start(std::function<void(QObject* preview)> completion) override;
    void stop() override;

    // Waits until every set-up and tear-down asked so far has run (tests and shutdown).
    void drain();

    struct CaptureRun {
        std::atomic<bool> cancelled{false};
    };

private:
    QString m_deviceDirectory;
    QPointer<ConsentStore> m_consent;
    QThread* m_thread;
    ShelfMirrorCameraWorker* m_worker;
    std::shared_ptr<CaptureRun> m_run;
    std::unique_ptr<QObject> m_mainContext;
};

} // namespace brevold
