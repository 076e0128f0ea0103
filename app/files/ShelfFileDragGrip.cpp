/*
 * Carries one file from a mouse press to a system drag, hopping from the GUI thread to a pool
 * thread and back. The mouse handlers track the press point, beginFileDrag() asks the source for a
 * vault and file and exports the copy on the pool, and a queued call to the application's thread
 * hands it to runDrag(). The grip may be destroyed while the export or the drag runs, so each
 * return to it goes through a QPointer. A snapshot that is no longer wanted is let go through
 * releaseLater().
 */
#include "app/files/ShelfFileDragGrip.h"

#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>

#include <cmath>

namespace brevold {

namespace {

// Gives up this reference on a pool thread, so that any cleanup done when the last one goes does
// not hold up the caller.
void releaseLater(std::shared_ptr<ShelfFileSnapshot> snapshot) {
    QThreadPool::globalInstance()->start([snapshot = std::move(snapshot)]() mutable { snapshot.reset(); });
}

} // namespace

ShelfFileDragGrip::ShelfFileDragGrip(Source source, std::function<void(std::exception_ptr)> onError, QWidget* parent)
    : QWidget(parent), m_source(std::move(source)), m_onError(std::move(onError)) {
    setAttribute(Qt::WA_TranslucentBackground);
}

// A null snapshot is ignored. The timer's context is the application, not a grip, so the copy
// keeps its time even if the row it came from is gone.
void ShelfFileDragGrip::keepDroppedCopy(std::shared_ptr<ShelfFileSnapshot> snapshot) {
    if (!snapshot)
        return;
    snapshot->vault().keepReleasable(snapshot);
    QTimer::singleShot(kDroppedCopyLifetimeMs, qApp, [snapshot = std::move(snapshot)]() mutable { releaseLater(std::move(snapshot)); });
}

QString ShelfFileDragGrip::ownDragMimeType() {
    return QStringLiteral("application/x-brevold-tray-drag");
}

void ShelfFileDragGrip::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        m_pressPoint = event->position();
    QWidget::mousePressEvent(event);
}

void ShelfFileDragGrip::mouseReleaseEvent(QMouseEvent* event) {
    m_pressPoint.reset();
    QWidget::mouseReleaseEvent(event);
}

void ShelfFileDragGrip::mouseMoveEvent(QMouseEvent* event) {
    // While one export is under way a new press starts no second one.
    if (!m_pressPoint || !m_source || m_staging)
        return;
    // The distance is a straight line: a move of (3, 2) is about 3.6 and waits, (3, 3) is about
    // 4.2 and starts the drag.
    const QPointF delta = event->position() - *m_pressPoint;
    if (std::hypot(delta.x(), delta.y()) < kDragThreshold)
        return;
    // Cleared first, so that further moves of the same press cannot start another export.
    m_pressPoint.reset();
    beginFileDrag();
}

void ShelfFileDragGrip::beginFileDrag() {
    std::pair<FileVault, SessionFile> source{FileVault(std::string()), SessionFile()};
    try {
        source = m_source();
    } catch (...) {
        if (m_onError)
            m_onError(std::current_exception());
        return;
    }
    // Set only after the source has answered: a source that throws leaves the grip ready for the
    // next press.
    m_staging = true;
    QPointer<ShelfFileDragGrip> self(this);
    // The vault and the file are copied into the task, which therefore never touches the grip;
    // self is only carried along and is tested back on the GUI thread.
    QThreadPool::globalInstance()->start([self, vault = source.first, file = source.second] {
        std::shared_ptr<ShelfFileSnapshot> snapshot;
        std::exception_ptr error;
        try {
            // The staged copy carries the file's current name on disk.
            snapshot = vault.exportSnapshot(file);
        } catch (...) {
            error = std::current_exception();
        }
        // Posted to the application because it outlives the grip; the call must arrive even then,
        // to release the snapshot.
        QMetaObject::invokeMethod(qApp, [self, snapshot, error]() mutable {
            if (!self) {
                if (snapshot)
                    releaseLater(std::move(snapshot));
                return;
            }
            self->m_staging = false;
            if (error) {
                if (self->m_onError)
                    self->m_onError(error);
                return;
            }
            // The export takes time, and the button may have come up meanwhile: there is no
            // gesture left to drag with.
            if (!(QGuiApplication::mouseButtons() & Qt::LeftButton)) {
                releaseLater(std::move(snapshot));
                return;
            }
            self->runDrag(std::move(snapshot));
        }, Qt::QueuedConnection);
    });
}

void ShelfFileDragGrip::runDrag(std::shared_ptr<ShelfFileSnapshot> snapshot) {
    auto* data = new QMimeData;
    // QUrl encodes the path, so a name holding a line feed or "%2F" stays one path.
    data->setUrls({snapshot->url()});
    data->setData(ownDragMimeType(), QByteArray("1"));
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    const QIcon icon = QIcon::fromTheme(QStringLiteral("text-x-generic"));
    if (!icon.isNull())
        drag->setPixmap(icon.pixmap(40, 40));
    if (m_dragObserver)
        m_dragObserver(std::nullopt);
    // exec() runs an event loop in which the grip can be deleted. The drag is its child and goes
    // with it, so both are touched below only while self holds.
    QPointer<ShelfFileDragGrip> self(this);
    const Qt::DropAction action = drag->exec(Qt::CopyAction, Qt::CopyAction);
    // The receiver may still be reading the copy when the drop returns; a drag that nobody took
    // leaves nothing to keep.
    if (action == Qt::CopyAction)
        keepDroppedCopy(std::move(snapshot));
    else
        releaseLater(std::move(snapshot));
    if (self && self->m_dragObserver)
        self->m_dragObserver(action);
    // The drag is over: a panel closed while it ran may go once the receiver can no longer ask
    // the drag for its data (a refused drag at once).
    if (self) {
        if (action == Qt::CopyAction)
            QTimer::singleShot(kDroppedCopyLifetimeMs, drag, &QObject::deleteLater);
        else
            drag->deleteLater();
    }
}

} // namespace brevold
