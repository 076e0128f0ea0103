/*
 * Runs a grid of widget tiles in a scroll view, with a row of controls beneath it for adding and
 * rearranging. `apply` takes a new state, reuses or creates tiles and remove buttons by widget id,
 * and posts a layout that `layoutBoard` performs. Edits do not touch `m_state`: `remove` and
 * `moveOnto` build a new list for `onChange`, and the board follows once a state arrives through
 * `apply`. A one-shot timer renews time tiles each minute while the board is presented; scrolling,
 * layout and presentation all decide again which photo tiles are in sight.
 */
#include "app/dashboard/NotchShelfDashboard.h"

#include "app/core/NotchShelfPreferences.h"
#include "app/core/ReorderVisible.h"
#include "core/text/Localization.h"
#include "app/dashboard/ShelfWidgetTile.h"
#include "app/core/widgets/DashboardMetrics.h"
#include "app/dashboard/content/SystemTimeNotifier.h"
#include "app/dashboard/content/WidgetContentBuilder.h"
#include "app/dashboard/model/ShelfPhotoThumbnailLoader.h"
#include "app/shelf/ControlFocusKeeper.h"
#include "app/shelf/DestructiveActionGuard.h"
#include "app/shelf/ShelfAppearance.h"
#include "app/shelf/ShelfControl.h"
#include "app/shelf/ShelfLabel.h"
#include "app/shelf/ShelfPageScroller.h"
#include "app/shelf/ShelfSurface.h"
#include "platform/clock/Clock.h"

#include <QAccessible>
#include <QApplication>
#include <QMenu>
#include <QScrollBar>
#include <QTimeZone>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace brevold {

namespace {

constexpr double kOverlayScrollerWidth = 7;
// Besides the width of the band this is the largest scroll step of one drag update, reached at the
// top edge itself.
constexpr double kAutoscrollBand = 22;

const WallClock& wallClock() {
    // A static, so the pointer a dashboard takes from here stays valid for the dashboard's whole
    // life.
    static const WallClock clock;
    return clock;
}

// Rounds the edges, not the size, so that neighbouring rectangles still meet. With left 10.4 and
// width 20.4 the edges become 10 and 31, a width of 21, and a neighbour starting at 30.8 also
// begins at 31. Negative sizes become zero.
QRect roundedRect(const QRectF& rect) {
    const int left = static_cast<int>(std::lround(rect.left()));
    const int top = static_cast<int>(std::lround(rect.top()));
    const int right = static_cast<int>(std::lround(rect.left() + rect.width()));
    const int bottom = static_cast<int>(std::lround(rect.top() + rect.height()));
    return QRect(left, top, std::max(right - left, 0), std::max(bottom - top, 0));
}

} // namespace

// MARK: scroll view

ShelfDashboardScrollView::ShelfDashboardScrollView(QWidget* parent) : QScrollArea(parent) {
    // The tiles take the keyboard; the view that scrolls them is no stop of its own.
    makeBareShelfScroller(this);
    // The overlay scroller mirrors the real (hidden) one and sits over the trailing inset.
    m_overlay = new QScrollBar(Qt::Vertical, this);
    m_overlay->hide();
    QScrollBar* real = verticalScrollBar();
    // Range and value flow from the real bar to the overlay, and the value also flows back when
    // the overlay is dragged. This does not loop, because a scroll bar reports a value only when
    // it changes.
    connect(real, &QScrollBar::rangeChanged, m_overlay, &QScrollBar::setRange);
    connect(real, &QScrollBar::valueChanged, m_overlay, &QScrollBar::setValue);
    connect(m_overlay, &QScrollBar::valueChanged, real, &QScrollBar::setValue);
    m_hideScroller = new QTimer(this);
    m_hideScroller->setSingleShot(true);
    m_hideScroller->setInterval(900);
    connect(m_hideScroller, &QTimer::timeout, this, [this] {
        // While the pointer rests on the overlay or drags it, it stays. The timer is one-shot, so
        // the Leave event in `eventFilter` starts the next countdown.
        if (!m_overlay->underMouse() && !m_overlay->isSliderDown())
            m_overlay->hide();
    });
    // Any change of position shows the overlay, including one made by code such as the drag
    // autoscroll.
    connect(real, &QScrollBar::valueChanged, this, [this] { flashScroller(); });
    m_overlay->installEventFilter(this);
}

void ShelfDashboardScrollView::setHasVerticalScroller(bool has) {
    // `layoutBoard` calls this on every pass; without the check each layout would flash the
    // scroller.
    if (has == m_hasScroller)
        return;
    m_hasScroller = has;
    if (has) {
        flashScroller();
    } else {
        // Stops the countdown as well, so no timeout is left pending for a scroller that is off.
        m_hideScroller->stop();
        m_overlay->hide();
    }
}

void ShelfDashboardScrollView::flashScroller() {
    if (!m_hasScroller)
        return;
    m_overlay->show();
    m_overlay->raise();
    // Starting a running timer begins its 900 ms anew, so continuous scrolling keeps the overlay
    // in view.
    m_hideScroller->start();
}

bool ShelfDashboardScrollView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_overlay && event->type() == QEvent::Leave)
        m_hideScroller->start();
    // The Leave event is only observed; it goes on to normal handling.
    return QScrollArea::eventFilter(watched, event);
}

void ShelfDashboardScrollView::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    // One pixel stays free at the trailing edge: in a view 300 wide the overlay starts at 292 and
    // covers seven pixels.
    m_overlay->setGeometry(width() - static_cast<int>(kOverlayScrollerWidth) - 1, 0,
                           static_cast<int>(kOverlayScrollerWidth), height());
    // `rangeChanged` does not carry the page step, which sets the length of the slider, so it is
    // copied by hand.
    m_overlay->setPageStep(verticalScrollBar()->pageStep());
}

void ShelfDashboardScrollView::wheelEvent(QWheelEvent* event) {
    assertShelfMainThread();
    QPoint delta = event->pixelDelta();
    // Devices without pixel deltas report only angle steps. The two units differ, but the delta is
    // used here just to compare the axes.
    if (delta.isNull())
        delta = event->angleDelta();
    // Mostly vertical or evenly diagonal movement scrolls the grid: (3, -10) is taken, (10, -3) is
    // not. When everything fits there is no scroller and all wheel events are passed on.
    if (m_hasScroller && std::abs(delta.y()) >= std::abs(delta.x())) {
        QScrollArea::wheelEvent(event);
        return;
    }
    // Not ours: the shelf view gets it unchanged.
    event->ignore();
}

// MARK: construction

NotchShelfDashboard::NotchShelfDashboard(ShelfPhotoThumbnailLoader* photoLoader, SystemTimeNotifier* timeNotifier,
                                         const Clock* clock, QWidget* parent)
    : ShelfDashboardPage(parent), m_photoLoader(photoLoader ? photoLoader : &defaultPhotoLoader()),
      m_timeNotifier(timeNotifier ? timeNotifier : &SystemTimeNotifier::shared()),
      m_clock(clock ? clock : &wallClock()), m_paletteAccent(shelfSystemAccentColor()) {
    // A null loader, notifier or clock is replaced by a shared one. Those passed in are kept as
    // plain pointers and not deleted here, so they must outlive the dashboard.
    assertShelfMainThread();
    m_scroll = new ShelfDashboardScrollView(this);
    // Has no parent yet; `setWidget` below hands it to the scroll view, which then owns it.
    m_gridView = new QWidget();
    m_edit = new ShelfControl(localized(QStringLiteral("위젯 편집")), std::nullopt, std::nullopt,
                              ShelfControl::Style::link, QStringLiteral("slider.horizontal.3"), this);
    m_add = new ShelfControl(localized(QStringLiteral("위젯 추가")), QStringLiteral("plus"), std::nullopt,
                             ShelfControl::Style::plain, std::nullopt, this);
    // A child of the grid, unlike the drag hint, so it scrolls with the tiles and takes part in
    // their stacking order.
    m_empty = new ShelfTextLabel(localized(QStringLiteral("표시할 위젯이 없습니다.")), m_gridView);
    m_dragHint = new ShelfTextLabel(localized(QStringLiteral("드래그 · 방향키")), this);

    setAccessibleName(localized(QStringLiteral("대시보드 위젯")));

    styleShelfLabel(m_empty, ShelfColorRole::secondaryLabel, 13, QFont::Normal);
    m_empty->setAlignment(Qt::AlignHCenter);
    styleShelfLabel(m_dragHint, ShelfColorRole::secondaryLabel, 11, QFont::Normal);
    m_dragHint->setToolTip(localized(QStringLiteral("타일을 끌거나 방향키로 이동합니다.")));

    // The handlers are stored in the buttons and hold only this weak pointer, which turns null if
    // the dashboard is gone.
    QPointer<NotchShelfDashboard> weak(this);
    m_add->setHandler([weak] {
        if (!weak)
            return;
        if (weak->window())
            weak->m_add->setFocus(Qt::OtherFocusReason);
        if (weak->onAdd) {
            // The callback is copied before the call, here and at the other callbacks below. It
            // may replace itself or delete the dashboard while it runs, and a function object must
            // not be destroyed during its own call.
            auto add = weak->onAdd;
            add();
        }
    });
    m_edit->setHandler([weak] {
        if (weak)
            weak->setEditing(!weak->m_editing);
    });

    m_scroll->setWidget(m_gridView);
    // The scroll view paints the grid's background by default; the shelf's surface shows through.
    m_gridView->setAutoFillBackground(false);
    // Scrolling changes which photo tiles are in sight, and with them what should be loaded.
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { updatePhotoTiles(); });

    // Mirrors the stacking order of the grid's children. `apply` compares against it to tell
    // whether anything has to be restacked.
    m_gridSubviews = {m_empty};
    // Stacking order of the page: scroll view, drag hint, add, edit.
    m_dragHint->raise();
    m_add->raise();
    m_edit->raise();

    m_timeTick = new QTimer(this);
    // One-shot, because each interval is worked out afresh by `scheduleTimeTick`; a repeating
    // timer would drift away from the minute boundary.
    m_timeTick->setSingleShot(true);
    m_timeTick->setTimerType(Qt::PreciseTimer);
    connect(m_timeTick, &QTimer::timeout, this, [this] { fireTimeTick(); });

    // The notice may come from any context; the work always runs later on this thread.
    connect(m_timeNotifier, &SystemTimeNotifier::changed, this, [this] { systemTimeChanged(); },
            Qt::QueuedConnection);

    refreshControls();
}

NotchShelfDashboard::~NotchShelfDashboard() = default;

ShelfDashboardPage* NotchShelfDashboard::make(QWidget* parent) {
    return new NotchShelfDashboard(nullptr, nullptr, nullptr, parent);
}

ShelfPhotoThumbnailLoader& NotchShelfDashboard::defaultPhotoLoader() { return ShelfPhotoThumbnailLoader::shared(); }

// MARK: state

bool NotchShelfDashboard::isCompact() const { return m_state.density == NotchShelfDensity::compact; }

int NotchShelfDashboard::columns() const { return m_state.homeColumns.rawValue(); }

// Static and based on the given state alone, so a height can be had before that state is applied.
double NotchShelfDashboard::contentHeight(const NotchShelfState& state) {
    return dashboardmetrics::contentHeight(static_cast<int>(state.visibleWidgets().size()),
                                           state.homeColumns.rawValue(),
                                           state.density == NotchShelfDensity::compact);
}

double NotchShelfDashboard::preferredHeight(const NotchShelfState& state) {
    return dashboardmetrics::preferredHeight(static_cast<int>(state.visibleWidgets().size()),
                                             state.homeColumns.rawValue(),
                                             state.density == NotchShelfDensity::compact);
}

std::optional<int> NotchShelfDashboard::visibleIndex(const NotchShelfWidget& widget) const {
    // Positions count visible widgets only and are not indexes into `m_state.widgets`. The editing
    // methods also use an empty result as the sign that a widget is not on the board.
    const qsizetype index = m_visible.indexOf(widget);
    if (index < 0)
        return std::nullopt;
    return static_cast<int>(index);
}

// Brings tiles, remove buttons, stacking, timer and photos in line with a new state. Existing
// tiles are kept by id, so a widget that only moves or changes keeps its tile; geometry follows in
// a posted layout.
void NotchShelfDashboard::apply(const NotchShelfState& state) {
    assertShelfMainThread();
    m_state = state;
    m_visible = m_state.visibleWidgets();
    QSet<QString> visibleIDs;
    for (const NotchShelfWidget& widget : m_visible)
        visibleIDs.insert(widget.id());

    // Visible widgets first, in board order, then every remaining case. The latter get hidden
    // tiles, so showing one of them later needs no new tile.
    QList<NotchShelfWidget> kept = m_visible;
    for (const NotchShelfWidget& widget : NotchShelfWidget::allCases())
        if (!visibleIDs.contains(widget.id()))
            kept.push_back(widget);
    QSet<QString> keptIDs;
    for (const NotchShelfWidget& widget : kept)
        keptIDs.insert(widget.id());

    // Tiles whose id is in neither group. They are collected now and destroyed only after the
    // remaining views are restacked.
    QList<QWidget*> dropped;
    for (auto it = m_tiles.begin(); it != m_tiles.end();) {
        if (keptIDs.contains(it.key())) {
            ++it;
            continue;
        }
        // Tile and remove button leave their maps together, so the two maps keep the same keys.
        // `erase` returns the next iterator, which is why only the kept branch advances.
        dropped << it.value() << m_removeButtons.take(it.key());
        it = m_tiles.erase(it);
    }

    // Read once, so all time tiles filled in this pass show the same minute.
    const QDateTime moment = currentMoment();
    for (const NotchShelfWidget& widget : kept) {
        if (!m_tiles.contains(widget.id()))
            makeTile(widget);
        ShelfWidgetTile* tile = m_tiles.value(widget.id());
        // The id is the same but the full value differs, so the tile is reused for the new
        // setting. The photo is cleared while the tile still has its old widget, and old content
        // is reset before the update below.
        if (tile->widget().rawValue() != widget.rawValue()) {
            tile->clearPhoto();
            tile->setWidget(widget);
            tile->resetContent();
            tile->setAccessibilityLabel(widget.accessibilityLabel());
            // The button's handler asks the tile for its widget when pressed and needs no renewal;
            // only its spoken label and tooltip do.
            if (ShelfControl* remove = m_removeButtons.value(widget.id())) {
                const QString label = localizedFormat(QStringLiteral("%@ 위젯 제거"), {widget.title()});
                remove->setAccessibilityLabel(label);
                remove->setToolTip(plainToolTip(label));
            }
        }
        tile->setHidden(!visibleIDs.contains(widget.id()));
        // The column count is how many places one row spans, so it has to follow every change of
        // columns.
        tile->setRowStride(columns());
        // Content delivered with the state wins, then the current time for time widgets, then a
        // placeholder, so no tile keeps content from an earlier state.
        const auto content = m_state.widgetContent.constFind(widget);
        if (content != m_state.widgetContent.constEnd())
            tile->update(*content);
        else if (widget.needsMinuteTick())
            tile->update(ShelfWidgetTile::timeContent(widget, moment));
        else
            tile->update(placeholderContent(widget));
    }

    QList<QWidget*> subviews;
    // Each tile is followed directly by its remove button, so the button ends up above the tile it
    // overlaps.
    for (ShelfControl* control : controls(kept))
        subviews.push_back(control);
    subviews.push_back(m_empty);
    // Raising the views one after another gives them the order of the list. Skipped when the list
    // is unchanged, which is the case for updates that only bring new content.
    if (subviews != m_gridSubviews) {
        for (QWidget* view : subviews) {
            if (view->parentWidget() != m_gridView)
                view->setParent(m_gridView);
            view->raise();
        }
        m_gridSubviews = subviews;
    }
    // Deletion is deferred because this can run inside a handler of the very control being
    // dropped: its press leads through `remove` and `onChange` back to `apply`. Hiding and
    // detaching take it off the board at once.
    for (QWidget* view : dropped) {
        view->hide();
        view->setParent(nullptr);
        view->deleteLater();
    }

    m_empty->setHidden(!m_visible.isEmpty());
    refreshControls();
    scheduleTimeTick();
    updatePhotoTiles();
    // The photo check just above still used the old tile positions; the layout requested here
    // repeats it with the new ones.
    setNeedsLayout();
}

NotchShelfWidgetContent NotchShelfDashboard::placeholderContent(const NotchShelfWidget& widget) const {
    NotchShelfWidgetContent content;
    // There is no default branch, so a compiler that checks enum switches can point out a newly
    // added kind. A value outside the cases gets empty content.
    switch (widget.kind()) {
    case NotchShelfWidget::worldClock:
    case NotchShelfWidget::date:
    case NotchShelfWidget::clock:
        return ShelfWidgetTile::timeContent(widget, currentMoment());
    case NotchShelfWidget::photo:
        content.title = localized(QStringLiteral("사진을 확인하는 중…"));
        content.caption = localized(QStringLiteral("사진"));
        return content;
    case NotchShelfWidget::agenda:
        return WidgetContentBuilder::calendar(NotchShelfWidgetContent::CalendarSummary::checking, currentMoment());
    case NotchShelfWidget::tray:
        // A negative count is shown as zero files.
        content.title = shelfFileCountText(std::max<qint64>(m_state.trayCount, 0));
        return content;
    case NotchShelfWidget::quickNote:
        content.title = localized(QStringLiteral("메모가 비어 있습니다."));
        return content;
    case NotchShelfWidget::reminders:
        content.title = localized(QStringLiteral("미리 알림 열기"));
        return content;
    case NotchShelfWidget::aiUsage:
        content.title = localized(QStringLiteral("남은 한도 보기"));
        return content;
    case NotchShelfWidget::packingList:
        content.title = localized(QStringLiteral("체크리스트 열기"));
        return content;
    case NotchShelfWidget::weather:
        content.title = localized(QStringLiteral("날씨 위치 선택"));
        return content;
    }
    return content;
}

// Creates the tile and its remove button and enters both under the widget's id. They start hidden;
// `apply` and `refreshControls` decide when they show.
void NotchShelfDashboard::makeTile(const NotchShelfWidget& widget) {
    auto* tile = new ShelfWidgetTile(widget, m_gridView);
    tile->hide();
    QPointer<NotchShelfDashboard> board(this);
    QPointer<ShelfWidgetTile> weakTile(tile);
    tile->onReorder = [board, weakTile](QPointF point, bool finished) {
        // The widget is read from the tile at the time of the call, not captured, because `apply`
        // can give the tile another widget with the same id.
        if (board && weakTile)
            board->reorder(weakTile->widget(), point, finished);
    };
    tile->onDragTracking = [board](bool dragging) {
        if (board)
            board->dragTrackingChanged(dragging);
    };
    tile->setHandler([board, weakTile] {
        if (board && weakTile)
            board->openOrShowMenu(weakTile);
    });
    tile->setEditing(m_editing);
    // `setEditing` only reaches tiles that exist when it runs, so one made during editing gets its
    // move handler here.
    if (m_editing)
        tile->setMoveSelection([board, weakTile](int delta) {
            if (board && weakTile)
                board->move(weakTile->widget(), delta);
        });
    // Uses the palette remembered from the last `applyPalette`, so late tiles look like the
    // others.
    tile->applyTilePalette(m_paletteAccent, m_paletteIsDark);
    m_tiles.insert(widget.id(), tile);

    const QString label = localizedFormat(QStringLiteral("%@ 위젯 제거"), {widget.title()});
    // The parent is the grid, not the tile, so hiding or moving the tile does not affect the
    // button; both have to be done separately.
    auto* remove = new ShelfControl(QString(), QStringLiteral("minus.circle"), label, ShelfControl::Style::plain,
                                    std::nullopt, m_gridView);
    ControlFocusKeeper::markDestructive(remove);
    remove->hide();
    remove->setHandler([board, weakTile] {
        if (board && weakTile)
            board->remove(weakTile->widget());
    });
    remove->applyPalette(m_paletteAccent, m_paletteIsDark);
    m_removeButtons.insert(widget.id(), remove);
}

QList<ShelfControl*> NotchShelfDashboard::controls(const QList<NotchShelfWidget>& widgets) const {
    QList<ShelfControl*> result;
    for (const NotchShelfWidget& widget : widgets) {
        // `value` gives null for an unknown id, and such entries are left out.
        if (ShelfWidgetTile* tile = m_tiles.value(widget.id()))
            result.push_back(tile);
        if (ShelfControl* remove = m_removeButtons.value(widget.id()))
            result.push_back(remove);
    }
    return result;
}

QList<ShelfControl*> NotchShelfDashboard::focusableControls() const {
    // Visible widgets in board order, each tile before its remove button, then add and edit. The
    // list does not look at hidden state, so remove buttons are in it outside editing too.
    QList<ShelfControl*> result = controls(m_visible);
    result << m_add << m_edit;
    return result;
}

// MARK: layout

ShelfBoardGrid NotchShelfDashboard::gridGeometry(double trailingInset) const {
    return ShelfBoardGrid(QRectF(0, 0, std::max(m_gridView->width() - trailingInset, 0.0), m_gridView->height()),
                          columns(), dashboardmetrics::tileHeight(isCompact()), dashboardmetrics::kGap);
}

QRect NotchShelfDashboard::toGridRect(const QRectF& up) const {
    // The grid's geometry has y growing upwards; the grid view's widgets grow downwards.
    return roundedRect(QRectF(up.x(), m_gridView->height() - up.y() - up.height(), up.width(), up.height()));
}

void NotchShelfDashboard::setNeedsLayout() {
    // Several requests before the event arrives lead to one layout.
    if (m_layoutPending)
        return;
    m_layoutPending = true;
    QCoreApplication::postEvent(this, new QEvent(QEvent::LayoutRequest));
}

bool NotchShelfDashboard::event(QEvent* event) {
    // If a resize has done the layout in the meantime the flag is already clear, and the leftover
    // event goes to the base class.
    if (event->type() == QEvent::LayoutRequest && m_layoutPending) {
        layoutBoard();
        return true;
    }
    return ShelfDashboardPage::event(event);
}

void NotchShelfDashboard::resizeEvent(QResizeEvent* event) {
    ShelfDashboardPage::resizeEvent(event);
    layoutBoard();
}

void NotchShelfDashboard::setHeightLimit(std::optional<double> limit) {
    // Repeated limits cause no layout. An empty limit leaves only the built-in cap.
    if (limit == m_heightLimit)
        return;
    m_heightLimit = limit;
    layoutBoard();
}

void NotchShelfDashboard::layoutBoard() {
    assertShelfMainThread();
    // Cleared first, so a request made during the layout is posted again instead of being lost.
    m_layoutPending = false;
    const bool compact = isCompact();
    const double W = width();
    const double C = contentHeight(m_state);
    double cap = dashboardmetrics::gridCap(compact);
    // The limit covers the control row too, so that is taken off first. At least one tile row
    // stays visible however small the limit is, and the limit can only lower the cap, not raise
    // it.
    if (m_heightLimit)
        cap = std::min(cap, std::max(*m_heightLimit - dashboardmetrics::kControlRow, dashboardmetrics::tileHeight(compact)));
    // The grid takes no more height than its content needs; the control row below is placed from
    // this value.
    const double S = std::min(cap, C);

    QScrollBar* bar = m_scroll->verticalScrollBar();
    // Saved before any resizing, because a changed range can clamp the bar and lose the position.
    const int topOffset = std::max(bar->value(), 0);

    m_scroll->setGeometry(0, 0, static_cast<int>(W), static_cast<int>(std::lround(S)));
    const bool scroller = C > cap;
    m_scroll->setHasVerticalScroller(scroller);
    // The scroll view has no frame and no scroller of its own, so its content is as wide as it is.
    // The range is set here too: a hidden scroll view lays out its viewport only once shown.
    const int gridHeight = static_cast<int>(std::lround(C));
    const int visibleHeight = static_cast<int>(std::lround(S));
    m_gridView->resize(static_cast<int>(W), gridHeight);
    bar->setRange(0, std::max(gridHeight - visibleHeight, 0));
    bar->setPageStep(visibleHeight);
    // Restored as far as the new range allows: with a grid of 500 and 300 visible the range ends
    // at 200, so an earlier offset of 250 becomes 200.
    bar->setValue(std::min(topOffset, bar->maximum()));

    // Tiles give up the scroller's strip only when the content overflows.
    const ShelfBoardGrid grid = gridGeometry(scroller ? dashboardmetrics::kScrollerInset : 0);
    // Only visible widgets get a cell; hidden tiles keep whatever geometry they had.
    for (int i = 0; i < m_visible.size(); ++i) {
        const QString id = m_visible.at(i).id();
        ShelfWidgetTile* tile = m_tiles.value(id);
        if (!tile)
            continue;
        const QRect frame = toGridRect(grid.frame(i));
        tile->setBoardGeometry(frame);
        // `right()` is the last pixel inside the rectangle, so 1 is added to get the true edge. In
        // a tile from 0 to 100 the button covers 72 to 96, which leaves 4 pixels at the side and 3
        // at the top.
        if (ShelfControl* remove = m_removeButtons.value(id))
            remove->setGeometry(frame.right() + 1 - 28, frame.top() + 3, 24, 24);
    }

    setFrameFromTop(m_empty, 6, dashboardmetrics::emptyLabelTop(compact), W - 12, 19);
    // Two points taller each way than the row's 21, about the same middle: the focus ring drawn
    // inside the edge then clears the title's ascenders and descenders.
    setFrameFromTop(m_add, 0, S + 1, 109, 25);
    // With the add button shown, the hint starts 2 past its 109 width. The hint ends at W - 116,
    // one short of the edit button: for W = 400 it runs from 111 to 284 and the button starts at
    // 285.
    const double hintX = m_add->isHidden() ? 3 : 111;
    setFrameFromTop(m_dragHint, hintX, S + 6, W - 116 - hintX, 16);
    setFrameFromTop(m_edit, W - 115, S + 3, 115, 21);
    // Tiles may have moved into or out of sight without any scrolling.
    updatePhotoTiles();
}

void NotchShelfDashboard::applyPalette(const QColor& accent, bool isDark) {
    assertShelfMainThread();
    // Kept for the tiles and buttons that `makeTile` creates later.
    m_paletteAccent = accent;
    m_paletteIsDark = isDark;
    m_edit->applyPalette(accent, isDark);
    m_add->applyPalette(accent, isDark);
    for (ShelfWidgetTile* tile : std::as_const(m_tiles))
        tile->applyTilePalette(accent, isDark);
    for (ShelfControl* remove : std::as_const(m_removeButtons))
        remove->applyPalette(accent, isDark);
}

// MARK: editing

void NotchShelfDashboard::beginEditing() {
    // No effect when already editing, so `onControlsChanged` is not called for nothing.
    if (!m_editing)
        setEditing(true);
}

void NotchShelfDashboard::endEditing() {
    if (m_editing)
        setEditing(false);
}

// Switches all tiles, hidden ones included, so a tile that appears later in the same mode is
// already set up.
void NotchShelfDashboard::setEditing(bool editing) {
    assertShelfMainThread();
    m_editing = editing;
    QPointer<NotchShelfDashboard> board(this);
    for (ShelfWidgetTile* tile : std::as_const(m_tiles)) {
        tile->setEditing(editing);
        if (editing) {
            QPointer<ShelfWidgetTile> weakTile(tile);
            tile->setMoveSelection([board, weakTile](int delta) {
                if (board && weakTile)
                    board->move(weakTile->widget(), delta);
            });
        } else {
            // An empty handler takes the move action away from the tile outside editing.
            tile->setMoveSelection({});
        }
    }
    // Runs before the callback, so a listener already finds the right controls shown and hidden.
    // Their positions follow later with the posted layout.
    refreshControls();
    if (onControlsChanged) {
        auto changed = onControlsChanged;
        changed();
    }
    setNeedsLayout();
}

void NotchShelfDashboard::refreshControls() {
    const qsizetype n = m_visible.size();
    // An empty board offers the add button even outside editing; otherwise it belongs to editing.
    m_add->setHidden(!m_editing && n > 0);
    // With fewer than two widgets there is nothing to rearrange, so no hint.
    m_dragHint->setHidden(!(m_editing && n >= 2));
    if (m_editing)
        m_edit->updateTitle(localized(QStringLiteral("완료")), localized(QStringLiteral("위젯 편집 완료")));
    else
        m_edit->updateTitle(localized(QStringLiteral("위젯 편집")), localized(QStringLiteral("위젯 편집")));
    QSet<QString> visibleIDs;
    for (const NotchShelfWidget& widget : m_visible)
        visibleIDs.insert(widget.id());
    // Buttons of hidden widgets stay hidden during editing as well, since their tiles are not laid
    // out.
    for (auto it = m_removeButtons.cbegin(); it != m_removeButtons.cend(); ++it)
        it.value()->setHidden(!(m_editing && visibleIDs.contains(it.key())));
}

void NotchShelfDashboard::openOrShowMenu(ShelfWidgetTile* tile) {
    // One press has two meanings: during editing it brings up the menu, otherwise it opens the
    // widget.
    if (m_editing) {
        showMenu(tile);
    } else if (onOpen) {
        auto open = onOpen;
        open(tile->widget());
    }
}

QList<QPair<int, QString>> NotchShelfDashboard::menuItems(const ShelfWidgetTile* tile) const {
    // Each entry carries a tag that `editWidget` decodes: 2 changes the world clock, 3 the photo,
    // 0 removes, and -1 and 1 are move distances. New tags must not collide with these or with the
    // separator's.
    QList<QPair<int, QString>> items;
    if (!tile)
        return items;
    const NotchShelfWidget& widget = tile->widget();
    const std::optional<int> index = visibleIndex(widget);
    if (!index)
        return items;
    const QPair<int, QString> separator(kMenuSeparatorTag, QString());
    if (widget.kind() == NotchShelfWidget::worldClock)
        items << QPair<int, QString>(2, localized(QStringLiteral("시간대 변경"))) << separator;
    if (widget.kind() == NotchShelfWidget::photo)
        items << QPair<int, QString>(3, localized(QStringLiteral("사진 변경"))) << separator;
    if (*index > 0)
        items << QPair<int, QString>(-1, localized(QStringLiteral("위젯 앞으로 이동")));
    if (*index < m_visible.size() - 1)
        items << QPair<int, QString>(1, localized(QStringLiteral("위젯 뒤로 이동")));
    // Adds a separator only between groups. A lone photo widget already ends with one after its
    // own entry, and a lone widget of a plain kind has only the remove entry, so neither gets an
    // extra line.
    if (!items.isEmpty() && items.last().first != kMenuSeparatorTag)
        items << separator;
    items << QPair<int, QString>(0, localized(QStringLiteral("위젯 제거")));
    return items;
}

void NotchShelfDashboard::showMenu(ShelfWidgetTile* tile) {
    const QList<QPair<int, QString>> items = menuItems(tile);
    if (items.isEmpty())
        return;
    QMenu menu(tile->widget().title(), this);
    // The menu takes the keyboard when it opens; a menu's title is no name to assistive technology.
    menu.setAccessibleName(tile->widget().title());
    setShelfAppearance(&menu, effectiveShelfAppearance(this));
    // The action carries the raw value, not the tile: while the menu is open the tile may be given
    // another widget or be dropped, and `editWidget` looks the widget up afresh.
    const QString saved = tile->widget().rawValue();
    for (const auto& [tag, title] : items) {
        if (tag == kMenuSeparatorTag) {
            menu.addSeparator();
            continue;
        }
        QAction* action = menu.addAction(withoutMnemonic(title));
        action->setData(saved);
        action->setProperty("tag", tag);
    }
    m_menuTracking = true;
    QPointer<NotchShelfDashboard> board(this);
    QAction* chosen = menu.exec(tile->mapToGlobal(QPoint(4, tile->height())));
    if (!board)
        return;
    m_menuTracking = false;
    // A menu closed without a choice gives null and changes nothing.
    if (chosen)
        editWidget(chosen->property("tag").toInt(), chosen->data());
}

void NotchShelfDashboard::editWidget(int tag, const QVariant& representedObject) {
    assertShelfMainThread();
    if (representedObject.typeId() != QMetaType::QString)
        return;
    const std::optional<NotchShelfWidget> widget = NotchShelfWidget::fromRawValue(representedObject.toString());
    // The state may have changed since the menu was built, so the command is dropped if editing
    // has ended or the widget has left the board.
    if (!widget || !m_editing || !visibleIndex(*widget))
        return;
    switch (tag) {
    case 3:
        // Calls `onOpen` directly, because the tile's own press would only show the menu during
        // editing.
        if (widget->kind() == NotchShelfWidget::photo && onOpen) {
            auto open = onOpen;
            open(*widget);
        }
        return;
    case 2:
        if (const auto clock = widget->worldClockValue(); clock && onConfigureWorldClock) {
            auto configure = onConfigureWorldClock;
            configure(*clock);
        }
        return;
    case 0:
        remove(*widget);
        return;
    default:
        // The remaining tags are distances, so the tag goes to `move` as it is.
        move(*widget, tag);
        return;
    }
}

void NotchShelfDashboard::remove(const NotchShelfWidget& widget) {
    const std::optional<int> index = visibleIndex(widget);
    if (!m_editing || !index)
        return;
    ShelfWidgetTile* tile = m_tiles.value(widget.id());
    ShelfControl* button = m_removeButtons.value(widget.id());
    QWidget* focused = QApplication::focusWidget();
    // If the keyboard is on the tile or button about to vanish, focus moves first to the next
    // tile, else the previous, else the edit button. Removing the last of A B C goes to B. This
    // has to come before `onChange`, which can hide or drop the focused control.
    if (focused && window() == focused->window() && (focused == tile || focused == button)) {
        QWidget* next = nullptr;
        if (*index + 1 < m_visible.size())
            next = m_tiles.value(m_visible.at(*index + 1).id());
        else if (*index > 0)
            next = m_tiles.value(m_visible.at(*index - 1).id());
        else
            next = m_edit;
        // A second press of the same moment does nothing there.
        if (next)
            DestructiveActionGuard::settleOn(next);
    }
    // Filters the full list, not the visible one, so widgets currently not shown keep their
    // places. All entries with this raw value go, duplicates included.
    QList<NotchShelfWidget> list;
    for (const NotchShelfWidget& entry : m_state.widgets)
        if (entry.rawValue() != widget.rawValue())
            list.push_back(entry);
    if (onChange) {
        auto change = onChange;
        change(list);
    }
}

void NotchShelfDashboard::move(const NotchShelfWidget& widget, int delta) {
    const std::optional<int> index = visibleIndex(widget);
    if (!index)
        return;
    const int target = *index + delta;
    // Moves past either end are ignored and do not wrap around.
    if (target < 0 || target >= m_visible.size())
        return;
    moveOnto(widget, m_visible.at(target));
}

// Keyboard, menu and drag all end here, so the editing check covers all three.
void NotchShelfDashboard::moveOnto(const NotchShelfWidget& widget, const NotchShelfWidget& target) {
    if (!m_editing)
        return;
    // The order changes among visible widgets but the result is the full list. Duplicates are
    // taken out first. No result means nothing to report, and `onChange` is not called.
    const auto list = reorderVisible(NotchShelfPreferences::uniqueWidgets(m_state.widgets), m_visible, widget, target);
    if (!list)
        return;
    if (onChange) {
        auto change = onChange;
        change(*list);
    }
    // Looked up only after the callback, since `apply` may have run in between and changed the
    // tiles. A tile moved by keyboard is brought into view if it still has the focus.
    ShelfWidgetTile* tile = m_tiles.value(widget.id());
    if (tile && tile->hasFocus())
        m_scroll->ensureWidgetVisible(tile, 0, 0);
}

void NotchShelfDashboard::dragTrackingChanged(bool dragging) {
    m_dragTracking = dragging;
    // The end of a drag clears the highlight however the drag ended; `reorder` relies on this
    // after a drop.
    if (!dragging)
        setHighlightedWidget(std::nullopt);
}

// Handles both the moves and the release of a drag. The point is in window coordinates and is
// mapped once to the viewport, for bounds and autoscroll, and once to the grid, for the cell.
void NotchShelfDashboard::reorder(const NotchShelfWidget& widget, QPointF windowPoint, bool finished) {
    assertShelfMainThread();
    if (!m_editing || !visibleIndex(widget)) {
        setHighlightedWidget(std::nullopt);
        return;
    }
    QWidget* clip = m_scroll->viewport();
    const QPointF inClip = clip->mapFrom(window(), windowPoint);
    const QRectF clipBounds(clip->rect());
    // Outside the visible part there is no target, so a release there changes nothing, even if the
    // point lies over a scrolled-off tile.
    if (!(inClip.x() >= 0 && inClip.x() < clipBounds.width() && inClip.y() >= 0 && inClip.y() < clipBounds.height())) {
        setHighlightedWidget(std::nullopt);
        return;
    }
    const bool scroller = m_scroll->hasVerticalScroller();
    if (!finished && scroller) {
        // Within 22 pt of the top edge the grid scrolls towards its top, within 22 pt of the
        // bottom edge towards its bottom, by the pointer's depth in that band.
        const double upper = kAutoscrollBand - inClip.y();
        // In a viewport 200 high, y = 5 gives upper 17 and scrolls up by 17; y = 190 gives lower
        // 12 and scrolls down by 12. In one lower than 44 the bands overlap, and the difference
        // decides.
        const double lower = inClip.y() - clipBounds.height() + kAutoscrollBand;
        double delta = 0;
        if (upper >= 0)
            delta = lower >= 0 ? upper - lower : upper;
        else if (lower >= 0)
            delta = -lower;
        if (delta != 0) {
            QScrollBar* bar = m_scroll->verticalScrollBar();
            bar->setValue(bar->value() - static_cast<int>(std::lround(delta)));
        }
    }
    // Mapped only after the autoscroll, which moves the grid under a resting pointer and so
    // changes the cell beneath it.
    const QPointF inGrid = m_gridView->mapFrom(window(), windowPoint);
    // Turned over to match the upward y axis of the grid geometry, the reverse of `toGridRect`.
    const QPointF up(inGrid.x(), m_gridView->height() - inGrid.y());
    const std::optional<int> cell =
        gridGeometry(scroller ? dashboardmetrics::kScrollerInset : 0).index(up, static_cast<int>(m_visible.size()));
    const std::optional<NotchShelfWidget> target = cell ? std::optional(m_visible.at(*cell)) : std::nullopt;
    if (finished) {
        if (target)
            moveOnto(widget, *target);
        return;
    }
    // The dragged tile is not marked as its own target.
    if (target && target->rawValue() != widget.rawValue())
        setHighlightedWidget(target->id());
    else
        setHighlightedWidget(std::nullopt);
}

void NotchShelfDashboard::setHighlightedWidget(const std::optional<QString>& id) {
    // The old mark goes before the new one is set, so at most one tile is marked. Keeping an id
    // instead of a pointer means a tile dropped in the meantime is simply not found.
    if (m_highlightedWidget)
        if (ShelfWidgetTile* tile = m_tiles.value(*m_highlightedWidget))
            tile->setDropTarget(false);
    m_highlightedWidget = id;
    if (id)
        if (ShelfWidgetTile* tile = m_tiles.value(*id))
            tile->setDropTarget(true);
}

// MARK: timers and photos

double NotchShelfDashboard::now() const { return m_clock->now(); }

QDateTime NotchShelfDashboard::currentMoment() const {
    return QDateTime::fromMSecsSinceEpoch(msecsSinceEpochFromReferenceSeconds(now()), QTimeZone::utc());
}

std::optional<double> NotchShelfDashboard::timeTickFireDate() const {
    // The stored date keeps its last value after the timer stops, so it counts only while the
    // timer runs.
    if (!m_timeTick->isActive())
        return std::nullopt;
    return m_timeTickFireDate;
}

void NotchShelfDashboard::setPresented(bool presented) {
    assertShelfMainThread();
    if (presented == m_presented)
        return;
    m_presented = presented;
    // No ticks run while the board is not presented, so time tiles may be old and are renewed
    // before the next tick is planned.
    if (presented)
        refreshTimeTiles();
    scheduleTimeTick();
    updatePhotoTiles();
}

void NotchShelfDashboard::scheduleTimeTick() {
    // The timer runs only while the board is presented and shows at least one widget that needs
    // it.
    const bool wanted = m_presented && std::any_of(m_visible.cbegin(), m_visible.cend(),
                                                   [](const NotchShelfWidget& w) { return w.needsMinuteTick(); });
    if (!wanted) {
        m_timeTick->stop();
        return;
    }
    // A running tick is left alone, so frequent `apply` calls do not disturb it. A caller that
    // needs a new boundary has to stop the timer first, as `systemTimeChanged` does.
    if (m_timeTick->isActive())
        return;
    // The end of the current minute. Seconds since 2001 and since 1970 both start on a minute,
    // and every zone in use today is offset by whole minutes.
    const double current = now();
    // At 125 s this gives 180, a wait of 55 s. Exactly on a boundary, at 120 s, it also gives 180,
    // a full minute and not zero.
    double fire = std::floor(current / 60) * 60 + 60;
    if (!std::isfinite(fire) || fire <= current)
        fire = current + 60;
    m_timeTickFireDate = fire;
    // A precise timer fires within milliseconds, well inside the 0.2 s the tick allows; Qt's
    // event loop also runs while a menu is open and while the board scrolls.
    m_timeTick->start(static_cast<int>(std::ceil((fire - current) * 1000)));
}

void NotchShelfDashboard::fireTimeTick() {
    assertShelfMainThread();
    // Makes sure the timer counts as inactive, since `scheduleTimeTick` would otherwise return
    // without planning the next minute.
    m_timeTick->stop();
    refreshTimeTiles();
    scheduleTimeTick();
}

void NotchShelfDashboard::refreshTimeTiles() {
    const QDateTime moment = currentMoment();
    for (const NotchShelfWidget& widget : std::as_const(m_visible)) {
        if (!widget.needsMinuteTick())
            continue;
        if (ShelfWidgetTile* tile = m_tiles.value(widget.id()))
            tile->update(ShelfWidgetTile::timeContent(widget, moment));
    }
}

void NotchShelfDashboard::systemTimeChanged() {
    assertShelfMainThread();
    // Nothing to do while not presented; `setPresented` renews the tiles when the board comes
    // back.
    if (!m_presented)
        return;
    // The running interval was computed from the old time and would end off the new minute
    // boundary, so it is dropped and planned again.
    m_timeTick->stop();
    refreshTimeTiles();
    scheduleTimeTick();
}

void NotchShelfDashboard::updatePhotoTiles() {
    // The part of the grid in sight, from the scroll position and the scroll view's size (valid
    // even before the scroll view was first shown).
    const QRect visible(0, m_scroll->verticalScrollBar()->value(), m_scroll->width(), m_scroll->height());
    // Goes through all tiles, hidden ones too, so that a photo tile that has just been hidden is
    // told it is out of sight.
    for (ShelfWidgetTile* tile : std::as_const(m_tiles)) {
        if (tile->widget().kind() != NotchShelfWidget::photo)
            continue;
        // `isHidden` tells whether the tile itself was hidden; `isVisible` would also be false
        // while a parent is not shown yet. Whether the board is on screen comes from `m_presented`
        // instead.
        const bool wanted = m_presented && !tile->isHidden() && tile->geometry().intersects(visible);
        tile->setPhotoVisible(wanted, *m_photoLoader);
    }
}

} // namespace brevold
