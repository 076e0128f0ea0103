#include "app/notch/NotchFileDropView.h"

#include "app/core/MainThread.h"
#include "app/shelf/ShelfAppearance.h"
#include "app/shelf/ShelfLabel.h"
#include "app/shelf/ShelfSurface.h"
#include "app/shelf/ShelfSymbols.h"
#include "platform/bundle/Bundle.h"

#include <QDragEnterEvent>
#include <QEventLoop>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QCoreApplication>

#include <algorithm>
#include <memory>
#include <cassert>

namespace brevold {

namespace {

const QLoggingCategory& notchBayLog() {
    static const QByteArray name = [] {
        const auto bundle = Bundle::main();
        const std::string identifier = bundle ? bundle->bundleIdentifier() : std::string("app.brevold.Brevold");
        return QByteArray::fromStdString(identifier + ".NotchBay");
    }();
    // Debug lines are for tracing only: the app turns them on with BREVOLD_TRACE.
    static const QLoggingCategory category(name.constData(), QtInfoMsg);
    return category;
}

// The card's margin at both ends of the surface, and the gap between its text and the file stack.
constexpr double kCardInset = 28;
constexpr double kTextToFiles = 16;

// The file stack is as wide as its count label, and never narrower than 48.
double filesStackWidth(const QString& countText) {
    return std::max(48.0, QFontMetricsF(NotchFileDropView::captionFont()).horizontalAdvance(countText));
}

} // namespace

// The card speaks in the shelf's own typeface, as every other shelf text does: the default
// family of a bare X desktop (DejaVu Sans) is too wide for the card's titles.
QFont NotchFileDropView::titleFont() {
    return shelfFont(13, QFont::DemiBold);
}

QFont NotchFileDropView::captionFont() {
    return shelfFont(10, QFont::Normal);
}

double NotchFileDropView::cardTextWidth(double surfaceWidth, const QString& countText) {
    const double files = countText.isEmpty() ? 0 : filesStackWidth(countText) + kTextToFiles;
    return std::max(surfaceWidth - kCardInset - files - kCardInset, 0.0);
}

NotchFileDropView::NotchFileDropView(DropHandler onDrop, std::function<void()> onDragFinished,
                                     CommitCheck canCommitAt, QWidget* parent)
    : QWidget(parent), m_onDrop(std::move(onDrop)), m_onDragFinished(std::move(onDragFinished)),
      m_canCommitAt(std::move(canCommitAt)) {
    setAcceptDrops(true);
    setAttribute(Qt::WA_TranslucentBackground);
    setAutoFillBackground(false);
    m_media.start();
    m_frameTimer.setTimerType(Qt::PreciseTimer);
    m_frameTimer.setInterval(16);
    connect(&m_frameTimer, &QTimer::timeout, this, [this] {
        if (!m_guide.isRunning(mediaTime()))
            m_frameTimer.stop();
        update();
    });
    applyAppearance();
}

void NotchFileDropView::setTopGuideWidth(double width) {
    if (m_model.setTopGuideWidth(width))
        update();
}

void NotchFileDropView::setShowsStore(bool showsStore) {
    if (m_model.setShowsStore(showsStore))
        refreshTexts();
}

void NotchFileDropView::summarize(const NotchDragBoard& board) {
    if (m_model.summarize(board.name(), board.changeCount(), board.fileItemCount()))
        update();
}

void NotchFileDropView::updateOcclusions(const std::vector<QRectF>& screenRects, double primaryHeight) {
    if (!window())
        return;
    std::vector<QRectF> viewRects;
    const QPoint origin = mapToGlobal(QPoint(0, 0));
    for (const QRectF& r : screenRects) {
        // Screen points (y up) to widget coordinates (y down) to the model's (y up).
        const double qtTop = primaryHeight - (r.y() + r.height());
        const QRectF widgetRect(r.x() - origin.x(), qtTop - origin.y(), r.width(), r.height());
        viewRects.emplace_back(widgetRect.x(), height() - (widgetRect.y() + widgetRect.height()), widgetRect.width(),
                               widgetRect.height());
    }
    bool hideGuide = false;
    if (!m_model.updateOcclusions(viewRects, &hideGuide))
        return;
    if (hideGuide)
        m_guide.start(false, false, displayOptions().reduceMotion, mediaTime());
    update();
}

void NotchFileDropView::setHitAreasActive(bool active) {
    if (active == m_hitAreasActive)
        return;
    m_hitAreasActive = active;
    if (!active) {
        m_model.forgetSummary();
        m_model.setFileCount(0);
        if (m_model.requestGuide(false, false))
            m_guide.start(false, false, displayOptions().reduceMotion, mediaTime());
    }
    update();
}

void NotchFileDropView::setGuideVisible(bool visible, bool animated) {
    if (!m_model.requestGuide(visible, animated))
        return;
    m_guide.start(m_model.guideVisible(), animated, displayOptions().reduceMotion, mediaTime());
    if (animated && m_guide.isRunning(mediaTime()))
        m_frameTimer.start();
    update();
}

void NotchFileDropView::clearHighlight() {
    if (m_model.setHighlighted(false))
        refreshTexts();
}

void NotchFileDropView::applyTheme(std::optional<bool> prefersDark, bool rivozeBlack) {
    m_prefersDark = prefersDark;
    m_rivozeBlack = rivozeBlack;
    applyAppearance();
}

void NotchFileDropView::applyAppearance() {
    const bool contrast = displayOptions().increaseContrast;
    if (!m_prefersDark)
        setShelfAppearance(this, std::nullopt);
    else if (*m_prefersDark)
        setShelfAppearance(this, contrast ? ShelfAppearance::highContrastDarkAqua : ShelfAppearance::darkAqua);
    else
        setShelfAppearance(this, contrast ? ShelfAppearance::highContrastAqua : ShelfAppearance::aqua);
    if (displayOptions().reduceMotion)
        m_guide.start(m_model.guideVisible(), false, true, mediaTime());
    update();
}

NotchGuideState NotchFileDropView::guideState() const {
    return m_guide.stateAt(mediaTime());
}

bool NotchFileDropView::isInsideHitArea(QPoint widgetPoint) const {
    if (isHidden())
        return false;
    return m_model.isInsideHitArea(toModel(QPointF(widgetPoint) + QPointF(0.5, 0.5)));
}

QPainterPath NotchFileDropView::notchBandPath() const {
    QPainterPath band;
    band.addRect(m_model.cameraHitRect());
    for (const QRectF& r : m_model.occlusions()) {
        QPainterPath cut;
        cut.addRect(r);
        band = band.subtracted(cut);
    }
    return QTransform(1, 0, 0, -1, 0, height()).map(band);
}

QPainterPath NotchFileDropView::hitAreaPath() const {
    QPainterPath area = m_model.capsuleHitPath();
    QPainterPath band;
    band.addRect(m_model.cameraHitRect());
    area = area.united(band);
    for (const QRectF& r : m_model.occlusions()) {
        QPainterPath cut;
        cut.addRect(r);
        area = area.subtracted(cut);
    }
    return QTransform(1, 0, 0, -1, 0, height()).map(area);
}

namespace {

// The guide's surface in widget coordinates (y down), from the model's (y up).
QRectF widgetSurface(const QRectF& model, double height) {
    return QRectF(model.x(), height - model.y() - model.height(), model.width(), model.height());
}

// The guide shrinking to a sliver towards the top centre of its surface.
QTransform guideTransform(const QRectF& surface, double sliver) {
    const QPointF anchor(surface.center().x(), surface.top());
    QTransform t;
    t.translate(anchor.x(), anchor.y());
    t.scale(1 - 0.72 * sliver, 1 - 0.988 * sliver);
    t.translate(-anchor.x(), -anchor.y());
    return t;
}

QPainterPath capsulePath(const QRectF& surface) {
    QPainterPath capsule;
    capsule.addRoundedRect(surface, surface.height() / 2, surface.height() / 2);
    return capsule;
}

} // namespace

QPainterPath NotchFileDropView::guidePath() const {
    const NotchGuideState guide = guideState();
    if (guide.opacity <= 0)
        return {};
    const QRectF surface = widgetSurface(m_model.surfaceFrame(), height());
    return guideTransform(surface, guide.sliver).map(capsulePath(surface));
}

void NotchFileDropView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_model.layout(QSizeF(width(), height()));
}

void NotchFileDropView::paintEvent(QPaintEvent*) {
    assertMainThread();
    if (m_guidePathObserver) {
        // The window's shape follows the capsule through its animation.
        QPainterPath guide = guidePath();
        if (guide != m_paintedGuidePath) {
            m_paintedGuidePath = std::move(guide);
            m_guidePathObserver();
        }
    }
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double h = height();
    const auto flip = [h](const QPainterPath& path) {
        QTransform t(1, 0, 0, -1, 0, h);
        return t.map(path);
    };
    if (m_hitAreasActive) {
        p.fillPath(flip(m_model.hitBackingPath()), QColor(0, 0, 0, static_cast<int>(0.04 * 255)));
        p.fillPath(flip(m_model.cameraHitBackingPath()), QColor(0, 0, 0, static_cast<int>(0.025 * 255)));
    }

    const NotchGuideState guide = guideState();
    if (guide.opacity <= 0)
        return;
    const QRectF surface = widgetSurface(m_model.surfaceFrame(), h);
    p.save();
    p.setOpacity(guide.opacity);
    p.setTransform(guideTransform(surface, guide.sliver), true);

    const ShelfAppearance appearance = effectiveShelfAppearance(this);
    const ShelfColors& colors = shelfColors(appearance);
    const bool highContrast = displayOptions().increaseContrast || appearance == ShelfAppearance::highContrastAqua ||
                              appearance == ShelfAppearance::highContrastDarkAqua;
    const QPainterPath capsule = capsulePath(surface);
    p.fillPath(capsule, m_rivozeBlack ? QColor(Qt::black) : colors.windowBackground);
    if (highContrast) {
        p.setPen(QPen(colors.label, 2));
        p.drawPath(capsule);
    }

    // The card: target on the left, the dragged files on the right.
    const NotchFileDropModel::Texts texts = m_model.texts();
    const QString symbol = shelfHasSymbol(texts.symbol) ? texts.symbol : texts.fallbackSymbol;
    const double left = surface.left() + kCardInset;
    const QFont title = titleFont();
    const QFont caption = captionFont();
    const QFontMetricsF titleMetrics(title);
    const QFontMetricsF captionMetrics(caption);
    const double stackHeight = 26 + 3 + titleMetrics.height() + 3 + captionMetrics.height();
    double y = surface.center().y() - stackHeight / 2;
    paintShelfSymbol(p, symbol, QRectF(left, y, 26, 26), QColor(0x0A, 0x84, 0xFF), ShelfSymbolWeight::semibold);
    y += 26 + 3;
    const bool hasFiles = m_model.fileCount() > 0;
    const QString count = hasFiles ? shelfFileCountText(m_model.fileCount()) : QString();
    const double textWidth = cardTextWidth(surface.width(), count);
    p.setFont(title);
    p.setPen(colors.label);
    p.drawText(QRectF(left, y, textWidth, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
               titleMetrics.elidedText(texts.title, Qt::ElideRight, textWidth));
    y += titleMetrics.height() + 3;
    p.setFont(caption);
    p.setPen(colors.secondaryLabel);
    p.drawText(QRectF(left, y, textWidth, captionMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
               captionMetrics.elidedText(texts.subtitle, Qt::ElideRight, textWidth));

    if (hasFiles) {
        const double countWidth = filesStackWidth(count);
        const double right = surface.right() - kCardInset;
        const double filesHeight = 38 + 6 + captionMetrics.height();
        const double top = surface.center().y() - filesHeight / 2;
        const QString fileSymbol = shelfHasSymbol(m_model.fileSymbol()) ? m_model.fileSymbol() : QStringLiteral("doc");
        paintShelfSymbol(p, fileSymbol, QRectF(right - countWidth / 2 - 21, top, 42, 38), colors.label,
                         ShelfSymbolWeight::regular);
        p.drawText(QRectF(right - countWidth, top + 38 + 6, countWidth, captionMetrics.height()), Qt::AlignCenter, count);
    }
    p.restore();
}

bool NotchFileDropView::accepts(const QDropEvent* event) const {
    // A file dragged out of the app's own tray panel is never taken back in.
    if (event->source())
        return false;
    const QMimeData* data = event->mimeData();
    const bool offersFiles = data && data->hasUrls();
    const bool copy = event->possibleActions() & Qt::CopyAction;
    return m_model.acceptsDrag(toModel(event->position()), copy, offersFiles);
}

void NotchFileDropView::log(const char* label, QPointF screenPoint) const {
    qCDebug(notchBayLog, "%s: x=%f y=%f", label, screenPoint.x(), screenPoint.y());
}

void NotchFileDropView::dragEnterEvent(QDragEnterEvent* event) {
    assertMainThread();
    m_dragEntered = true;
    // A drag from inside the app is never taken, and a refused in-app drag ends with neither a
    // leave nor a drop: it must not keep the panel waiting for a late drop.
    m_dragOver = event->source() == nullptr;
    log("Entered", mapToGlobal(event->position()));
    updateDrag(event);
}

void NotchFileDropView::dragMoveEvent(QDragMoveEvent* event) {
    assertMainThread();
    updateDrag(event);
}

void NotchFileDropView::updateDrag(QDragMoveEvent* event) {
    if (!m_leftButtonDown || m_leftButtonDown()) {
        const bool option = m_optionHeld ? m_optionHeld() : (event->modifiers() & Qt::AltModifier);
        setShowsStore(option);
    }
    const bool inBand = m_model.inCameraBand(toModel(event->position()));
    if (inBand != m_inTopBand) {
        m_inTopBand = inBand;
        log("Updated across top-band boundary", mapToGlobal(event->position()));
    }
    const bool acceptable = accepts(event);
    if (acceptable) {
        const QMimeData* data = event->mimeData();
        int files = 0;
        for (const QUrl& url : data->urls())
            files += url.isLocalFile() || url.scheme().compare(QLatin1String("file"), Qt::CaseInsensitive) == 0;
        if (m_model.setFileCount(files))
            update();
        setGuideVisible(true, true);
    }
    if (m_model.setHighlighted(acceptable))
        refreshTexts();
    // The answer covers only the point: every move is asked about again.
    event->setDropAction(Qt::CopyAction);
    if (acceptable)
        event->accept(QRect(event->position().toPoint(), QSize(1, 1)));
    else
        event->ignore(QRect(event->position().toPoint(), QSize(1, 1)));
}

void NotchFileDropView::dragLeaveEvent(QDragLeaveEvent* event) {
    assertMainThread();
    log("Exited", QCursor::pos());
    m_dragOver = false;
    m_inTopBand = false;
    clearHighlight();
    event->accept();
}

void NotchFileDropView::dropEvent(QDropEvent* event) {
    assertMainThread();
    const QPointF global = mapToGlobal(event->position());
    log("Dropped", global);
    m_dragOver = false;
    bool taken = false;
    QWidget* win = window();
    if (accepts(event) && win) {
        // Screen points are y up from the bottom of the primary screen (the panel may be on another).
        const QScreen* primary = QGuiApplication::primaryScreen();
        const double primaryHeight = primary ? primary->geometry().y() + primary->geometry().height() : 0;
        const QPointF screenPoint(global.x(), primaryHeight - global.y());
        if (!m_canCommitAt || m_canCommitAt(screenPoint)) {
            // Only the URLs' form is judged here: telling a folder from a file takes a stat, which a
            // stalled mount can hang, so the files are looked at on a worker while the drop waits
            // for the controller's answer. The controller gets them even when its panel has hidden
            // by then, or when the wait is over.
            const std::optional<QList<QUrl>> urls =
                NotchFileDropModel::acceptedDropUrls(event->mimeData()->urls(), nullptr);
            if (urls && m_onDrop) {
                if (DropCompletion done = m_onDrop(win, m_model.showsStore())) {
                    QPointer<NotchFileDropView> alive(this);
                    taken = awaitDropAnswer(*urls, std::move(done));
                    if (!alive) {
                        // Gone while the answer was awaited (the application ended meanwhile).
                        event->setAccepted(taken);
                        return;
                    }
                }
            }
        }
    }
    if (taken) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
    if (m_dragEntered) {
        m_dragEntered = false;
        m_inTopBand = false;
        if (m_onDragFinished)
            m_onDragFinished();
    }
}

bool NotchFileDropView::awaitDropAnswer(const QList<QUrl>& urls, DropCompletion done) {
    // The drag source hears the answer once this drop event returns, so the event waits for it in
    // an event loop of its own: the files are looked at on a worker, and the tray decides on the
    // main thread.
    struct Wait {
        std::optional<bool> answer;
        QPointer<QEventLoop> loop;
    };
    auto wait = std::make_shared<Wait>();
    classifyDrop(urls, std::move(done), [wait](bool taken) {
        if (wait->answer)
            return;
        wait->answer = taken;
        if (wait->loop)
            wait->loop->quit();
    });
    if (!wait->answer) {
        QEventLoop loop;
        wait->loop = &loop;
        QTimer::singleShot(m_dropAnswerWait, &loop, &QEventLoop::quit);
        loop.exec();
    }
    // No answer in time: the files may still be taken, and a copy that is told it was taken harms
    // nothing at the source.
    return wait->answer.value_or(true);
}

void NotchFileDropView::classifyDrop(const QList<QUrl>& urls, DropCompletion done,
                                     std::function<void(bool)> answered) const {
    const auto check = m_fileInspector.check;
    if (!check || !m_fileInspector.run) {
        done(std::nullopt, std::move(answered));
        return;
    }
    // The answer is queued to the application object, not to this view: the panel and its view
    // may be gone by then; `done` itself knows whether its controller still exists.
    m_fileInspector.run([urls, check, done = std::move(done), answered = std::move(answered)] {
        std::optional<QList<QUrl>> accepted = check(urls);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [done, answered, accepted = std::move(accepted)] { done(accepted, answered); },
            Qt::QueuedConnection);
    });
}

} // namespace brevold
