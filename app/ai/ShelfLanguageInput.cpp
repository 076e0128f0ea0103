/*
 * Builds the controls through which the text of a language request is written and its outcome
 * read. The input and output views do not know each other: both work on one ShelfLanguageRequest,
 * the first writing its draft, the second redrawing itself from its completion, stale and copied
 * state when the request signals a change. The input view also hands its box to the input context,
 * which starts from there to look through the window for uncommitted input method text. Request,
 * pasteboard and announcer are held by reference, so they must outlive the views that use them.
 */
#include "app/ai/ShelfLanguageInput.h"

#include "app/ai/Announcer.h"
#include "app/ai/ShelfLongTextView.h"
#include "app/shelf/ShelfToolPalette.h"
#include "app/ai/model/ShelfLanguageRequest.h"
#include "app/shelf/KeyboardGuide.h"
#include "core/text/Localization.h"
#include "app/shelf/ShelfSymbols.h"
#include "app/shelf/ShelfLabel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextEdit>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>

namespace brevold {

namespace {

// Replaces the alpha instead of scaling it. Callers that want to keep a translucent palette
// colour's own alpha multiply it in first: a fill of 0.09 on a colour of alpha 0.8 is passed as
// 0.072.
QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(static_cast<float>(alpha));
    return color;
}

// Preedit text belongs to the layout of a block and not to the document's text, so the plain text
// would not show it. Each block is asked in turn; one without a layout counts as having none.
bool editorHasPreedit(const QTextDocument* document) {
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        if (block.layout() && !block.layout()->preeditAreaText().isEmpty()) return true;
    }
    return false;
}

// A rounded box in the primary colour at 5.5 %, behind the editor and the result.
class RoundedBox : public QWidget {
public:
    explicit RoundedBox(QWidget* parent) : QWidget(parent) { KeyboardGuide::markRingFrame(this); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(withAlpha(palette().color(QPalette::WindowText), 0.055));
        p.drawRoundedRect(QRectF(rect()), 8, 8);
        KeyboardGuide::paintRing(p, this, QRectF(rect()), 8);
    }
};

// A borderless symbol button. The style's focus frame for such a button is a faint line that
// cannot be told from the shelf: the keyboard's ring here is the shelf's own, outside the symbol.
class SymbolButton : public QToolButton {
public:
    explicit SymbolButton(QWidget* parent) : QToolButton(parent) {
        KeyboardGuide::markRingFrame(this);
        // Hover makes Qt repaint on enter and leave; paintEvent reads underMouse() and keeps no
        // flag of its own.
        setAttribute(Qt::WA_Hover);
        setFixedSize(20, 20);
        setIconSize(QSize(14, 14));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor primary = palette().color(QPalette::WindowText);
        // Pressed wins over hovered, and a disabled button gives no hover feedback. Zero means
        // that no background is drawn.
        const double fill = isDown() ? 0.15 : (underMouse() && isEnabled() ? 0.09 : 0);
        if (fill > 0) {
            p.setPen(Qt::NoPen);
            p.setBrush(withAlpha(primary, fill * primary.alphaF()));
            p.drawRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 4, 4);
        }
        // Centres the icon by hand: with a 20 wide button and a 14 wide icon it starts at 3, one
        // unit inside the background, which is inset by 2.
        const QRect symbol(QPoint((width() - iconSize().width()) / 2, (height() - iconSize().height()) / 2), iconSize());
        icon().paint(&p, symbol, Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled);
        KeyboardGuide::paintRing(p, this, QRectF(rect()), 5);
    }
};

} // namespace

QLabel* shelfCaptionLabel(const QString& text, QWidget* parent) {
    auto* label = plainLabel(text, parent);
    QFont font = label->font();
    font.setPixelSize(11);
    label->setFont(font);
    tintShelfText(label, 0.55);
    return label;
}

// Walks the widget tree depth first and stops at the first hit. A hidden widget ends the search
// for everything below it, so an editor on a hidden page does not count.
bool ShelfLanguageInputContext::hasMarkedText(const QWidget* view) {
    if (!view || !view->isVisible()) return false;
    // For an editable editor its own document settles the answer and its children are not
    // searched. A read-only one falls through to the children like a plain widget.
    if (auto* plain = qobject_cast<const QPlainTextEdit*>(view); plain && !plain->isReadOnly())
        return editorHasPreedit(plain->document());
    if (auto* rich = qobject_cast<const QTextEdit*>(view); rich && !rich->isReadOnly())
        return editorHasPreedit(rich->document());
    // The children of a QObject include layouts and other objects that are not widgets; the cast
    // skips them.
    for (QObject* child : view->children()) {
        if (auto* widget = qobject_cast<QWidget*>(child); widget && hasMarkedText(widget)) return true;
    }
    return false;
}

bool ShelfLanguageInputContext::isComposing() const {
    // The QPointer turns null when the anchor is destroyed, so a question asked after the view has
    // gone is answered with false.
    if (!m_anchor) return false;
    // The search starts at the window and not at the anchor, so a composition in another field of
    // the same window counts too.
    QWidget* window = m_anchor->window();
    return window && hasMarkedText(window);
}

ShelfLanguageEditor::ShelfLanguageEditor(QWidget* parent) : ShelfTextEditor(parent) {
    setFrameShape(QFrame::NoFrame);
    // Tab moves on to the next control and is not typed into the text.
    setTabChangesFocus(true);
    // Viewport and frame stay unpainted so that the translucent box behind the editor shows
    // through.
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setBackgroundVisible(false);
}

ShelfAskAIButton::ShelfAskAIButton(const QString& text, bool prominent, QWidget* parent)
    : QPushButton(text, parent), m_prominent(prominent) {
    setCursor(Qt::PointingHandCursor);
    QFont f = font();
    f.setPixelSize(12);
    // The weight is chosen here only; setProminent leaves the font as it is.
    f.setWeight(prominent ? QFont::DemiBold : QFont::Medium);
    setFont(f);
    // Reached with Tab but not by a click, so pressing the button leaves the focus in the field
    // being edited.
    setFocusPolicy(Qt::TabFocus);
}

// Adds up text, symbol (12 wide, with a gap of 5 if text follows), hint (after a gap of 7) and the
// padding on both sides. A prominent button with a symbol and a text 60 wide gets 60 + 17 + 22 =
// 99. paintEvent subtracts the same padding and steps by the same gaps, so the two must change
// together.
QSize ShelfAskAIButton::sizeHint() const {
    const QFontMetrics metrics(font());
    int width = metrics.horizontalAdvance(text());
    if (!m_symbol.isEmpty()) width += 12 + (text().isEmpty() ? 0 : 5);
    if (!m_hint.isEmpty()) width += 7 + metrics.horizontalAdvance(m_hint);
    return {width + 2 * (m_prominent ? 11 : 7), 30};
}

void ShelfAskAIButton::enterEvent(QEnterEvent* event) {
    m_hovered = true;
    update();
    QPushButton::enterEvent(event);
}

void ShelfAskAIButton::leaveEvent(QEvent* event) {
    m_hovered = false;
    update();
    QPushButton::leaveEvent(event);
}

void ShelfAskAIButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor primary = palette().color(QPalette::WindowText);
    // Lightness runs from 0 to 255; a window colour in the lower half counts as dark.
    const bool dark = palette().color(QPalette::Window).lightness() < 128;
    const bool enabled = isEnabled();
    QColor label;
    double fill;
    // Picks one of four looks: segment, live pill, disabled pill, plain. The live pill is filled
    // with the text colour itself, so its label takes the opposite one: black on a dark theme,
    // white on a light one. The disabled pill has only a faint fill, on which the text colour can
    // be read again.
    if (m_segment) {
        label = withAlpha(primary, !enabled ? 0.48 : (m_prominent ? 1.0 : 0.7));
        fill = m_prominent ? (isDown() ? 0.3 : 0.2) : (isDown() ? 0.15 : (m_hovered ? 0.09 : 0));
    } else if (m_prominent && enabled) {
        label = dark ? Qt::black : Qt::white;
        fill = isDown() ? 0.83 : (m_hovered ? 0.93 : 1.0);
    } else if (m_prominent) {
        label = withAlpha(primary, 0.48);
        fill = 0.11;
    } else {
        label = withAlpha(primary, enabled ? 0.86 : 0.48);
        fill = isDown() ? 0.15 : (m_hovered ? 0.09 : 0);
    }
    // Keeps the capsule 30 high and centred whatever height the layout gives: at a height of 40 it
    // loses 5 at the top and 5 at the bottom. Half a unit comes off each side.
    const QRectF box = QRectF(rect()).adjusted(0.5, (height() - 30) / 2.0, -0.5, -(height() - 30) / 2.0);
    const QColor fillColor = withAlpha(primary, fill * primary.alphaF());
    p.setPen(Qt::NoPen);
    p.setBrush(fillColor);
    p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    if (hasFocus() && m_prominent && enabled && !m_segment) {
        // On the solid pill the ring is drawn in the label's colour within the fill, which it stands
        // out from on both sides as the label does.
        p.setPen(QPen(label, 2));
        p.setBrush(Qt::NoBrush);
        const QRectF inset = box.adjusted(3, 3, -3, -3);
        p.drawRoundedRect(inset, inset.height() / 2, inset.height() / 2);
    } else if (hasFocus()) {
        // On the ground round the pill and on the pill's own fill (a chosen segment's) alike.
        KeyboardGuide::drawRing(p, KeyboardGuide::ringColorWithin(this, {fillColor}), box, box.height() / 2 - 1);
    }
    const QFontMetrics metrics(font());
    // The content's width is the size hint without its padding, centred in the real width. With a
    // hint of 99 and a button 120 wide, a prominent button's content of 77 starts at 21.5.
    double x = (width() - (sizeHint().width() - 2 * (m_prominent ? 11 : 7))) / 2.0;
    if (!m_symbol.isEmpty()) {
        paintShelfSymbol(p, m_symbol, QRectF(x, height() / 2.0 - 6, 12, 12), label);
        x += 12 + (text().isEmpty() ? 0 : 5);
    }
    p.setPen(label);
    p.setFont(font());
    // The rectangles for text and hint are slightly wider than measured, since drawText clips to
    // its rectangle and the advance is a rounded number.
    const int w = metrics.horizontalAdvance(text());
    p.drawText(QRectF(x, 0, w + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    if (!m_hint.isEmpty()) {
        QFont hintFont = font();
        hintFont.setPixelSize(10);
        p.setFont(hintFont);
        // Scaled by the label's own alpha, so the hint fades with a disabled button: 0.69 of 0.48
        // is about 0.33.
        p.setPen(withAlpha(label, m_hintOpacity * label.alphaF()));
        p.drawText(QRectF(x + w + 7, 0, metrics.horizontalAdvance(m_hint) + 2, height()), Qt::AlignVCenter | Qt::AlignLeft,
                   m_hint);
    }
}

ShelfLanguageInputView::ShelfLanguageInputView(const QString& title, ShelfLanguageRequest& request,
                                               ShelfLanguageInputContext& input, double minimumHeight, QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(shelfCaptionLabel(title, this));
    auto* box = new RoundedBox(this);
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(5, 5, 5, 5);
    m_editor = new ShelfLanguageEditor(box);
    m_editor->setAccessibleName(title);
    // Set before the signals are connected, so loading the draft does not write it back to the
    // request.
    m_editor->setText(request.draft());
    boxLayout->addWidget(m_editor);
    box->setMinimumHeight(static_cast<int>(minimumHeight));
    layout->addWidget(box, 1);
    input.setAnchor(box);
    // Editor and request follow each other. Typing sets the draft and the request's signal comes
    // back here; the comparison finds equal text and ends the round trip, leaving the editor
    // untouched while the user types.
    connect(m_editor, &QPlainTextEdit::textChanged, this, [this, &request] { request.setDraft(m_editor->plainText()); });
    connect(&request, &ShelfLanguageRequest::draftChanged, this, [this, &request] {
        if (m_editor->plainText() != request.draft()) m_editor->setText(request.draft());
    });
}

ShelfLanguageOutputView::ShelfLanguageOutputView(const QString& title, const QString& readyMessage,
                                                 ShelfLanguageRequest& request, Pasteboard& pasteboard,
                                                 Announcer& announcer, QWidget* parent)
    : QWidget(parent), m_readyMessage(readyMessage), m_request(request), m_pasteboard(pasteboard), m_announcer(announcer) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto* header = new QWidget(this);
    header->setMinimumHeight(18);
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(0, 0, 0, 0);
    headerLayout->addWidget(shelfCaptionLabel(title, header));
    headerLayout->addStretch(1);
    m_stale = shelfCaptionLabel(localized(QStringLiteral("이전 입력")), header);
    headerLayout->addWidget(m_stale);
    m_copy = new SymbolButton(header);
    m_copy->setAccessibleName(localized(QStringLiteral("결과 복사")));
    headerLayout->addWidget(m_copy);
    layout->addWidget(header);

    auto* box = new RoundedBox(this);
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(0, 0, 0, 0);
    // A translation may be very long: the view lays out only what is on screen.
    m_result = new ShelfLongTextView(box);
    m_result->setObjectName(QStringLiteral("tool-translator-result")); // named for the app's trace
    // 8 points from the box, 4 of them the room of the view's keyboard ring.
    m_result->setTextMargins(QMarginsF(4, 4, 4, 4));
    m_result->setAccessibleName(title);
    boxLayout->addWidget(m_result);
    box->setMinimumHeight(46);
    layout->addWidget(box, 1);

    connect(m_copy, &QToolButton::clicked, this, &ShelfLanguageOutputView::copy);
    // Only a new completion scrolls to the top and is announced. A copy or a change of the draft
    // goes straight to refresh, so typing neither moves the result nor speaks.
    connect(&request, &ShelfLanguageRequest::completionChanged, this, &ShelfLanguageOutputView::completionChanged);
    connect(&request, &ShelfLanguageRequest::copiedChanged, this, &ShelfLanguageOutputView::refresh);
    connect(&request, &ShelfLanguageRequest::draftChanged, this, &ShelfLanguageOutputView::refresh);
    // Shows whatever the request already holds. It must come last, as refresh uses the stale
    // label, the copy button and the result view.
    completionChanged();
}

void ShelfLanguageOutputView::copy() {
    m_request.copy(m_pasteboard);
    // Asked after the copy, so the confirmation is spoken only if the request reports itself as
    // copied.
    if (m_request.copied()) m_announcer.announce(this, localized(QStringLiteral("복사됨")));
}

// The new text goes in first, so that the scroll to the top applies to it. For a text result just
// the ready message is announced, not the text; otherwise the outcome's own message is.
void ShelfLanguageOutputView::completionChanged() {
    refresh();
    m_result->verticalScrollBar()->setValue(0);
    if (const auto& completion = m_request.completion())
        m_announcer.announce(this, completion->outcome.isText() ? m_readyMessage : completion->outcome.message);
}

// Derives the whole display from the request and keeps no state of its own, so it may run at any
// time and repeatedly. Setting an unchanged text returns early in the result view, which keeps
// selection and scroll position while the draft is being edited.
void ShelfLanguageOutputView::refresh() {
    const auto& completion = m_request.completion();
    m_stale->setVisible(m_request.isStale());
    const bool text = completion && completion->outcome.isText();
    m_copy->setVisible(text);
    const bool copied = m_request.copied();
    const QString symbol = copied ? QStringLiteral("checkmark") : QStringLiteral("document.on.document");
    // Allocated in device pixels and drawn in logical ones: at a ratio of 2 it holds 28 by 28
    // pixels for a symbol of 14. A new pixmap has undefined content, hence the transparent fill.
    QPixmap pixmap(QSize(14, 14) * devicePixelRatioF());
    pixmap.setDevicePixelRatio(devicePixelRatioF());
    pixmap.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the pixmap is handed to the icon.
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        paintShelfSymbol(p, symbol, QRectF(0, 0, 14, 14), withAlpha(palette().color(QPalette::WindowText), 0.7));
    }
    m_copy->setIcon(QIcon(pixmap));
    m_copy->setToolTip(localized(copied ? QStringLiteral("복사됨") : QStringLiteral("결과 복사")));
    m_copy->setAccessibleDescription(copied ? localized(QStringLiteral("복사됨")) : QString());
    m_result->setProperty("brevoldShelfTint", text || !completion ? 1.0 : 0.55);
    QPalette palette = m_result->palette();
    // Taken from this view, since the result's palette may still hold the dimmed colour of an
    // earlier message.
    const QColor primary = this->palette().color(QPalette::WindowText);
    if (!completion) {
        m_result->clear();
    } else if (text) {
        m_result->setText(completion->outcome.text);
        m_result->setSelectable(true);
        palette.setColor(QPalette::WindowText, primary);
    } else {
        m_result->setText(completion->outcome.message);
        // Also drops a selection left from an earlier result and takes the view out of the focus
        // order.
        m_result->setSelectable(false);
        palette.setColor(QPalette::WindowText, withAlpha(primary, 0.55));
    }
    m_result->setPalette(palette);
}

} // namespace brevold
