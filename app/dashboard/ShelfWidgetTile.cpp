/*
 * Shows one widget on the dashboard from a widget record and a content value computed elsewhere.
 * update() copies the content into the labels, and layoutTile() then places them in one of three
 * arrangements: a shown photo, an agenda date block, or a symbol and caption above a value. The
 * arrangement follows from which child views are hidden, so visibility must be set before a layout
 * pass. Photos take their own route: setPhotoVisible() starts an asynchronous load, and its
 * finished handler fills the photo view and refreshes the status. Editing, drop-target and palette
 * changes meet in refreshBorder(), whose result paintEvent() strokes.
 */
#include "app/dashboard/ShelfWidgetTile.h"

#include "core/text/Localization.h"
#include "app/dashboard/ShelfPhotoTileImage.h"
#include "app/dashboard/content/WidgetContentBuilder.h"
#include "app/dashboard/model/ShelfPhotoThumbnailLoader.h"
#include "app/shelf/ShelfAppearance.h"
#include "app/shelf/ShelfLabel.h"

#include <QFontMetricsF>
#include <QFutureWatcher>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include <cmath>

namespace brevold {

namespace {

const QString kMiddleDot = QStringLiteral(" \u00B7 ");

QColor systemRed(bool dark) { return dark ? QColor(255, 69, 58) : QColor(255, 59, 48); }

QFont monospacedDigits(double size) {
    // The shelf font's digits are tabular by default; no feature switch is needed.
    QFont font = shelfFont(size, QFont::DemiBold);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

} // namespace

// The base tile gets an empty text because the labels created here carry everything visible. The
// calendar ink starts as the light-mode red and holds until applyTilePalette() computes the
// blended one.
ShelfWidgetTile::ShelfWidgetTile(const NotchShelfWidget& widget, QWidget* parent)
    : ShelfBoardTile(QString(), std::nullopt, widget.accessibilityLabel(), ShelfControl::Style::hero, std::nullopt,
                     parent),
      m_widget(widget), m_widgetAccent(shelfSystemAccentColor()), m_calendarInk(systemRed(false)) {
    assertShelfMainThread();
    if (widget.kind() == NotchShelfWidget::worldClock || isPhoto())
        setObjectName(widget.id());

    m_symbol = new ShelfSymbolView(widget.symbolName(), 12, ShelfSymbolWeight::medium, this);
    m_caption = new ShelfTextLabel(widget.title(), this);
    m_value = new ShelfTextLabel(QString(), this);
    m_subtitle = new ShelfTextLabel(QString(), this);

    styleShelfLabel(m_caption, ShelfColorRole::secondaryLabel, 11, QFont::Medium);
    const bool smallValue = widget.kind() == NotchShelfWidget::quickNote || isAgenda();
    styleShelfLabel(m_value, ShelfColorRole::label, smallValue ? 13 : 14, QFont::DemiBold);
    styleShelfLabel(m_subtitle, ShelfColorRole::secondaryLabel, 11, QFont::Normal);
    if (smallValue || isPhoto())
        m_value->setMaximumLines(2);
    // The tile speaks as one element: update() joins the texts into its accessibility value, so
    // the labels must not be announced again one by one.
    for (ShelfTextLabel* label : {m_caption, m_value, m_subtitle})
        label->setAccessibilityElement(false);
    m_symbol->setAttribute(Qt::WA_TransparentForMouseEvents);
    for (QWidget* view : std::initializer_list<QWidget*>{m_caption, m_value, m_subtitle})
        view->setAttribute(Qt::WA_TransparentForMouseEvents);

    // Only an agenda tile owns the day label and the divider; for other kinds both pointers stay
    // null, which is why later code tests them first.
    if (isAgenda()) {
        m_calendarDay = new ShelfTextLabel(QString(), this);
        styleShelfLabel(m_calendarDay, ShelfColorRole::label, 28, QFont::DemiBold);
        m_calendarDay->setFont(monospacedDigits(28));
        m_calendarDay->setAccessibilityElement(false);
        m_calendarDay->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_calendarDivider = new QWidget(this);
        m_calendarDivider->setAutoFillBackground(true);
        m_calendarDivider->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    if (isPhoto()) {
        m_photoImage = new ShelfPhotoTileImage(this);
        m_photoImage->hide();
        // The photo view is created last and would cover its siblings. Placing it under the
        // symbol, the first child, puts it below the labels too, so the title can show while
        // editing.
        m_photoImage->stackUnder(m_symbol);
        setAccessibilityHelp(localized(QStringLiteral("사진 변경")));
    }
}

// The watcher is a child of the tile and is destroyed with it; the stop request tells the loader
// that the result is no longer wanted.
ShelfWidgetTile::~ShelfWidgetTile() {
    m_photoStop.request_stop();
}

// Stores the record only. The labels keep their old texts until an update() gets through, and an
// equal content returns early there, so resetContent() is needed for a full refresh.
void ShelfWidgetTile::setWidget(const NotchShelfWidget& widget) {
    assertShelfMainThread();
    m_widget = widget;
}

bool ShelfWidgetTile::showsLargeValue() const {
    if (m_widget.needsMinuteTick())
        return true;
    // Weather counts as large only once its content carries a symbol; a content without one keeps
    // the ordinary value size, where longer text can shrink or wrap.
    if (m_widget.kind() == NotchShelfWidget::weather)
        return m_content && m_content->symbol.has_value();
    return false;
}

bool ShelfWidgetTile::usesSmallValue() const {
    return m_widget.kind() == NotchShelfWidget::quickNote || isAgenda() || isPhoto();
}

// Sets the line limit that the content alone decides. layoutTile() may raise it afterwards when
// the measured text does not fit, and calls this again to undo an earlier raise.
void ShelfWidgetTile::applyValueLines(bool dateBlockShows, bool subtitleShown) {
    if (isPhoto() || dateBlockShows)
        m_value->setMaximumLines(2);
    else if (m_widget.kind() == NotchShelfWidget::quickNote && !subtitleShown)
        m_value->setMaximumLines(2);
    else
        m_value->setMaximumLines(1);
}

void ShelfWidgetTile::update(const NotchShelfWidgetContent& c) {
    assertShelfMainThread();
    if (m_content && *m_content == c)
        return;
    // Stored before the labels are filled, because showsLargeValue() below reads m_content to
    // choose the font.
    m_content = c;

    m_dateBlockShows = isAgenda() && c.calendarDate.has_value();
    m_symbol->setVisible(!m_dateBlockShows);
    m_symbol->setSymbol(c.symbol.value_or(m_widget.symbolName()));

    if (m_dateBlockShows) {
        m_caption->setText(c.calendarDate->weekday);
        m_caption->setTextColor(m_calendarInk);
    } else {
        m_caption->setText(c.caption.value_or(m_widget.title()));
        m_caption->setTextColor(ShelfColorRole::secondaryLabel);
    }
    // The day label's hidden flag is what layoutTile() and applyTilePalette() test to tell whether
    // the date block shows, so it must be set before the layout pass at the end.
    if (m_calendarDay) {
        m_calendarDay->setText(m_dateBlockShows ? c.calendarDate->day : QString());
        m_calendarDay->setVisible(m_dateBlockShows);
    }
    if (m_calendarDivider)
        m_calendarDivider->setVisible(m_dateBlockShows);

    m_value->setText(c.title);
    if (showsLargeValue())
        m_value->setFont(monospacedDigits(21));
    else
        m_value->setFont(shelfFont(usesSmallValue() ? 13 : 14, QFont::DemiBold));
    // A text that does not fit its lines first shrinks a little (to 80 %), then is cut.
    m_value->setMinimumScaleFactor(showsLargeValue() ? 1.0 : 0.8);

    const bool subtitleShown = c.subtitle && !c.subtitle->isEmpty();
    m_subtitle->setText(c.subtitle.value_or(QString()));
    m_subtitle->setVisible(subtitleShown);
    applyValueLines(m_dateBlockShows, subtitleShown);

    // The spoken text follows a fixed order: full date, caption, title, subtitle. Missing or empty
    // parts are skipped, so a content with only a title gives that title without any separator.
    QStringList parts;
    const std::optional<QString> fullDate =
        m_dateBlockShows ? std::optional<QString>(c.calendarDate->fullDate) : std::nullopt;
    for (const std::optional<QString>& part : {fullDate, c.caption, std::optional<QString>(c.title), c.subtitle})
        if (part && !part->isEmpty())
            parts << *part;
    const QString accessibilityValue = parts.join(kMiddleDot);
    setAccessibilityValueText(accessibilityValue);
    setToolTip(plainToolTip(m_widget.title() + kMiddleDot + accessibilityValue));

    // Comes after the general texts because a photo tile replaces the value, tooltip and
    // accessibility value just set with its own status.
    refreshPhotoStatus();
    setNeedsLayout();
}

void ShelfWidgetTile::refreshPhotoStatus() {
    if (!isPhoto())
        return;
    // isHidden() reads the view's own flag, so the answer holds even while the tile itself is not
    // on screen.
    const bool photoShown = m_photoImage && !m_photoImage->isHidden();
    // A failure is a photo that was requested, has no load pending and is not showing. With
    // nothing requested, as after clearPhoto(), the checking text is used instead.
    const bool failed = !photoShown && m_requestedPhoto && !m_photoTask;
    const QString status = failed ? localized(QStringLiteral("사진을 불러올 수 없음"))
                                  : localized(QStringLiteral("사진을 확인하는 중…"));
    setAccessibilityValueText(failed ? status : QString());
    m_value->setText(status);
    setToolTip(plainToolTip(m_widget.title()));
    setNeedsLayout();
}

// Repeated calls for the same photo do nothing, even after a failed load; clearPhoto() has to
// forget the request before it can be tried again. Each load gets a fresh stop source, since one
// that has been stopped cannot be reused.
void ShelfWidgetTile::setPhotoVisible(bool visible, ShelfPhotoThumbnailLoader& loader) {
    assertShelfMainThread();
    const std::optional<ShelfPhotoWidget> photo = m_widget.photoValue();
    if (!photo)
        return;
    if (!visible) {
        if (m_requestedPhoto)
            clearPhoto();
        return;
    }
    if (m_requestedPhoto == photo)
        return;
    m_requestedPhoto = photo;
    // A previous load keeps running on the loader; its result is ignored below.
    m_photoStop = std::stop_source();
    auto* task = new QFutureWatcher<QImage>(this);
    m_photoTask = task;
    const ShelfPhotoWidget wanted = *photo;
    QPointer<ShelfWidgetTile> self(this);
    connect(task, &QFutureWatcher<QImage>::finished, this, [self, task, wanted] {
        // Scheduled first so that every early return below still frees the watcher. Deletion waits
        // for the event loop, so task->result() can still be read here.
        task->deleteLater();
        // A newer request has replaced m_photoTask by now, so a late result from an older load
        // fails this test and cannot overwrite the newer picture.
        if (!self || task->isCanceled() || self->m_photoTask != task || self->m_requestedPhoto != wanted)
            return;
        // Cleared before refreshPhotoStatus(), which takes a null task as a finished load; a null
        // image then reads as failed rather than as still checking.
        self->m_photoTask = nullptr;
        const QImage image = task->result();
        self->m_photoImage->setImage(image);
        self->m_photoImage->setVisible(!image.isNull());
        self->refreshPhotoStatus();
    });
    // The future is set after connecting, so a load that is already finished still reaches the
    // handler.
    task->setFuture(loader.thumbnail(wanted, m_photoStop.get_token()));
}

void ShelfWidgetTile::clearPhoto() {
    assertShelfMainThread();
    if (m_photoTask) {
        m_photoStop.request_stop();
        // With the connection gone the finished handler will not run for this load, so the watcher
        // has to be scheduled for deletion here.
        m_photoTask->disconnect(this);
        m_photoTask->deleteLater();
        m_photoTask = nullptr;
    }
    m_requestedPhoto.reset();
    if (m_photoImage) {
        m_photoImage->setImage(QImage());
        m_photoImage->hide();
    }
    refreshPhotoStatus();
}

void ShelfWidgetTile::willLeaveWindow() {
    if (m_requestedPhoto)
        clearPhoto();
}

void ShelfWidgetTile::setEditing(bool editing) {
    assertShelfMainThread();
    m_editing = editing;
    setAccessibilityRole(editing ? AccessibilityRole::menuButton : AccessibilityRole::button);
    setAllowsReordering(editing);
    if (editing)
        setAccessibilityHelp(localized(QStringLiteral("타일을 끌거나 방향키로 이동합니다.")));
    else
        setAccessibilityHelp(isPhoto() ? localized(QStringLiteral("사진 변경")) : QString());
    m_value->setTextColor(editing ? ShelfColorRole::secondaryLabel : ShelfColorRole::label);
    refreshBorder();
    setNeedsLayout();
}

void ShelfWidgetTile::setDropTarget(bool dropTarget) {
    assertShelfMainThread();
    m_dropTarget = dropTarget;
    refreshBorder();
}

double ShelfWidgetTile::borderWidth() const { return m_borderWidth; }
QColor ShelfWidgetTile::borderColor() const { return m_borderColor; }

void ShelfWidgetTile::refreshBorder() {
    // The drop target wins over editing: a tile that is both gets a border of 2 in the accent
    // colour, not 1 in the separator colour.
    m_borderWidth = m_dropTarget ? 2 : m_editing ? 1 : 0;
    m_borderColor = m_dropTarget ? m_widgetAccent : shelfColors(effectiveShelfAppearance(this)).separator;
    // The border is drawn inside the tile: what lies within it is the tile's content.
    const int margin = static_cast<int>(std::ceil(m_borderWidth));
    if (contentsMargins() != QMargins(margin, margin, margin, margin))
        setContentsMargins(margin, margin, margin, margin);
    // Requests a repaint even when the margins are unchanged, since the colour alone may differ.
    // The qualified name keeps it apart from the update() that takes a content.
    QWidget::update();
}

void ShelfWidgetTile::applyTilePalette(const QColor& accent, bool dark) {
    assertShelfMainThread();
    m_widgetAccent = accent;
    applyPalette(accent, dark);
    m_symbol->setTint(accent);
    if (isAgenda()) {
        const QColor red = systemRed(isDarkAppearance(effectiveShelfAppearance(this)));
        m_calendarInk = dark ? blendedColor(red, 0.1, Qt::white) : blendedColor(red, 0.26, Qt::black);
        // The caption wears the calendar ink only as the weekday of a visible date block;
        // otherwise it keeps its secondary colour.
        if (m_calendarDay && !m_calendarDay->isHidden())
            m_caption->setTextColor(m_calendarInk);
        if (m_calendarDivider) {
            QPalette palette = m_calendarDivider->palette();
            palette.setColor(QPalette::Window, shelfColors(effectiveShelfAppearance(this)).separator);
            m_calendarDivider->setPalette(palette);
        }
    }
    refreshBorder();
}

void ShelfWidgetTile::setNeedsLayout() {
    // Labels are placed from the tile's size; a pass now keeps them in step with the content.
    layoutTile();
}

void ShelfWidgetTile::resizeEvent(QResizeEvent* event) {
    ShelfBoardTile::resizeEvent(event);
    layoutTile();
}

void ShelfWidgetTile::layoutTile() {
    const double W = width();
    const double H = height();

    // A. A photo tile whose photo shows.
    if (m_photoImage && !m_photoImage->isHidden()) {
        m_symbol->hide();
        m_caption->hide();
        // The value label serves as the title beside the thumbnail while editing, and is hidden
        // when the photo fills the tile.
        m_value->setVisible(m_editing);
        if (!m_editing) {
            setFrameFromTop(m_photoImage, 2, 2, W - 4, H - 4);
        } else {
            // The thumbnail spans 5 to 43, the title starts at 49 and ends 7 short of the right
            // edge.
            setFrameFromTop(m_photoImage, 5, 5, 38, H - 10);
            m_value->setText(m_widget.title());
            setFrameFromTop(m_value, 49, 22, W - 56, 36);
        }
        return;
    }
    // Without a picture the status text is needed, so this undoes the hiding done by the photo
    // arrangement above.
    if (m_photoImage) {
        m_symbol->show();
        m_caption->show();
        m_value->show();
    }

    // B. The agenda's date block.
    if (m_calendarDay && m_calendarDivider && !m_calendarDay->isHidden()) {
        // At a width of 140 the text starts at 53 and is 77 wide; at 160 it starts at 63 and is 87
        // wide.
        const bool narrow = W < 145;
        const double x = narrow ? 53 : 63;
        const double textWidth = W - x - 10;
        m_caption->setFont(shelfFont(narrow ? 10 : 11, QFont::Medium));
        m_calendarDay->setFont(monospacedDigits(narrow ? 25 : 28));
        if (narrow) {
            setFrameFromTop(m_caption, 7, 8, 40, 14);
            setFrameFromTop(m_calendarDay, 7, 20, 40, 35);
            setFrameFromTop(m_calendarDivider, 48, 10, 1, H - 20);
        } else {
            setFrameFromTop(m_caption, 11, 8, 38, 14);
            setFrameFromTop(m_calendarDay, 9, 20, 42, 35);
            setFrameFromTop(m_calendarDivider, 54, 10, 1, H - 20);
        }
        m_caption->setAlignment(Qt::AlignHCenter);
        m_calendarDay->setAlignment(Qt::AlignHCenter);
        // Without a subtitle the value is centred: at a height of 70 its top is 19, or 35 while
        // editing. The two-line limit is restored first, because an earlier pass may have left
        // three.
        if (m_subtitle->isHidden()) {
            // While editing it sits below the remove button, clear of the tile's border.
            const double top = m_editing ? H - 35 : (H - 32) / 2;
            m_value->setMaximumLines(2);
            setFrameFromTop(m_value, x, top, textWidth, 32);
            // A status alone beside the block (a calendar that cannot be read) that does not show
            // whole in two lines takes three, from the block's top down, beside the remove button
            // while editing.
            if (m_value->isTruncated()) {
                const double b = narrow ? 2 : 5;
                m_value->setMaximumLines(3);
                setFrameFromTop(m_value, x, 9, m_editing ? W - x - 28 : textWidth, H - 9 - b);
            }
        } else {
            m_subtitle->setFont(shelfFont(narrow && m_editing ? 10 : 11));
            setFrameFromTop(m_subtitle, x, 9, m_editing ? W - x - 28 : W - x - 10, 14);
            // With a subtitle the value takes the rest of the height: at a height of 70 on a wide
            // tile that is not being edited, 70 - 24 - 5 = 41.
            const double t = m_editing ? 26 : 24;
            const double b = narrow ? 2 : 5;
            setFrameFromTop(m_value, x, t, textWidth, H - t - b);
        }
        return;
    }

    // C. Every other tile.
    m_caption->setAlignment(Qt::AlignLeft);
    m_caption->setFont(shelfFont(11, QFont::Medium));
    setFrameFromTop(m_symbol, 11, 8, 14, 14);
    // The caption ends 10 short of the right edge, or 25 short while editing.
    setFrameFromTop(m_caption, 31, 7, m_editing ? W - 56 : W - 41, 16);
    if (showsLargeValue()) {
        setFrameFromTop(m_value, 10, 22, W - 20, 25);
        if (m_widget.kind() == NotchShelfWidget::worldClock)
            m_subtitle->setFont(shelfFont(W < 138 ? 10 : 11));
        setFrameFromTop(m_subtitle, 10, 46, W - 20, 14);
    } else {
        const bool tallNote = m_widget.kind() == NotchShelfWidget::quickNote && m_subtitle->isHidden();
        // A value alone (a status such as a missing calendar folder or weather place) that does
        // not fit its line takes the subtitle's room for a second line, as a note's two lines do,
        // rather than be cut.
        const bool wraps = !tallNote && m_subtitle->isHidden() &&
                           QFontMetricsF(m_value->font()).horizontalAdvance(m_value->text()) > W - 20;
        // Resets the limit first, so that a tile that has grown wider, or whose text got shorter,
        // drops the second line an earlier pass gave it.
        applyValueLines(false, !m_subtitle->isHidden());
        if (wraps)
            m_value->setMaximumLines(2);
        // At a width of 120 a lone value wider than 100 wraps. Its frame then runs from 26 to 61,
        // over the row of the hidden subtitle.
        setFrameFromTop(m_value, 10, 26, W - 20, tallNote || wraps ? 35 : 19);
        setFrameFromTop(m_subtitle, 10, 45, W - 20, 15);
    }
}

void ShelfWidgetTile::paintEvent(QPaintEvent* event) {
    ShelfBoardTile::paintEvent(event);
    if (m_borderWidth <= 0)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(m_borderColor, m_borderWidth);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // A pen is centred on its path, so the path moves in by half the width. For a border of 2 that
    // is an inset of 1 and a radius of 12, which puts the outer edge on the tile's bounds with
    // radius 13.
    const double inset = m_borderWidth / 2;
    const double radius = 13;
    painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), radius - inset, radius - inset);
}

// A world clock is recognised by its stored value rather than by its kind; whatever is neither
// that nor a date falls through to the plain clock.
NotchShelfWidgetContent ShelfWidgetTile::timeContent(const NotchShelfWidget& widget, const QDateTime& at) {
    if (const std::optional<ShelfWorldClock> clock = widget.worldClockValue())
        return WidgetContentBuilder::worldClock(*clock, at);
    if (widget.kind() == NotchShelfWidget::date)
        return WidgetContentBuilder::date(at);
    return WidgetContentBuilder::clock(at);
}

} // namespace brevold
