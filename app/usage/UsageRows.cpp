/*
 * Builds the rows that show usage: a meter for one quota, a line dating a reading, and a switch
 * row for a command-line helper. The first two are filled once in their constructors and keep only
 * what their getters read back. The helper row keeps a Fields value, and both its constructor and
 * setFields end in applyFields, which brings the controls in line with it. Clicks go the other
 * way, out through the callbacks in those fields, so the row changes only when new fields arrive.
 */
#include "app/usage/UsageRows.h"

#include "core/text/Localization.h"
#include "app/shelf/ControlFocusKeeper.h"
#include "app/shelf/ShelfAppearance.h"
#include "app/usage/UsageStyle.h"
#include "app/usage/model/UsageFormatting.h"
#include "app/shelf/ShelfLabel.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace brevold {

namespace {

// The remaining share as a thin bar; hidden from accessibility.
class UsageBar : public QWidget {
public:
    UsageBar(double value, QWidget* parent) : QWidget(parent), m_value(value) {
        setFixedHeight(6);
        setAccessibleName(QString());
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Half a pixel comes off the top and the bottom, so the 6 px widget holds a 5 px track
        // with a corner radius of 2.5.
        const QRectF track(QRectF(rect()).adjusted(0, 0.5, 0, -0.5));
        // Colours are looked up at each paint and not stored, so a repaint is enough to follow a
        // changed appearance.
        const QColor label = usageTextColor(UsageTextRole::primary, this);
        p.setPen(Qt::NoPen);
        p.setBrush(withAlpha(label, 0.14));
        p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
        // Values outside 0 to 1 are accepted: 1.2 fills the whole track, and -0.1 leaves it empty
        // through the return below.
        const double fraction = std::clamp(m_value, 0.0, 1.0);
        if (fraction <= 0)
            return;
        QRectF filled = track;
        // The fill is never narrower than it is high, which keeps its round ends whole: on a 200
        // px track 1% would be 2 px and is drawn 5 px wide.
        filled.setWidth(std::max(track.height(), track.width() * fraction));
        p.setBrush(shelfSystemAccentColor());
        p.drawRoundedRect(filled, track.height() / 2, track.height() / 2);
    }

private:
    double m_value;
};

} // namespace

UsageQuotaMeter::UsageQuotaMeter(const QString& title, double remaining, std::optional<double> reset,
                                 std::optional<QString> resetDescription, QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 2, 0, 2);
    column->setSpacing(6);

    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    m_title = plainLabel(localized(title), this);
    styleUsageLabel(m_title, UsageTextRole::primary, kUsageBody);
    m_value = new QWidget(this);
    auto* valueRow = new QHBoxLayout(m_value);
    valueRow->setContentsMargins(0, 0, 0, 0);
    valueRow->setSpacing(5);
    const QString percent = usagePercentText(remaining);
    m_percent = plainLabel(percent, m_value);
    styleUsageLabel(m_percent, UsageTextRole::primary, 24, QFont::DemiBold);
    auto* suffix = plainLabel(localized(QStringLiteral("남음")), m_value);
    styleUsageLabel(suffix, UsageTextRole::secondary, kUsageCallout);
    valueRow->addWidget(m_percent, 0, Qt::AlignBaseline);
    valueRow->addWidget(suffix, 0, Qt::AlignBaseline);
    // Number and suffix are two labels, so their container carries both as one phrase for
    // accessibility.
    m_value->setAccessibleName(localizedFormat(QStringLiteral("%@ 남음"), {percent}));
    row->addWidget(m_title, 1, Qt::AlignVCenter);
    row->addWidget(m_value, 0, Qt::AlignVCenter);
    column->addLayout(row);
    column->addWidget(new UsageBar(remaining, this));

    // A reset time wins over a description. With neither, no label is made, m_reset stays null and
    // resetText() returns an empty string.
    QString resetLine;
    if (reset)
        resetLine = localizedFormat(QStringLiteral("%@ 초기화"), {usageTimestampText(*reset)});
    else if (resetDescription)
        resetLine = localizedFormat(QStringLiteral("%@ 초기화"), {localized(*resetDescription)});
    if (!resetLine.isEmpty()) {
        m_reset = plainLabel(resetLine, this);
        styleUsageLabel(m_reset, UsageTextRole::secondary, kUsageCaption);
        column->addWidget(m_reset);
    }
}

QString UsageQuotaMeter::titleText() const { return m_title->text(); }
QString UsageQuotaMeter::percentText() const { return m_percent->text(); }
QString UsageQuotaMeter::resetText() const { return m_reset ? m_reset->text() : QString(); }

// Both texts are set here and have no setter, so another reading needs another row.
UsageObservationRow::UsageObservationRow(double observedAt, bool previous, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    m_label = plainLabel(localized(previous ? QStringLiteral("이전 조회 기록") : QStringLiteral("마지막 조회")), this);
    m_value = plainLabel(usageTimestampText(observedAt), this);
    styleUsageLabel(m_label, UsageTextRole::secondary, kUsageCallout);
    styleUsageLabel(m_value, UsageTextRole::secondary, kUsageCallout);
    row->addWidget(m_label, 1);
    row->addWidget(m_value, 0, Qt::AlignRight);
}

QString UsageObservationRow::labelText() const { return m_label->text(); }
QString UsageObservationRow::valueText() const { return m_value->text(); }

UsageHelperConnectionRow::UsageHelperConnectionRow(Fields fields, QWidget* parent)
    : QWidget(parent), m_fields(std::move(fields)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    m_toggle = new QCheckBox(this);
    // The switch shows the store's value and never flips by itself: a click asks the owner,
    // and the row follows the changed store.
    connect(m_toggle, &QCheckBox::clicked, this, [this](bool) {
        // The check box has already flipped itself when clicked fires. The wish is therefore taken
        // from the fields and the box put back: with enabled false it asks for true and shows
        // unchecked again. setChecked does not emit clicked, so this handler is not re-entered.
        const bool wanted = !m_fields.enabled;
        m_toggle->setChecked(m_fields.enabled);
        if (m_fields.setEnabled)
            m_fields.setEnabled(wanted);
    });
    // The switch has to be in the layout before applyFields runs, because the refresh button is
    // inserted at index 1, right below it.
    column->addWidget(m_toggle);
    applyFields();
}

void UsageHelperConnectionRow::setFields(Fields fields) {
    m_fields = std::move(fields);
    applyFields();
}

// May run any number of times: it makes the refresh button and the note when the fields call for
// them, and afterwards updates or removes them. A null m_refresh or m_note means that control is
// not shown.
void UsageHelperConnectionRow::applyFields() {
    auto* column = static_cast<QVBoxLayout*>(layout());
    m_toggle->setText(localized(QStringLiteral("CLI 사용량")));
    m_toggle->setAccessibleName(localizedFormat(QStringLiteral("%@ CLI 사용량"), {m_fields.name}));
    m_toggle->setChecked(m_fields.enabled);
    // An enabled switch stays available without a helper, so it can still be turned off; a
    // disabled one needs a helper to be turned on. A change under way blocks both.
    ControlFocusKeeper::setAvailable(m_toggle, !m_fields.changing && (m_fields.hasHelper || m_fields.enabled));
    if (m_fields.enabled) {
        if (!m_refresh) {
            m_refresh = new QPushButton(this);
            // The callback is looked up at the click, so this one connection also serves fields
            // set later.
            connect(m_refresh, &QPushButton::clicked, this, [this] {
                if (m_fields.refresh)
                    m_fields.refresh();
            });
            column->insertWidget(1, m_refresh, 0, Qt::AlignLeft);
            // In Tab order right after the switch, wherever it was made.
            QWidget::setTabOrder(m_toggle, m_refresh);
            // A child made under a visible parent stays hidden until it is shown; under a hidden
            // row it appears together with the row.
            if (isVisible())
                m_refresh->show();
        }
        m_refresh->setText(localized(QStringLiteral("새로 고침")));
        m_refresh->setAccessibleName(localizedFormat(QStringLiteral("%@ 사용량 새로 고침"), {m_fields.name}));
        ControlFocusKeeper::setAvailable(m_refresh, !m_fields.refreshing && !m_fields.changing && m_fields.hasHelper);
    } else if (m_refresh) {
        // Focus moves before the button is hidden, since Qt would otherwise choose the next widget
        // itself. The window's focusWidget() also answers while the window is inactive.
        if (window()->focusWidget() == m_refresh)
            m_toggle->setFocus(Qt::OtherFocusReason);
        column->removeWidget(m_refresh);
        // The button outlives this call until the event loop deletes it, as its own click may have
        // led here. The property marks it as going, and clearing the pointer lets a later pass
        // make a new one.
        m_refresh->setProperty("usageGone", true);
        m_refresh->hide();
        m_refresh->deleteLater();
        m_refresh = nullptr;
    }
    // Enabled without a helper gives no note, only an unavailable refresh button.
    const bool showsNote = !m_fields.enabled && !m_fields.hasHelper;
    if (showsNote && !m_note) {
        m_note = plainLabel({}, this);
        styleUsageLabel(m_note, UsageTextRole::secondary, kUsageCallout);
        m_note->setWordWrap(true);
        column->addWidget(m_note);
        if (isVisible())
            m_note->show();
    } else if (!showsNote && m_note) {
        // Deleting the label also takes it out of the layout.
        delete m_note;
        m_note = nullptr;
    }
    if (m_note)
        m_note->setText(localized(QStringLiteral("이 빌드에는 사용량 도우미가 없습니다.")));
}

} // namespace brevold
