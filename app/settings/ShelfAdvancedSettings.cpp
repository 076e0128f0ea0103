/*
 * Offers a button that asks a state machine for a test haptic and shows the machine's answer. A
 * click goes to the machine, its changed signal comes back to render(), and render() turns the
 * machine's state into layer opacity, accessible description and the enabled flag.
 * refreshAvailability() feeds the machine from the stored switches. Hiding the button or a change
 * of the focused window resets the machine.
 */
#include "app/settings/ShelfAdvancedSettings.h"

#include "app/core/ShelfAdvancedPreferences.h"
#include "core/text/Localization.h"
#include "app/settings/model/ShelfHapticPreviewMachine.h"
#include "app/shelf/ShelfSymbols.h"
#include "platform/defaults/Defaults.h"
#include "app/shelf/ShelfLabel.h"

#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QGuiApplication>
#include <QWindow>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>

namespace brevold {

namespace {

// A switch that was never stored counts as on: boolValue() then holds nothing and value_or()
// supplies true.
bool momentOn(const Defaults& defaults, ShelfHapticFeedback feedback) {
    return defaults.boolValue(feedback.defaultsKey()).value_or(true);
}

} // namespace

ShelfHapticPreviewControls::ShelfHapticPreviewControls(bool enabled, Defaults& defaults, HapticPerformer& performer,
                                                       QWidget* parent)
    : QPushButton(parent), m_enabled(enabled), m_defaults(defaults),
      m_machine(new ShelfHapticPreviewMachine(performer, {}, this)) {
    setObjectName(QStringLiteral("hapticTest"));
    const QString hint = localized(QStringLiteral("Linux에는 트랙패드 햅틱을 낼 장치가 없어 이 설정은 아무 효과가 없습니다."));
    setToolTip(plainToolTip(hint));
    setAccessibleName(localized(QStringLiteral("햅틱 테스트")));
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(12, 4, 12, 4);
    auto* text = plainLabel(localized(QStringLiteral("햅틱 테스트")));
    text->setAlignment(Qt::AlignCenter);
    auto* sent = new QWidget;
    auto* sentRow = new QHBoxLayout(sent);
    sentRow->setContentsMargins(0, 0, 0, 0);
    sentRow->setSpacing(4);
    auto* check = plainLabel();
    check->setPixmap(shelfSymbolPixmap(QStringLiteral("checkmark"), palette().color(QPalette::ButtonText), 14,
                                       devicePixelRatioF()));
    sentRow->addStretch(1);
    sentRow->addWidget(check);
    sentRow->addWidget(plainLabel(localized(QStringLiteral("요청됨"))));
    sentRow->addStretch(1);
    // Both layers share grid cell 0,0, so the cell fits the larger of them and swapping their
    // opacity moves nothing. They let mouse events through so that a click on the text still
    // reaches the button. render() casts graphicsEffect() without a check, so each layer needs its
    // opacity effect from here on.
    for (QWidget* layer : {static_cast<QWidget*>(text), sent}) {
        layer->setAttribute(Qt::WA_TransparentForMouseEvents);
        layer->setGraphicsEffect(new QGraphicsOpacityEffect(layer));
        grid->addWidget(layer, 0, 0);
    }
    m_text = text;
    m_sent = sent;
    // QPushButton works out its size from its own text and icon, which are unset here, so the
    // grid's size has to be passed on by hand.
    setMinimumSize(grid->sizeHint());
    connect(this, &QPushButton::clicked, m_machine, &ShelfHapticPreviewMachine::click);
    connect(m_machine, &ShelfHapticPreviewMachine::changed, this, &ShelfHapticPreviewControls::render);
    // An app window losing activation cancels a waiting test.
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, m_machine, &ShelfHapticPreviewMachine::reset);
    // Must come after m_text and m_sent are set, because it ends in render(), which dereferences
    // both.
    refreshAvailability();
    render();
}

ShelfHapticPreviewControls::~ShelfHapticPreviewControls() = default;

void ShelfHapticPreviewControls::refreshAvailability() {
    // The master switch wins: with m_enabled false the stored moments do not matter. With it true,
    // one moment is enough, so opening stored as off and dragTarget never stored still leaves the
    // test available. m_enabled is fixed at construction, so a later change of the master switch
    // does not arrive here.
    m_machine->setAvailable(m_enabled && (momentOn(m_defaults, ShelfHapticFeedback::opening) ||
                                          momentOn(m_defaults, ShelfHapticFeedback::dragTarget)));
    render();
}

void ShelfHapticPreviewControls::render() {
    const bool sent = m_machine->requestSent();
    static_cast<QGraphicsOpacityEffect*>(m_text->graphicsEffect())->setOpacity(sent ? 0 : 1);
    static_cast<QGraphicsOpacityEffect*>(m_sent->graphicsEffect())->setOpacity(sent ? 1 : 0);
    setAccessibleDescription(sent ? localized(QStringLiteral("햅틱 요청됨")) : QString());
    setEnabled(m_machine->isAvailable());
}

void ShelfHapticPreviewControls::hideEvent(QHideEvent* event) {
    m_machine->reset();
    QPushButton::hideEvent(event);
}

} // namespace brevold
