#pragma once

// The drag handle of a tray row: past 4 points it stages an export copy on a worker and, when the
// copy is ready and the button still down, drags it out as a file (copy only).

#include "core/sessions/FileVault.h"

#include <QPointF>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace brevold {

class ShelfFileDragGrip : public QWidget {
    Q_OBJECT
public:
    using Source = std::function<std::pair<FileVault, SessionFile>()>;
    // How long a dragged copy stays after the drop, for the receiver to finish reading it.
    static constexpr int kDroppedCopyLifetimeMs = 10 * 60 * 1000;
    // Keeps the copy of a drop that has ended for the receiver to finish reading it, for
    // kDroppedCopyLifetimeMs at most and only in case: a new copy that finds the staging area full
    // takes its room, the oldest such copy first.
    static void keepDroppedCopy(std::shared_ptr<ShelfFileSnapshot> snapshot);
    // Drags shorter than this (in points) start nothing.
    static constexpr double kDragThreshold = 4.0;

    ShelfFileDragGrip(Source source, std::function<void(std::exception_ptr)> onError, QWidget* parent = nullptr);

    // The mime type that marks the app's own drags, which its drop targets ignore.
    static QString ownDragMimeType();

    // Told when a drag begins (no action yet) and when it ends, with what the drop did.
    using DragObserver = std::function<void(std::optional<Qt::DropAction>)>;
    void setDragObserver(DragObserver observer) { m_dragObserver = std::move(observer); }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void beginFileDrag();
    void runDrag(std::shared_ptr<ShelfFileSnapshot> snapshot);

    Source m_source;
    std::function<void(std::exception_ptr)> m_onError;
    DragObserver m_dragObserver;
    std::optional<QPointF> m_pressPoint;
    bool m_staging = false;
};

} // namespace brevold
