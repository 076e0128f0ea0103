#pragma once

#include "app/notch/NotchDragTracker.h"
#include "app/notch/NotchFileDropModel.h"
#include "app/shelf/ShelfTheme.h"

#include <QElapsedTimer>
#include <QList>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

namespace brevold {

// The content of the drop panel: a capsule under the notch that names the drop target (AirDrop,
// or the tray with Alt held) and the number of dragged files, and takes dropped local files.
// Decisions live in NotchFileDropModel; this widget draws, converts coordinates (y down here,
// y up in the model) and speaks Qt's drag and drop. Main thread only.
class NotchFileDropView : public QWidget {
    Q_OBJECT
public:
    // Takes the looked-at files of an admitted drop on the main thread: the URLs, or nothing when
    // the drop is refused after all (a folder among them); tells `answered` once whether the files
    // were taken, which is what the drag source hears.
    using DropCompletion =
        std::function<void(const std::optional<QList<QUrl>>&, std::function<void(bool taken)> answered)>;
    // Asked at the drop, before any file is looked at: the completion that will take the files, or
    // none when the controller refuses the drop.
    using DropHandler = std::function<DropCompletion(QWidget* window, bool store)>;
    using CommitCheck = std::function<bool(QPointF screenPoint)>;

    NotchFileDropView(DropHandler onDrop, std::function<void()> onDragFinished, CommitCheck canCommitAt,
                      QWidget* parent = nullptr);

    void setTopGuideWidth(double width);
    void setShowsStore(bool showsStore);
    void summarize(const NotchDragBoard& board);
    // Screen rectangles (global points, y up) the drop area must leave free. `primaryHeight` is
    // the primary screen's height, for the conversion.
    void updateOcclusions(const std::vector<QRectF>& screenRects, double primaryHeight);
    void setHitAreasActive(bool active);
    void setGuideVisible(bool visible, bool animated);
    bool guideVisible() const { return m_model.guideVisible(); }
    // A drag entered the view and has neither left nor dropped.
    bool isDragOver() const { return m_dragOver; }
    void clearHighlight();
    void applyTheme(std::optional<bool> prefersDark, bool rivozeBlack);
    void applyAppearance();
    void setDisplayOptionsSource(std::function<ShelfDisplayOptions()> source) { m_displayOptions = std::move(source); }
    // Tells whether Alt is held right now (the drag updates follow it while the button is down).
    void setModifierSource(std::function<bool()> optionHeld, std::function<bool()> leftButtonDown) {
        m_optionHeld = std::move(optionHeld);
        m_leftButtonDown = std::move(leftButtonDown);
    }

    // Where the dropped files are looked at (the shared thread pool unless set).
    void setDroppedFileInspector(DroppedFileInspector fileInspector) { m_fileInspector = std::move(fileInspector); }
    // How long a drop waits for the controller's answer before the drag source is told the files
    // were taken (they still may be: a stalled mount can hold the look at them for long). The
    // application's events are handled meanwhile.
    static constexpr std::chrono::milliseconds kDropAnswerWait{3000};
    void setDropAnswerWait(std::chrono::milliseconds wait) { m_dropAnswerWait = wait; }

    const NotchFileDropModel& model() const { return m_model; }
    bool hitAreasActive() const { return m_hitAreasActive; }
    NotchGuideState guideState() const;
    // A point in widget coordinates (y down) that takes a drag.
    bool isInsideHitArea(QPoint widgetPoint) const;
    // The points that take a drag (the capsule and the notch band, minus occlusions), in widget
    // coordinates: the panel's input region, so drags elsewhere reach the windows below.
    QPainterPath hitAreaPath() const;
    // The part of the hit area over the notch, above the capsule (widget coordinates).
    QPainterPath notchBandPath() const;
    // The guide's capsule as it is painted now (widget coordinates; empty while the guide is
    // hidden). `observer` runs whenever a paint finds it changed.
    QPainterPath guidePath() const;
    void setGuidePathObserver(std::function<void()> observer) { m_guidePathObserver = std::move(observer); }

    // The card's title and caption fonts (the subtitle and the file count use the caption's).
    static QFont titleFont();
    static QFont captionFont();
    // The width the title and the subtitle have on a surface `surfaceWidth` wide: from the symbol
    // column to the file stack, whose label reads `countText` (empty: no files, no stack).
    static double cardTextWidth(double surfaceWidth, const QString& countText);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    std::function<void()> m_guidePathObserver;
    QPainterPath m_paintedGuidePath;
    QPointF toModel(QPointF widgetPoint) const { return {widgetPoint.x(), height() - widgetPoint.y()}; }
    bool accepts(const QDropEvent* event) const;
    void updateDrag(QDragMoveEvent* event);
    void refreshTexts() { update(); }
    double mediaTime() const { return m_media.nsecsElapsed() / 1e9; }
    ShelfDisplayOptions displayOptions() const { return m_displayOptions ? m_displayOptions() : ShelfDisplayOptions{}; }
    void log(const char* label, QPointF screenPoint) const;

    void classifyDrop(const QList<QUrl>& urls, DropCompletion done, std::function<void(bool)> answered) const;
    // Hands the files to `done` and waits for its answer (or the wait's end): whether the files were
    // taken.
    bool awaitDropAnswer(const QList<QUrl>& urls, DropCompletion done);

    NotchFileDropModel m_model;
    DroppedFileInspector m_fileInspector = DroppedFileInspector::system();
    std::chrono::milliseconds m_dropAnswerWait = kDropAnswerWait;
    NotchGuideAnimation m_guide;
    DropHandler m_onDrop;
    std::function<void()> m_onDragFinished;
    CommitCheck m_canCommitAt;
    std::function<ShelfDisplayOptions()> m_displayOptions;
    std::function<bool()> m_optionHeld;
    std::function<bool()> m_leftButtonDown;
    std::optional<bool> m_prefersDark = true;
    bool m_rivozeBlack = false;
    bool m_hitAreasActive = false;
    bool m_dragEntered = false;
    bool m_dragOver = false; // entered, not left, not dropped
    bool m_inTopBand = false;
    QElapsedTimer m_media;
    QTimer m_frameTimer;
};

} // namespace brevold
