/*
 * Builds the rows of the agenda list: one widget for an event and one for a reminder. The texts
 * are worked out in the constructors, from records the rows do not keep, so a changed record needs
 * a new row. Colours go the other way: they are looked up at each paint and follow the appearance.
 * A reminder row hands the click on its button to the callback it was given and changes nothing
 * itself.
 */
#include "app/agenda/AgendaRows.h"

#include "app/agenda/AgendaStyle.h"
#include "app/agenda/model/AgendaTexts.h"
#include "core/text/Localization.h"
#include "app/shelf/ShelfAppearance.h"
#include "app/shelf/ShelfLabel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace brevold {

namespace {

// The capsule badge of the next event.
class NextBadge : public QWidget {
public:
    explicit NextBadge(QWidget* parent) : QWidget(parent), m_text(localized(QStringLiteral("다음 일정"))) {
        // The font goes on the widget, so sizeHint measures with the same font that QPainter takes
        // from the widget in paintEvent. With the fixed size policy a layout keeps the badge as
        // wide as its text plus 10.
        setFont(agendastyle::font(agendastyle::kCaption2, QFont::DemiBold));
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override {
        const QFontMetrics metrics(font());
        return QSize(metrics.horizontalAdvance(m_text) + 10, metrics.height() + 4);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(withAlpha(agendastyle::primaryColor(this), 0.08));
        painter.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        painter.setPen(agendastyle::primaryColor(this));
        painter.drawText(rect(), Qt::AlignCenter, m_text);
    }

private:
    QString m_text;
};

// A glyph that is not a control (check mark, lock).
class GlyphView : public QWidget {
public:
    GlyphView(QString name, std::function<QColor(const QWidget*)> color, QWidget* parent)
        : QWidget(parent), m_name(std::move(name)), m_color(std::move(color)) {
        // Same 24 by 22 as the completion button, with the 16-unit glyph in the middle: (24 - 16)
        // / 2 = 4 and (22 - 16) / 2 = 3. Titles therefore line up whichever of the two leads the
        // row.
        setFixedSize(24, 22);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        agendastyle::paintGlyph(painter, m_name, QRectF(4, 3, 16, 16), m_color(this));
    }

private:
    QString m_name;
    std::function<QColor(const QWidget*)> m_color;
};

ShelfTextLabel* label(const QString& text, double size, QFont::Weight weight, int lines, QWidget* parent) {
    auto* made = new ShelfTextLabel(text, parent);
    made->setFont(agendastyle::font(size, weight));
    made->setMaximumLines(lines);
    return made;
}

} // namespace

bool AgendaEventRow::showsDate(const ShelfAgendaEvent& event, const DateInterval& day) {
    // An event from 23:00 to 01:00 listed under its second day gives true; one that starts exactly
    // at day.start gives false.
    return !event.isAllDay && event.start < day.start;
}

AgendaEventRow::AgendaEventRow(const ShelfAgendaEvent& event, const AgendaCalendar& calendar, const QString& locale,
                               Options options, QWidget* parent)
    : QWidget(parent), m_fullBar(options.isNext || event.isAllDay) {
    auto* column = new QVBoxLayout(this);
    // The left margin of 9 holds the 2-wide bar from paintEvent and 7 of space.
    column->setContentsMargins(9, 1, 0, 1);
    column->setSpacing(3);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(6);
    auto* title = label(event.displayTitle(), agendastyle::kCallout, QFont::Medium, 2, this);
    titleRow->addWidget(title, 1);
    // Bar and badge part ways here: with isNext set and showsBadge off, the bar is still full. Top
    // alignment keeps the badge beside the first line when the title wraps to two.
    if (options.isNext && options.showsBadge)
        titleRow->addWidget(new NextBadge(this), 0, Qt::AlignTop);
    column->addLayout(titleRow);
    auto* time = AgendaLabel::muted(agendatext::eventTimeText(event, options.showsDate, calendar, locale),
                                    agendastyle::kCaption, this);
    // An event across two dates reads start and end with their dates: the line wraps rather than
    // lose its end.
    time->setMaximumLines(0);
    column->addWidget(time);
    setAccessibleName(event.displayTitle() + QStringLiteral(", ") +
                      agendatext::eventTimeText(event, options.showsDate, calendar, locale));
}

void AgendaEventRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withAlpha(agendastyle::accentColor(), m_fullBar ? 1.0 : 0.65));
    painter.drawRoundedRect(QRectF(0, 0, 2, height()), 1, 1);
}

AgendaReminderRow::AgendaReminderRow(const ShelfAgendaReminder& reminder, bool completed, const QString& detail,
                                     std::function<void()> complete, QWidget* parent)
    : QWidget(parent), m_id(reminder.id) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    // Completion is tested first, so a finished reminder shows the check mark even if canComplete
    // is false. m_button stays null unless the middle branch runs.
    if (completed) {
        row->addWidget(new GlyphView(QStringLiteral("checkmark.circle.fill"),
                                     [](const QWidget*) { return agendastyle::accentColor(); }, this),
                       0, Qt::AlignTop);
    } else if (reminder.canComplete) {
        m_button = new AgendaButton(this);
        m_button->setGlyph(QStringLiteral("circle"), QSizeF(16, 16));
        m_button->setMinimumHitSize(QSize(24, 22));
        m_button->setFixedSize(24, 22);
        m_button->setColorProvider([this] { return agendastyle::mutedTextColor(this); });
        m_button->setToolTip(localized(QStringLiteral("완료로 표시")));
        m_button->setAccessibleName(reminder.completionLabel());
        m_button->setObjectName(QStringLiteral("complete:") + reminder.id);
        // The lambda keeps its own copy of the callback for as long as the connection lives. A row
        // with a button needs a callable here, as calling an empty std::function throws.
        connect(m_button, &QAbstractButton::clicked, this, [complete] { complete(); });
        row->addWidget(m_button, 0, Qt::AlignTop);
    } else {
        row->addWidget(new GlyphView(QStringLiteral("lock"),
                                     [](const QWidget* w) { return agendastyle::mutedTextColor(w); }, this),
                       0, Qt::AlignTop);
    }
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* title = new AgendaLabel(reminder.displayTitle(), [completed](const QWidget* w) {
        const QColor primary = agendastyle::primaryColor(w);
        return completed ? withAlpha(primary, primary.alphaF() * 0.75) : primary;
    }, this);
    QFont titleFont = agendastyle::font(agendastyle::kCallout);
    titleFont.setStrikeOut(completed);
    title->setFont(titleFont);
    title->setToolTip(plainToolTip(reminder.displayTitle()));
    texts->addWidget(title);
    // No label is made for an empty detail, so the title gets no blank line or spacing below it.
    if (!detail.isEmpty()) {
        texts->addWidget(AgendaLabel::muted(detail, agendastyle::kCaption, this));
    }
    row->addLayout(texts, 1);
    setAccessibleName(reminder.displayTitle());
    setAccessibleDescription(completed ? localized(QStringLiteral("완료됨")) : QString());
}

} // namespace brevold
