/*
 * Shows the weather for a chosen place or the current location: a header, a block with either the
 * reading or a message, and a footer with the attribution, settings and refresh controls. The
 * widgets are built once, and render() fills them from the store. It runs on the store's change
 * signal, on showing and on a minute tick that also asks the store to refresh. The tick is started
 * by showEvent and stopped by hideEvent, and the injected clock m_now supplies every time used.
 */
#include "app/weather/ShelfWeatherDetail.h"

#include "core/text/Localization.h"
#include "app/shelf/ControlFocusKeeper.h"
#include "app/shelf/KeyboardLinkLabel.h"
#include "app/shelf/ShelfControl.h"
#include "app/shelf/ShelfLabel.h"
#include "app/shelf/ShelfSymbols.h"
#include "app/shelf/ShelfToolPalette.h"
#include "app/weather/model/ShelfWeatherAPI.h"

#include <QDesktopServices>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace brevold {

namespace {

// Returns the label it was given, so it can wrap a plainLabel call in a single expression.
QLabel* secondary(QLabel* label) {
    tintShelfText(label, 0.55);
    return label;
}

} // namespace

// The opening time is read through m_now, since the parameter has been moved from by then. So
// m_now must be declared before m_openedAt in the class, and the clock passed in must be callable.
ShelfWeatherDetail::ShelfWeatherDetail(ShelfWeatherStore& weather, std::function<void()> chooseSource,
                                       ShelfWeatherStore::Now now, QWidget* parent)
    : QWidget(parent), m_weather(&weather), m_chooseSource(std::move(chooseSource)), m_now(std::move(now)),
      m_openedAt(m_now()), m_timer(new QTimer(this)) {
    setObjectName(QStringLiteral("weatherDetail"));
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(16, 8, 16, 8);
    stack->setSpacing(10);

    m_header = new QWidget(this);
    auto* header = new QVBoxLayout(m_header);
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(3);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(6);
    m_headerSymbol = new ShelfSymbolView(QStringLiteral("location"), 15, ShelfSymbolWeight::semibold, m_header);
    m_headerSymbol->setFixedSize(18, 18);
    m_title = plainLabel({}, m_header);
    m_title->setFont(shelfFont(15, QFont::DemiBold));
    titleRow->addWidget(m_headerSymbol);
    titleRow->addWidget(m_title, 1);
    header->addLayout(titleRow);
    m_region = secondary(plainLabel({}, m_header));
    m_region->setFont(shelfFont(11));
    header->addWidget(m_region);
    stack->addWidget(m_header);

    m_ready = new QWidget(this);
    auto* ready = new QHBoxLayout(m_ready);
    ready->setContentsMargins(0, 0, 0, 0);
    ready->setSpacing(12);
    m_conditionSymbol = new ShelfSymbolView(QString(), 34, ShelfSymbolWeight::medium, m_ready);
    m_conditionSymbol->setFixedSize(40, 40);
    m_conditionSymbol->setTint(palette().color(QPalette::Highlight));
    ready->addWidget(m_conditionSymbol);
    auto* readingText = new QVBoxLayout;
    readingText->setSpacing(2);
    m_temperature = plainLabel({}, m_ready);
    QFont temperatureFont = shelfFont(30, QFont::DemiBold);
    temperatureFont.setStyleHint(QFont::Monospace, QFont::PreferDefault);
    m_temperature->setFont(temperatureFont);
    m_condition = secondary(plainLabel({}, m_ready));
    readingText->addWidget(m_temperature);
    readingText->addWidget(m_condition);
    ready->addLayout(readingText);
    ready->addStretch(1);
    stack->addWidget(m_ready);

    // Takes turns with the reading block above: render() shows exactly one of the two.
    m_message = new QWidget(this);
    auto* message = new QHBoxLayout(m_message);
    message->setContentsMargins(0, 0, 0, 0);
    message->setSpacing(6);
    m_messageSymbol = new ShelfSymbolView(QString(), 13, ShelfSymbolWeight::regular, m_message);
    m_messageSymbol->setFixedSize(16, 16);
    m_messageText = plainLabel({}, m_message);
    m_busy = new QProgressBar(m_message);
    // An empty range makes Qt draw a moving busy bar instead of a percentage.
    m_busy->setRange(0, 0);
    m_busy->setTextVisible(false);
    m_busy->setFixedSize(36, 6);
    message->addWidget(m_busy);
    message->addWidget(m_messageSymbol);
    message->addWidget(m_messageText, 1);
    stack->addWidget(m_message);

    // Takes up the spare height, which keeps the divider and footer at the bottom whichever block
    // is showing.
    stack->addStretch(1);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setForegroundRole(QPalette::Mid);
    stack->addWidget(divider);

    auto* footer = new QHBoxLayout;
    auto* link = new KeyboardLinkLabel(QString(), this);
    m_attribution = link;
    link->setFont(shelfFont(11));
    // Writes through m_attribution, so that member has to be assigned first.
    setAttributionText();
    link->setOpenExternalLinks(true);
    link->setAccessibleName(localized(QStringLiteral("날씨 데이터 · Open-Meteo")));
    footer->addWidget(link);
    footer->addStretch(1);
    m_settings = new QPushButton(localized(QStringLiteral("날씨 설정")), this);
    m_settings->setFlat(true);
    connect(m_settings, &QPushButton::clicked, this, [this] {
        // Calling an empty std::function throws, so without a callback the button does nothing.
        if (m_chooseSource)
            m_chooseSource();
    });
    footer->addWidget(m_settings);
    m_refresh = new QToolButton(this);
    m_refresh->setAutoRaise(true);
    m_refresh->setIcon(QIcon::fromTheme(shelfSymbolThemeIconName(QStringLiteral("arrow.clockwise"))));
    if (m_refresh->icon().isNull())
        m_refresh->setText(QStringLiteral("↻")); // no icon theme on this desktop
    m_refresh->setToolTip(localized(QStringLiteral("새로 고침")));
    m_refresh->setAccessibleName(localized(QStringLiteral("새로 고침")));
    connect(m_refresh, &QToolButton::clicked, this, &ShelfWeatherDetail::refreshNow);
    footer->addWidget(m_refresh);
    stack->addLayout(footer);

    // Single shot, because each timeout works out its own wait and a late tick does not push back
    // the ones after it.
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, [this] {
        tick();
        scheduleTick();
    });
    connect(&weather, &ShelfWeatherStore::changed, this, &ShelfWeatherDetail::render);
    // Fills the labels without waiting for a first change signal. It has to come last, as it
    // touches widgets from all three parts.
    render();
}

// Decides both whether the refresh button is available and whether refreshNow acts.
bool ShelfWeatherDetail::canRefresh(const ShelfWeatherStore& weather) {
    if (weather.refreshing() || !weather.hasWeatherSource())
        return false;
    // A chosen place does not depend on location permission, so the states below matter only for
    // the current location.
    if (!weather.usesCurrentLocation())
        return true;
    using State = ShelfWeatherStore::LocationState;
    const State state = weather.locationState();
    return state != State::permissionRequired && state != State::requestingPermission && state != State::denied;
}

void ShelfWeatherDetail::tick() {
    if (m_weather)
        m_weather->refresh(false, m_now());
    // Drawn even if the store has signalled nothing, because what it displays also depends on the
    // time passed to it.
    render();
}

void ShelfWeatherDetail::refreshNow() {
    // Checked again here, since the button's state is only as recent as the last render.
    if (m_weather && canRefresh(*m_weather))
        m_weather->refresh(true, m_now());
}

void ShelfWeatherDetail::scheduleTick() {
    // Ticks fall on the opening time plus whole minutes, however late the last one ran.
    ++m_ticks;
    // Opened at 12:00:00, with the first tick running at 12:01:00.3, m_ticks becomes 2 and the
    // next is due at 12:02:00, a wait of 59.7 seconds. The product is taken in 64 bits because an
    // int of milliseconds would overflow after 35,791 ticks.
    const qint64 next = m_openedAt.toMSecsSinceEpoch() + qint64(m_ticks) * 60000;
    const qint64 wait = next - m_now().toMSecsSinceEpoch();
    // An overdue tick runs at once instead of getting a negative wait, and a clock set back cannot
    // stretch the wait beyond a minute.
    m_timer->start(static_cast<int>(std::clamp<qint64>(wait, 0, 60000)));
}

// The link takes the shelf's link colour: rich text would colour it with the desktop's link
// blue, which cannot be read on the dark shelf.
void ShelfWeatherDetail::setAttributionText() {
    // The three values go in through one arg call, which replaces all markers in a single pass.
    // Chained calls could mistake a percent code in the encoded URL for a marker.
    m_attribution->setText(QStringLiteral("<a href=\"%1\" style=\"color: %2\">%3</a>")
                               .arg(ShelfWeatherAPI::weatherAttributionURL().toString(QUrl::FullyEncoded),
                                    palette().color(QPalette::Link).name(),
                                    localized(QStringLiteral("날씨 데이터 · Open-Meteo")).toHtmlEscaped()));
}

void ShelfWeatherDetail::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    applyShelfPalette(this);
    // The colour is written into the link's markup, so a new palette reaches it only when the text
    // is set again.
    setAttributionText();
    render();
    // A running timer means the ticks are already under way. Scheduling again would count one tick
    // too many and skip a minute.
    if (m_timer->isActive())
        return;
    tick();
    scheduleTick();
}

void ShelfWeatherDetail::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    m_timer->stop();
    // Counts the whole minutes since opening, so ticks resume on the same grid. Opened at 12:00:00
    // and hidden at 12:05:20, this gives 5; shown again at 12:05:40, the panel ticks at once and
    // then at 12:06:00.
    m_ticks = static_cast<int>((m_now().toMSecsSinceEpoch() - m_openedAt.toMSecsSinceEpoch()) / 60000);
}

QString ShelfWeatherDetail::statusText() const {
    // isVisibleTo ignores whether the panel itself is on screen, so the right text is returned
    // even while it is hidden; isVisible would be false then.
    if (m_ready->isVisibleTo(this))
        return m_temperature->text() + QLatin1Char('\n') + m_condition->text();
    return m_messageText->text();
}

void ShelfWeatherDetail::render() {
    if (!m_weather)
        return;
    const ShelfWeatherStore& weather = *m_weather;
    // Header.
    m_headerSymbol->setVisible(weather.usesCurrentLocation());
    if (weather.usesCurrentLocation()) {
        m_title->setText(localized(QStringLiteral("내 위치")));
        m_region->hide();
    } else if (weather.location()) {
        m_title->setText(weather.location()->name);
        const QString region = weather.location()->displayName();
        m_region->setText(region);
        m_region->setVisible(!region.isEmpty());
    } else {
        m_title->clear();
        m_region->hide();
    }
    // An empty title is hidden so that it does not leave a blank label in the row.
    m_title->setVisible(!m_title->text().isEmpty());

    // Status block, from the store at the current clock time.
    using Kind = ShelfWeatherStore::Display::Kind;
    // Taken once, so the choice of block, the text and the busy bar all follow the same answer.
    const ShelfWeatherStore::Display shown = weather.display(m_now());
    m_ready->setVisible(shown.kind == Kind::ready);
    m_message->setVisible(shown.kind != Kind::ready);
    QString symbol;
    QString text;
    switch (shown.kind) {
    case Kind::ready: {
        const ShelfWeatherCondition condition = shown.reading.condition();
        m_conditionSymbol->setSymbol(condition.symbol);
        m_temperature->setText(shown.reading.temperatureText());
        m_condition->setText(shown.stale ? localizedFormat(QStringLiteral("%@ · 지난 데이터"), {condition.title}) : condition.title);
        break;
    }
    case Kind::currentLocation:
        // While the display says locating, the title comes from the store's own location state;
        // otherwise from the state in the display.
        text = ShelfWeatherStore::title(shown.state == ShelfWeatherStore::LocationState::locating ? weather.locationState()
                                                                                                  : shown.state);
        // No symbol while locating, as the busy bar stands in its place.
        if (shown.state != ShelfWeatherStore::LocationState::locating)
            symbol = QStringLiteral("location.slash");
        break;
    // This case and loading leave the symbol empty, which hides its view further down.
    case Kind::needsLocation: text = localized(QStringLiteral("날씨 위치 선택")); break;
    case Kind::loading: text = localized(QStringLiteral("날씨 확인 중…")); break;
    case Kind::unavailable:
        text = localized(QStringLiteral("날씨를 불러올 수 없음"));
        symbol = QStringLiteral("cloud.slash");
        break;
    }
    // Locating and loading show a small progress indicator before their title.
    m_busy->setVisible(shown.kind == Kind::loading ||
                       (shown.kind == Kind::currentLocation && shown.state == ShelfWeatherStore::LocationState::locating));
    m_messageSymbol->setSymbol(symbol);
    m_messageSymbol->setVisible(!symbol.isEmpty());
    // Resolved at each render, so the tint keeps up with a palette applied after construction.
    m_messageSymbol->setTint(resolveShelfColor(ShelfColorRole::secondaryLabel, this));
    m_messageText->setText(text);
    ControlFocusKeeper::setAvailable(m_refresh, canRefresh(weather));
}

} // namespace brevold
