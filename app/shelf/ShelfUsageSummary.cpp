/*
 * Shows the remaining usage limits, one row per provider with up to two figures, or a status
 * button when there is no figure. The summary creates a hidden row for each known provider once;
 * update then shows, fills and places those asked for. Texts and frames come from
 * ShelfUsageSummaryModel, and the widgets here hold and paint them. Clicks travel back as a
 * NotchShelfAction through report to the callback given at construction. Construction and update
 * belong to the main thread, and the size the summary reports depends on the density and providers
 * of the last update.
 */
#include "app/shelf/ShelfUsageSummary.h"

#include "app/core/NotchShelfAction.h"
#include "core/text/Localization.h"
#include "app/shelf/ShelfAppearance.h"
#include "app/shelf/ShelfControl.h"
#include "app/shelf/ShelfLabel.h"
#include "app/shelf/ShelfTheme.h"
#include "app/shelf/ShelfUsageSummaryModel.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPointer>

#include <algorithm>

namespace brevold {

namespace {

// The integer of the provider's case is the key under which m_rows holds its row, so lookups go
// through here to agree with the constructor.
int providerKey(ShelfProvider provider) {
    return static_cast<int>(ShelfProvider::Case(provider));
}

// Stands in for the provider's logo when the usage monitor installed none.
class LetterMark : public QWidget {
public:
    LetterMark(ShelfProvider provider, QWidget* parent) : QWidget(parent), m_letter(provider.rawValue().left(1)) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor label = resolveShelfColor(ShelfColorRole::label, this);
        painter.setPen(Qt::NoPen);
        painter.setBrush(withAlpha(label, 0.14));
        painter.drawRoundedRect(QRectF(rect()), 5, 5);
        painter.setPen(label);
        painter.setFont(shelfFont(11, QFont::Bold));
        painter.drawText(rect(), Qt::AlignCenter, m_letter);
    }

private:
    QString m_letter;
};

// A figure reads as a progress indicator from 0 to 100 holding the remaining percentage.
class UsageMetricAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit UsageMetricAccessible(ShelfUsageMetric* metric)
        : QAccessibleWidget(metric, QAccessible::ProgressBar), m_metric(metric) {}

    QString text(QAccessible::Text t) const override {
        // Name and value are read from the metric on each query, so they follow the last
        // ShelfUsageRow::apply without a copy here.
        if (t == QAccessible::Name)
            return m_metric->accessibleName();
        if (t == QAccessible::Value)
            return QString::number(m_metric->accessibilityValue());
        return QAccessibleWidget::text(t);
    }
    // Assistive technology finds the value interface through this cast. The static_cast matters
    // because the class has two bases: the void pointer has to address the
    // QAccessibleValueInterface part, not the start of the object.
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QVariant currentValue() const override { return m_metric->accessibilityValue(); }
    // The figure is read-only, so a request to set it is ignored.
    void setCurrentValue(const QVariant&) override {}
    QVariant maximumValue() const override { return 100; }
    QVariant minimumValue() const override { return 0; }
    QVariant minimumStepSize() const override { return 1; }

private:
    ShelfUsageMetric* m_metric;
};

QAccessibleInterface* usageAccessibleFactory(const QString&, QObject* object) {
    if (auto* metric = qobject_cast<ShelfUsageMetric*>(object))
        return new UsageMetricAccessible(metric);
    // Null for other objects lets Qt go on to its other factories.
    return nullptr;
}

} // namespace

// MARK: Amount

ShelfUsageAmount::ShelfUsageAmount(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ShelfUsageAmount::setTexts(const QString& amount, const QString& suffix, bool stale) {
    if (amount == m_amount && suffix == m_suffix && stale == m_stale)
        return;
    m_amount = amount;
    m_suffix = suffix;
    m_stale = stale;
    update();
}

namespace {

QFont usageAmountFont() {
    QFont font = shelfFont(16, QFont::DemiBold);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

QFont usageSuffixFont() { return shelfFont(10, QFont::Medium); }

} // namespace

bool ShelfUsageAmount::isTruncated() const {
    // Measures with the same fonts as paintEvent, so both agree on the width. Half a pixel is
    // tolerated: in a width of 60, texts of 60.4 still fit and texts of 60.6 count as truncated.
    const double needed = QFontMetricsF(usageAmountFont()).horizontalAdvance(m_amount) +
                          QFontMetricsF(usageSuffixFont()).horizontalAdvance(m_suffix);
    return needed > width() + 0.5;
}

void ShelfUsageAmount::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QFont amountFont = usageAmountFont();
    const QFont suffixFont = usageSuffixFont();
    const QFontMetricsF amountMetrics(amountFont);
    const QFontMetricsF suffixMetrics(suffixFont);
    const double suffixWidth = suffixMetrics.horizontalAdvance(m_suffix);
    const double amountWidth = amountMetrics.horizontalAdvance(m_amount);
    // Centres the larger font in the height and gives both texts that one baseline: with height
    // 20, ascent 15 and descent 4 it lies at 15.5, and the text runs from 0.5 to 19.5.
    const double baseline = (height() + amountMetrics.ascent() - amountMetrics.descent()) / 2;
    const double right = width();
    const QColor secondary = resolveShelfColor(ShelfColorRole::secondaryLabel, this);
    painter.setFont(suffixFont);
    painter.setPen(secondary);
    // Both texts are placed from the right edge: at width 80, with a suffix of 12 and an amount of
    // 30, the suffix starts at 68 and the amount at 38. When they do not fit, the amount starts
    // left of zero and is cut on that side.
    painter.drawText(QPointF(right - suffixWidth, baseline), m_suffix);
    painter.setFont(amountFont);
    painter.setPen(m_stale ? secondary : resolveShelfColor(ShelfColorRole::label, this));
    painter.drawText(QPointF(right - suffixWidth - amountWidth, baseline), m_amount);
}

// MARK: Metric

ShelfUsageMetric::ShelfUsageMetric(QWidget* parent) : QWidget(parent) {
    // The static's initialiser runs once per process, with the first figure made, so the
    // accessibility factory is in place before a figure can be queried.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(usageAccessibleFactory);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    m_period = new ShelfTextLabel(QString(), this);
    styleShelfLabel(m_period, ShelfColorRole::secondaryLabel, 11, QFont::Medium);
    m_period->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_period->setAccessibilityElement(false);
    m_amount = new ShelfUsageAmount(this);
}

void ShelfUsageMetric::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The two lines have fixed heights, 14 and then 20, so a figure needs 34 in height; only the
    // width follows the resize.
    m_period->setGeometry(0, 0, width(), 14);
    m_amount->setGeometry(0, 14, width(), 20);
}

// MARK: Row

ShelfUsageRow::ShelfUsageRow(ShelfProvider provider, QWidget* parent) : QWidget(parent), m_provider(provider) {
    // The row reads the factory only here, so it has to be installed before the summary is built.
    // No factory and a factory that returns null both lead to the letter mark.
    auto& factory = ShelfUsageSummary::markFactory();
    m_icon = factory ? factory(provider, this) : nullptr;
    if (!m_icon)
        m_icon = new LetterMark(provider, this);
    m_icon->setAccessibleName(QString());
    m_name = new ShelfTextLabel(ShelfUsageSummaryModel::providerTitle(provider), this);
    styleShelfLabel(m_name, ShelfColorRole::label, 12, QFont::DemiBold);
    m_freshness = new ShelfTextLabel(localized(QStringLiteral("이전 기록")), this);
    styleShelfLabel(m_freshness, ShelfColorRole::secondaryLabel, 10, QFont::Medium);
    m_freshness->setAccessibilityElement(false);
    m_freshness->hide();
    m_statusAction = new ShelfControl(QString(), std::nullopt, QString(), ShelfControl::Style::link,
                                      QStringLiteral("chevron.right"), this);
    m_statusAction->setTitleMaximumLines(2, 0.85);
    // Both metrics exist from the start and stay hidden until apply has a limit for them, so
    // layoutSubviews can place them without a check.
    for (int i = 0; i < 2; ++i) {
        auto* metric = new ShelfUsageMetric(this);
        metric->hide();
        m_metrics.append(metric);
    }
    m_divider = new QWidget(this);
    m_divider->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_divider->setAutoFillBackground(false);
    m_divider->hide();
}

// Takes the source text and looks it up itself; a text already localised would be looked up twice.
// The new title can need another height, hence the layout.
void ShelfUsageRow::setStatus(const QString& text) {
    const QString shown = localized(text);
    const QString provider = ShelfUsageSummaryModel::providerTitle(m_provider);
    const QString label = ShelfUsageSummaryModel::statusLabel(provider, shown);
    m_statusAction->updateTitle(shown, label);
    layoutSubviews();
}

// Can be called again with new data: each pass hides a metric whose limit is gone and brings the
// status button back once neither limit is present. The values that layoutSubviews reads are set
// first, since setStatus already lays the row out.
void ShelfUsageRow::apply(const NotchShelfProviderUsage& usage) {
    const ShelfUsageSummaryModel::RowContent content = ShelfUsageSummaryModel::rowContent(usage);
    m_showsCombinedPeriod = content.showsCombinedPeriod;
    m_freshness->setVisible(content.showsFreshness);
    if (content.status) {
        // rowContent already looked the text up; setStatus looks up the source text itself.
        setStatus(usage.kind() == NotchShelfProviderUsage::status ? usage.text() : QStringLiteral("사용량 데이터 없음"));
    }
    const std::optional<NotchShelfLimit> figures[2] = {content.first, content.second};
    const QString provider = ShelfUsageSummaryModel::providerTitle(m_provider);
    bool anyFigure = false;
    for (int i = 0; i < 2; ++i) {
        ShelfUsageMetric* metric = m_metrics[i];
        if (!figures[i]) {
            metric->hide();
            continue;
        }
        anyFigure = true;
        const ShelfUsageSummaryModel::MetricTexts texts =
            ShelfUsageSummaryModel::metricTexts(provider, *figures[i], content.isStale);
        metric->period()->setText(texts.period);
        metric->amount()->setTexts(texts.amount, texts.amountSuffix, content.isStale);
        metric->setAccessibleName(texts.accessibilityLabel);
        metric->setToolTip(plainToolTip(texts.tooltip));
        // This is the number UsageMetricAccessible reports as the current value, on its scale from
        // 0 to 100.
        metric->setAccessibilityValue(static_cast<int>(texts.remaining));
        metric->show();
    }
    m_statusAction->setVisible(!anyFigure);
    layoutSubviews();
}

void ShelfUsageRow::setShowsDivider(bool shows) {
    m_showsDivider = shows;
    m_divider->setVisible(shows);
}

void ShelfUsageRow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutSubviews();
}

void ShelfUsageRow::layoutSubviews() {
    // isVisibleTo asks whether the freshness label would show if the row did; isVisible would be
    // false while the row or an ancestor is hidden, and the frames would leave the label out.
    const ShelfUsageSummaryModel::RowFrames frames =
        ShelfUsageSummaryModel::rowFrames(width(), height(), m_freshness->isVisibleTo(this), m_showsCombinedPeriod);
    m_icon->setGeometry(frames.icon.toRect());
    m_name->setGeometry(frames.name.toRect());
    m_freshness->setGeometry(frames.freshness.toRect());
    // A status that one line does not hold takes two, in the row's height above its divider.
    QRectF status = frames.statusAction;
    const double needed = m_statusAction->titleHeightForWidth(static_cast<int>(status.width())) + 2;
    if (needed > status.height()) {
        // The height is capped 2 below the row's, and the button is centred in what the divider's
        // 1 leaves. In a row 44 high, a need of 34 gives y 4.5, and a need of 50 is cut to 42 at y
        // 0.5, before rounding.
        const double tall = std::min(needed, height() - 2.0);
        status = QRectF(status.x(), (height() - 1 - tall) / 2, status.width(), tall);
    }
    m_statusAction->setGeometry(status.toRect());
    m_metrics[0]->setGeometry(frames.metric1.toRect());
    m_metrics[1]->setGeometry(frames.metric2.toRect());
    m_divider->setGeometry(frames.divider.toRect());
    // The separator line takes the appearance's separator colour.
    QPalette palette = m_divider->palette();
    palette.setColor(QPalette::Window, shelfColors(effectiveShelfAppearance(this)).separator);
    m_divider->setPalette(palette);
    // The constructor left the fill off; it is turned on once the palette holds the separator
    // colour, which is what paints this plain widget.
    m_divider->setAutoFillBackground(true);
}

// MARK: Summary

std::function<QWidget*(ShelfProvider, QWidget*)>& ShelfUsageSummary::markFactory() {
    // Starts empty, and the returned reference lets a caller install a factory by assignment.
    static std::function<QWidget*(ShelfProvider, QWidget*)> factory;
    return factory;
}

ShelfUsageSummary::ShelfUsageSummary(std::function<void(const NotchShelfAction&)> onAction, QWidget* parent)
    : ShelfUsagePage(parent), m_onAction(std::move(onAction)) {
    assertShelfMainThread();
    m_caption = new ShelfTextLabel(localized(QStringLiteral("남은 한도")), this);
    styleShelfLabel(m_caption, ShelfColorRole::secondaryLabel, 11, QFont::DemiBold);
    m_details = new ShelfControl(localized(QStringLiteral("상세 보기")), std::nullopt,
                                 localized(QStringLiteral("AI 사용량 상세 보기")), ShelfControl::Style::link,
                                 QStringLiteral("chevron.right"), this);
    // The handlers hold the summary weakly, so one that outlives it does nothing. The details
    // handler reads m_providers when clicked and so passes on the list of the last update; a row's
    // handler keeps its own provider by value.
    QPointer<ShelfUsageSummary> weakSelf(this);
    m_details->setHandler([weakSelf] {
        if (weakSelf)
            weakSelf->report(NotchShelfAction::makeOpenUsageDetails(weakSelf->m_providers));
    });
    for (ShelfProvider provider : ShelfProvider::allCases()) {
        auto* row = new ShelfUsageRow(provider, this);
        row->statusAction()->setHandler([weakSelf, provider] {
            if (weakSelf)
                weakSelf->report(provider.openAction());
        });
        row->hide();
        m_rows[providerKey(provider)] = row;
    }
}

ShelfUsageSummary::~ShelfUsageSummary() = default;

ShelfUsageRow* ShelfUsageSummary::row(ShelfProvider provider) const {
    return m_rows.at(providerKey(provider));
}

void ShelfUsageSummary::report(const NotchShelfAction& action) {
    // The copy keeps the callable alive during the call, even if the callback destroys this
    // summary. An empty callback drops the action.
    if (auto callback = m_onAction)
        callback(action);
}

void ShelfUsageSummary::update(const NotchShelfState& state, const QList<ShelfProvider>& providers) {
    assertShelfMainThread();
    // Compared before the members are overwritten; afterwards the old values are gone and no
    // change could be seen.
    const bool needsLayout = providers != m_providers || state.density != m_density;
    m_providers = providers;
    m_density = state.density;
    m_accent = state.accent;

    const ShelfUsageSummaryModel::Header header =
        ShelfUsageSummaryModel::header(!providers.isEmpty(), !state.connectedProviders.isEmpty());
    m_caption->setText(header.caption);
    m_details->updateTitle(header.detailsTitle, header.detailsLabel);

    for (ShelfProvider provider : ShelfProvider::allCases()) {
        ShelfUsageRow* row = m_rows[providerKey(provider)];
        const bool shown = providers.contains(provider);
        row->setVisible(shown);
        // The last row is judged by the caller's order, not by that of allCases: for two
        // providers, the first listed gets a divider and the second does not. Testing shown first
        // also keeps last() from being called on an empty list.
        row->setShowsDivider(shown && providers.last() != provider);
        if (shown)
            row->apply(state.usage(provider));
    }
    // The provider list and the density decide where the rows lie; new figures alone are laid out
    // by each row's apply.
    if (needsLayout)
        layoutSubviews();
    applyAppearance();
}

QList<ShelfControl*> ShelfUsageSummary::focusableControls() const {
    // The details button comes first, then the rows' buttons in the order of the last update. A
    // row's button is listed even while its figures hide it.
    QList<ShelfControl*> controls{m_details};
    for (ShelfProvider provider : m_providers)
        controls.append(m_rows.at(providerKey(provider))->statusAction());
    return controls;
}

void ShelfUsageSummary::applyAppearance() {
    const bool dark = isDarkAppearance(effectiveShelfAppearance(this));
    const QColor accent = shelfAccentColor(m_accent);
    m_details->applyPalette(accent, dark);
    // Hidden rows are coloured too, so a row shown later already has the current accent.
    for (auto& [provider, row] : m_rows)
        row->statusAction()->applyPalette(accent, dark);
}

QSizeF ShelfUsageSummary::preferredSize() const {
    return ShelfUsageSummaryModel::preferredSize(m_density, static_cast<int>(m_providers.size()));
}

QMarginsF ShelfUsageSummary::inlineInsets() const {
    return ShelfUsageSummaryModel::inlineInsets(m_density);
}

void ShelfUsageSummary::resizeEvent(QResizeEvent* event) {
    ShelfUsagePage::resizeEvent(event);
    layoutSubviews();
}

void ShelfUsageSummary::changeEvent(QEvent* event) {
    ShelfUsagePage::changeEvent(event);
    // The buttons are handed a finished accent and dark flag, so these have to be worked out again
    // when the palette or style changes.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        applyAppearance();
}

void ShelfUsageSummary::showEvent(QShowEvent* event) {
    ShelfUsagePage::showEvent(event);
    // Filled before it was pushed into the shelf: the buttons follow the shelf's appearance.
    applyAppearance();
}

void ShelfUsageSummary::layoutSubviews() {
    const ShelfUsageSummaryModel::SummaryFrames frames =
        ShelfUsageSummaryModel::summaryFrames(width(), m_density, static_cast<int>(m_providers.size()));
    m_caption->setGeometry(frames.caption.toRect());
    m_details->setGeometry(frames.details.toRect());
    // summaryFrames was asked for as many rows as m_providers holds, and rows[i] belongs to the
    // provider at i. Rows of other providers are hidden and keep their old frames.
    for (int i = 0; i < m_providers.size(); ++i) {
        ShelfUsageRow* row = m_rows[providerKey(m_providers[i])];
        row->setGeometry(frames.rows[i].toRect());
        // A hidden summary gets no resize events until shown; its rows are placed now.
        row->layoutSubviews();
    }
}

} // namespace brevold
