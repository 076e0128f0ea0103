/*
 * Draws a month grid under a header with three buttons and turns clicks and keys into new
 * selections. State flows one way: setState stores the selection, view, calendar and locale,
 * painting and hit testing read them, and each input handler edits a copy of the selection and
 * hands it to the `changed` callback. m_selection itself stays as it was until the owner calls
 * setState again, so without that call an input leaves the picture unchanged. cellRect gives the
 * cell geometry for both painting and the mouse.
 */
#include "app/agenda/AgendaMonthCalendar.h"

#include "app/agenda/AgendaStyle.h"
#include "app/agenda/model/AgendaTexts.h"
#include "core/text/Localization.h"
#include "app/dashboard/content/WidgetContentBuilder.h"
#include "app/shelf/KeyboardGuide.h"
#include "app/shelf/ShelfAppearance.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace brevold {

namespace {

constexpr double kHeaderHeight = 24;
constexpr double kHeaderGap = 7;
constexpr double kWeekdayHeight = 14;
constexpr double kRowHeight = 23;
constexpr double kRowGap = 2.5;
constexpr double kColumnGap = 3;

const QColor kTodayFill = QColor::fromRgbF(0.8f, 0.14f, 0.2f, 1.0f);

} // namespace

AgendaMonthCalendar::AgendaMonthCalendar(QWidget* parent) : QWidget(parent) {
    // Strong focus takes both Tab and a click, so the arrow keys work right after a day is
    // clicked.
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(localized(QStringLiteral("캘린더")));
    m_today = new AgendaButton(this);
    m_today->setText(localized(QStringLiteral("오늘")));
    m_today->setStyle(AgendaButton::Style::capsule);
    m_today->setLabelFont(agendastyle::font(agendastyle::kCaption, QFont::Medium));
    // The colour is asked for at each paint rather than stored, so the button follows a change of
    // appearance.
    m_today->setColorProvider([this] { return agendastyle::mutedTextColor(this); });
    m_today->setAccessibleName(localized(QStringLiteral("오늘로 이동")));
    m_previous = new AgendaButton(this);
    m_previous->setGlyph(QStringLiteral("chevron.backward"), QSizeF(11, 11));
    m_previous->setColorProvider([this] { return agendastyle::mutedTextColor(this); });
    m_previous->setAccessibleName(localized(QStringLiteral("이전 달")));
    m_previous->setToolTip(localized(QStringLiteral("이전 달")));
    m_next = new AgendaButton(this);
    m_next->setGlyph(QStringLiteral("chevron.forward"), QSizeF(11, 11));
    m_next->setColorProvider([this] { return agendastyle::mutedTextColor(this); });
    m_next->setAccessibleName(localized(QStringLiteral("다음 달")));
    m_next->setToolTip(localized(QStringLiteral("다음 달")));
    connect(m_today, &QAbstractButton::clicked, this, [this] {
        auto selection = m_selection;
        agendapanel::showToday(selection);
        emitSelection(selection);
    });
    connect(m_previous, &QAbstractButton::clicked, this, [this] {
        auto selection = m_selection;
        agendapanel::showMonth(selection, m_view, -1, m_calendar);
        emitSelection(selection);
    });
    connect(m_next, &QAbstractButton::clicked, this, [this] {
        auto selection = m_selection;
        agendapanel::showMonth(selection, m_view, 1, m_calendar);
        emitSelection(selection);
    });
}

void AgendaMonthCalendar::setState(const agendapanel::MonthSelection& selection, const agendapanel::MonthView& view,
                                   const AgendaCalendar& calendar, const QString& locale) {
    m_selection = selection;
    m_view = view;
    m_calendar = calendar;
    m_locale = locale;
    updateGeometry();
    update();
}

void AgendaMonthCalendar::emitSelection(const agendapanel::MonthSelection& selection) {
    // An unset callback is allowed; the new selection is then dropped.
    if (changed)
        changed(selection);
}

QSize AgendaMonthCalendar::sizeHint() const {
    // Sized for six weeks whatever the month, so the height does not jump: 31 + 14 + 2.5 + 6 *
    // 25.5 = 200.5, rounded up to 201. The sum counts a gap below the last row too, which gives
    // that row's keyboard ring its room.
    return QSize(223, qCeil(gridTop() + kWeekdayHeight + kRowGap + 6 * (kRowHeight + kRowGap)));
}

double AgendaMonthCalendar::gridTop() const { return kHeaderHeight + kHeaderGap; }

QRectF AgendaMonthCalendar::cellRect(int week, int column) const {
    // Seven columns share what six gaps leave: at the hinted width of 223 that is (223 - 18) / 7,
    // about 29.3 each. Week 0 starts at 47.5 and week 5 at 47.5 + 5 * 25.5 = 175.
    const double columnWidth = (width() - 6 * kColumnGap) / 7.0;
    const double top = gridTop() + kWeekdayHeight + kRowGap + week * (kRowHeight + kRowGap);
    return QRectF(column * (columnWidth + kColumnGap), top, columnWidth, kRowHeight);
}

void AgendaMonthCalendar::resizeEvent(QResizeEvent*) { layoutHeader(); }

void AgendaMonthCalendar::layoutHeader() {
    const QSize next = m_next->sizeHint();
    const QSize previous = m_previous->sizeHint();
    const QSize today = m_today->sizeHint();
    // Placed from the right edge inwards, 3 apart. With a width of 223 and both arrows 24 wide,
    // next starts at 199, previous at 172, and Today ends at 169. The title gets the rest, so
    // paintEvent reads the left edge of m_today.
    int x = width() - next.width();
    m_next->setGeometry(x, 0, next.width(), static_cast<int>(kHeaderHeight));
    x -= 3 + previous.width();
    m_previous->setGeometry(x, 0, previous.width(), static_cast<int>(kHeaderHeight));
    x -= 3 + today.width();
    m_today->setGeometry(x, 0, today.width(), static_cast<int>(kHeaderHeight));
}

void AgendaMonthCalendar::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    update();
}

void AgendaMonthCalendar::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    update();
}

void AgendaMonthCalendar::paintEvent(QPaintEvent*) {
    if (!m_view.month || !m_view.today || !m_view.activeDay)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor primary = agendastyle::primaryColor(this);
    const QColor muted = agendastyle::mutedTextColor(this);
    const bool dark = agendastyle::isDark(this);
    const bool contrast = agendastyle::increasedContrast(this);

    // Month title.
    painter.setFont(agendastyle::font(agendastyle::kTitle3, QFont::DemiBold));
    painter.setPen(primary);
    const QString title =
        agendatext::formatSkeleton(m_view.month->interval.start, QStringLiteral("yMMMM"), m_locale, m_calendar);
    const double titleWidth = m_today->geometry().left() - 4;
    painter.drawText(QRectF(0, 0, titleWidth, kHeaderHeight), Qt::AlignLeft | Qt::AlignVCenter,
                     painter.fontMetrics().elidedText(title, Qt::ElideRight, static_cast<int>(titleWidth)));

    // Weekday labels, muted where the column's first date is a weekend day.
    const QStringList symbols = agendatext::shortWeekdaySymbols(m_locale, m_calendar);
    painter.setFont(agendastyle::font(agendastyle::kCaption, QFont::Medium));
    // A week may have no date in a column, so the weekend test uses the first week that has one. A
    // column without any date keeps the primary colour.
    for (int column = 0; column < 7; ++column) {
        std::optional<QDateTime> first;
        for (const auto& week : m_view.month->weeks) {
            if (week[column]) {
                first = week[column];
                break;
            }
        }
        painter.setPen(first && m_calendar.isWeekend(*first) ? muted : primary);
        const QRectF cell = cellRect(0, column);
        painter.drawText(QRectF(cell.left(), gridTop(), cell.width(), kWeekdayHeight), Qt::AlignCenter,
                         symbols.value(agendapanel::weekdaySymbolIndex(column, m_calendar.firstWeekday())));
    }

    // Days.
    const QColor dimmed = withAlpha(primary, primary.alphaF() * (contrast ? 0.84 : dark ? 0.56 : 0.71));
    for (int week = 0; week < 6; ++week) {
        for (int column = 0; column < 7; ++column) {
            const auto& date = m_view.month->weeks[week][column];
            if (!date)
                continue;
            const QRectF cell = cellRect(week, column);
            const bool inMonth = m_view.month->contains(*date);
            // QDateTime compares instants, so a cell matches only if its date is exactly the start
            // of that day.
            const bool today = *date == m_view.today->start;
            const bool active = *date == m_view.activeDay->start;
            QColor color;
            // The order sets the priority: white on the filled disc comes first, then the active
            // day, then days outside the month, then weekends. So an active weekend day has the
            // full primary colour, and a weekend day of a neighbouring month is dimmed, not muted.
            if (today)
                color = Qt::white;
            else if (active)
                color = primary;
            else if (!inMonth)
                color = dimmed;
            else
                color = m_calendar.isWeekend(*date) ? muted : primary;
            const QPointF center = cell.center();
            if (today) {
                painter.setPen(Qt::NoPen);
                painter.setBrush(kTodayFill);
                painter.drawEllipse(center, 10, 10);
            }
            if (active) {
                painter.setBrush(Qt::NoBrush);
                const double lineWidth = contrast ? 2 : 1.25;
                painter.setPen(QPen(withAlpha(primary, contrast ? 0.9 : dark ? 0.65 : 0.9), lineWidth));
                // Half the pen width is taken off the radius, so the outer edge stays at 11.5,
                // half the row height, for both widths. With 1.25 the stroke covers 10.25 to 11.5,
                // just clear of the today disc of radius 10.
                painter.drawEllipse(center, 11.5 - lineWidth / 2, 11.5 - lineWidth / 2);
            }
            // The ring's box is 27 high in a row of 23, so it reaches 2 past the cell above and
            // below and still fits in the 2.5 gap.
            if (*date == m_view.keyboardDay && hasFocus()) {
                painter.setBrush(Qt::NoBrush);
                KeyboardGuide::drawRing(painter, KeyboardGuide::ringColor(this),
                                        QRectF(center.x() - 13.5, center.y() - 13.5, 27, 27), 7);
            }
            painter.setFont(agendastyle::font(agendastyle::kCallout, today || active ? QFont::DemiBold : QFont::Normal));
            painter.setPen(color);
            painter.drawText(cell, Qt::AlignCenter,
                             tiletime::dayNumber(*date, m_locale, {m_calendar.identifier(), m_calendar.timeZone()}));
        }
    }
}

void AgendaMonthCalendar::mousePressEvent(QMouseEvent* event) {
    if (!m_view.month)
        return;
    for (int week = 0; week < 6; ++week) {
        for (int column = 0; column < 7; ++column) {
            const auto& date = m_view.month->weeks[week][column];
            if (date && cellRect(week, column).contains(event->position())) {
                // `date` refers into m_view, and the listener may call setState, which replaces
                // that view. So the day is built before emitSelection and `date` is not read after
                // it.
                auto selection = m_selection;
                agendapanel::selectDay(selection, ShelfCalendarDay::make(*date, m_calendar), m_view.month->contains(*date));
                emitSelection(selection);
                return;
            }
        }
    }
    QWidget::mousePressEvent(event);
}

void AgendaMonthCalendar::keyPressEvent(QKeyEvent* event) {
    if (!m_view.month || !m_view.keyboardDay.isValid()) {
        event->ignore();
        return;
    }
    // The mask leaves out the keypad flag, which macOS sets on arrow keys; comparing all modifiers
    // with none would reject the arrows there.
    const Qt::KeyboardModifiers held =
        event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier | Qt::ShiftModifier);
    std::optional<agendapanel::ArrowKey> arrow;
    switch (event->key()) {
    case Qt::Key_Left:
        arrow = agendapanel::ArrowKey::left;
        break;
    case Qt::Key_Right:
        arrow = agendapanel::ArrowKey::right;
        break;
    case Qt::Key_Up:
        arrow = agendapanel::ArrowKey::up;
        break;
    case Qt::Key_Down:
        arrow = agendapanel::ArrowKey::down;
        break;
    default:
        break;
    }
    if (arrow && held == Qt::NoModifier) {
        auto selection = m_selection;
        // When moveSelection returns false, nothing is emitted and control drops to the ignore()
        // at the end, so the key goes on to the parent.
        if (agendapanel::moveSelection(selection, m_view.keyboardDay, *arrow, m_calendar)) {
            event->accept();
            emitSelection(selection);
            return;
        }
    } else if (!arrow && agendastyle::isPlainActivationKey(event->key(), event->modifiers()) && !event->isAutoRepeat()) {
        // Auto-repeat is excluded for these keys, so holding Space or Return selects once, while a
        // held arrow may repeat.
        auto selection = m_selection;
        agendapanel::selectDay(selection, ShelfCalendarDay::make(m_view.keyboardDay, m_calendar), true);
        event->accept();
        emitSelection(selection);
        return;
    }
    event->ignore();
}

} // namespace brevold
