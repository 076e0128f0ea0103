/*
 * Lays out the converter's controls and keeps them in step with its model. User actions call the
 * model's setters, the model answers with changed, and refresh() writes the whole state back into
 * the widgets. The widgets hold no state of their own that counts, so a new control needs both a
 * setter connection and a line in refresh(). Resizing also runs refresh(), because the result's
 * font size depends on the room it has.
 */
#include "app/tools/ShelfUnitConverter.h"

#include "app/ai/Announcer.h"
#include "app/ai/ShelfLanguageInput.h"
#include "core/text/Localization.h"
#include "app/shelf/ControlFocusKeeper.h"
#include "app/shelf/ShelfSymbols.h"
#include "app/shelf/ShelfLabel.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

namespace brevold {

namespace {

// The arrow between the value and the result; decoration only.
class ArrowMark : public QWidget {
public:
    using QWidget::QWidget;
    QSize sizeHint() const override { return {10, 10}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // Takes the colour from the palette at each paint, so the arrow follows the panel's
        // appearance.
        paintShelfSymbol(p, QStringLiteral("arrow.right"), QRectF(rect()), palette().color(QPalette::PlaceholderText),
                         ShelfSymbolWeight::semibold);
    }
};

} // namespace

ShelfUnitConverter::ShelfUnitConverter(Pasteboard& pasteboard, Announcer& announcer, const QString& locale,
                                       QWidget* parent)
    : ShelfToolPanel(parent), m_model(pasteboard, locale), m_announcer(announcer) {
    setObjectName(QStringLiteral("tool-unitConverter"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 0);
    layout->setSpacing(8);

    auto* families = new QWidget(this);
    families->setAccessibleName(localized(QStringLiteral("측정 종류")));
    auto* segments = new QHBoxLayout(families);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(4);
    // The buttons are appended in the order of allCases(); refresh() pairs button i with case i
    // and relies on that.
    for (ShelfUnitFamily family : ShelfUnitFamily::allCases()) {
        auto* segment = new ShelfAskAIButton(localized(family.rawValue()), false, families);
        segment->setSegmentLook(true);
        segment->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        segment->setAccessibleName(localized(family.rawValue()));
        connect(segment, &QPushButton::clicked, this, [this, family] { m_model.setFamily(family); });
        segments->addWidget(segment);
        m_families << segment;
    }
    layout->addWidget(families);

    // Made after the kinds, so that Tab meets them in the order the panel reads.
    m_field = new QLineEdit(this);
    m_source = new QComboBox(this);
    m_target = new QComboBox(this);
    m_result = plainLabel({}, this);
    m_copy = new ShelfAskAIButton(QString(), false, this);
    m_field->setObjectName(QStringLiteral("tool-unitConverter-field"));
    m_copy->setObjectName(QStringLiteral("tool-unitConverter-copy"));
    m_source->setObjectName(QStringLiteral("tool-unitConverter-from"));
    m_target->setObjectName(QStringLiteral("tool-unitConverter-to"));
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    m_field->setPlaceholderText(localized(QStringLiteral("값")));
    m_field->setAccessibleName(localized(QStringLiteral("변환할 값")));
    m_field->setText(m_model.input());
    m_field->setFixedWidth(64);
    QFont digits = m_field->font();
    m_field->setFont(digits);
    m_source->setAccessibleName(localized(QStringLiteral("원래 단위")));
    m_target->setAccessibleName(localized(QStringLiteral("결과 단위")));
    for (QComboBox* picker : {m_source, m_target})
        picker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    auto* arrow = new ArrowMark(this);
    arrow->setAccessibleName(QString());
    QFont resultFont = digits;
    resultFont.setWeight(QFont::DemiBold);
    m_result->setFont(resultFont);
    m_result->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_result->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // An ignored width hint keeps a long result from widening the row. The label takes what the
    // other controls leave, through its stretch of 1.
    m_result->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_copy->setFixedWidth(30);
    row->addWidget(m_field);
    row->addWidget(m_source);
    row->addWidget(arrow);
    row->addWidget(m_result, 1);
    row->addWidget(m_target);
    row->addWidget(m_copy);
    layout->addLayout(row);
    layout->addStretch(1);

    // Needed before the first refresh(): m_filledFamily starts as length, so refresh() would see
    // nothing to fill if the model starts with length too.
    fillPickers();
    // textEdited and activated fire for user actions only. The setText() and setCurrentIndex()
    // calls in refresh() therefore do not come back to the model as new input.
    connect(m_field, &QLineEdit::textEdited, &m_model, &ShelfUnitConverterModel::setInput);
    connect(m_source, &QComboBox::activated, &m_model, &ShelfUnitConverterModel::setSource);
    connect(m_target, &QComboBox::activated, &m_model, &ShelfUnitConverterModel::setTarget);
    connect(m_copy, &QPushButton::clicked, this, [this] {
        // Announced only when copy() returns a text; without one there is nothing to report.
        if (const std::optional<QString> written = m_model.copy())
            m_announcer.announce(this, localizedFormat(QStringLiteral("%@ 복사됨"), {*written}));
    });
    connect(&m_model, &ShelfUnitConverterModel::changed, this, &ShelfUnitConverter::refresh);
    // No focus proxy: it would move the value ahead of the kinds in the Tab order. The panel opens
    // with the keyboard in the value all the same (the first text field of a panel takes it).
    refresh();
}

// The width left for the result has changed, so whether it must shrink or be cut is decided anew.
void ShelfUnitConverter::resizeEvent(QResizeEvent* event) {
    ShelfToolPanel::resizeEvent(event);
    refresh();
}

// Both pickers offer the same units, the symbols of the current family. Filling leaves them on the
// first entry, so the caller must then set the model's indexes, as refresh() does.
void ShelfUnitConverter::fillPickers() {
    const QStringList symbols = m_model.family().unitSymbols();
    for (QComboBox* picker : {m_source, m_target}) {
        // Emptying and filling a combo box changes its current index; the blocker keeps those
        // passing states from being signalled.
        const QSignalBlocker blocker(picker);
        picker->clear();
        picker->addItems(symbols);
    }
    m_filledFamily = m_model.family();
}

void ShelfUnitConverter::refresh() {
    // Must come before the indexes are set below, since they count within the current family's
    // units. Refilling only on a change of family leaves the lists alone while the user types.
    if (m_filledFamily != m_model.family())
        fillPickers();
    for (int i = 0; i < m_families.size(); ++i)
        m_families[i]->setProminent(ShelfUnitFamily::allCases().at(i) == m_model.family());
    m_source->setCurrentIndex(m_model.source());
    m_target->setCurrentIndex(m_model.target());
    // setText() moves the cursor to the end, so it is skipped when the texts agree. Otherwise
    // typing in the middle of a number would throw the cursor out of place.
    if (m_field->text() != m_model.input())
        m_field->setText(m_model.input());

    const std::optional<QString> shown = m_model.shownText();
    const std::optional<QString> copied = m_model.copiedText();
    const QString prompt = localized(QStringLiteral("숫자를 입력하세요"));
    // One line that shrinks to 80 % before it is cut.
    QFont font = m_result->font();
    // Starts from the panel's size, not the label's last one, so a result that was shrunk grows
    // back once it fits.
    font.setPointSizeF(this->font().pointSizeF());
    const QString text = shown.value_or(QStringLiteral("—"));
    // Before the first layout the width can be 0, which gives a room of 1. The text is then set
    // uncut, as cutting it to one pixel would leave nothing readable.
    const int room = std::max(m_result->width(), 1);
    // With a 10-point font and a room of 100, a text 120 wide drops to 8 points and about 96,
    // which fits. One 150 wide still needs about 120 and is cut with an ellipsis.
    if (QFontMetrics(font).horizontalAdvance(text) > room)
        font.setPointSizeF(this->font().pointSizeF() * 0.8);
    m_result->setFont(font);
    m_result->setText(room > 1 ? QFontMetrics(font).elidedText(text, Qt::ElideRight, room) : text);
    // The tooltip and accessible name use the model's texts, not the label's, so they stay whole
    // when the label is cut. Without a result both give the prompt to enter a number.
    m_result->setToolTip(plainToolTip(copied.value_or(prompt)));
    m_result->setAccessibleName(shown ? localizedFormat(QStringLiteral("변환 결과 %@"),
                                                        {*shown + QLatin1Char(' ') + m_model.targetSymbol()})
                                      : prompt);

    // The model remembers a copy through this count; while it is present the button shows a check
    // mark and is named as copied.
    const bool justCopied = m_model.copiedChangeCount().has_value();
    ControlFocusKeeper::setAvailable(m_copy, m_model.convertedValue().has_value());
    m_copy->setSymbol(justCopied ? QStringLiteral("checkmark") : QStringLiteral("document.on.document"));
    m_copy->setAccessibleName(localized(justCopied ? QStringLiteral("복사됨") : QStringLiteral("결과 복사")));
    m_copy->setToolTip(m_copy->accessibleName());
}

} // namespace brevold
