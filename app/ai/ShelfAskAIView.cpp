#include "app/ai/ShelfAskAIView.h"

#include "app/ai/Announcer.h"
#include "app/shelf/ControlFocusKeeper.h"
#include "app/shelf/ShelfBusySpinner.h"
#include "app/shelf/ShelfToolPalette.h"
#include "app/shelf/NotchShelfView.h"
#include "app/shelf/ShelfDisplayOptionsNotice.h"
#include "core/text/Localization.h"
#include "app/shelf/ShelfSymbols.h"
#include "app/shelf/ShelfLabel.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QStackedWidget>
#include <QTextLayout>
#include <QTextOption>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace brevold {

namespace Rules = ShelfAskAIContentRules;

namespace {

// The question editor's document margin, on every side.
constexpr int kEditorDocumentMargin = 2;


QFont pixelFont(const QFont& base, int size, QFont::Weight weight = QFont::Normal) {
    QFont font = base;
    font.setPixelSize(size);
    font.setWeight(weight);
    return font;
}

// A symbol drawn from the shelf's symbol set.
class SymbolLabel : public QWidget {
public:
    // An invalid colour draws in the secondary text colour of the widget's palette.
    SymbolLabel(QString symbol, QColor color, int size, QWidget* parent)
        : QWidget(parent), m_symbol(std::move(symbol)), m_color(color) {
        setFixedSize(size, size);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor color = m_color.isValid() ? m_color : withAlpha(palette().color(QPalette::WindowText), 0.55);
        if (shelfHasSymbol(m_symbol)) {
            paintShelfSymbol(p, m_symbol, QRectF(rect()), color);
            return;
        }
        // The marks drawn here when the icon theme has none.
        const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
        if (m_symbol == QLatin1String("chevron.down")) {
            p.setPen(QPen(color, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.drawPolyline(QPolygonF({QPointF(box.left(), box.top() + box.height() * 0.3), QPointF(box.center().x(), box.bottom() - box.height() * 0.2),
                                      QPointF(box.right(), box.top() + box.height() * 0.3)}));
            return;
        }
        p.setPen(QPen(color, 1.3));
        p.drawEllipse(box);
        const QPointF c = box.center();
        const double r = box.width() * 0.22;
        if (m_symbol.startsWith(QLatin1String("xmark"))) {
            p.drawLine(c + QPointF(-r, -r), c + QPointF(r, r));
            p.drawLine(c + QPointF(-r, r), c + QPointF(r, -r));
        } else {
            p.drawLine(c + QPointF(0, -box.height() * 0.25), c + QPointF(0, box.height() * 0.08));
            p.setBrush(color);
            p.drawEllipse(c + QPointF(0, box.height() * 0.24), 0.8, 0.8);
        }
    }

private:
    QString m_symbol;
    QColor m_color;
};

} // namespace

ShelfAskAIView::ShelfAskAIView(Host host, ShelfAskAIPanel::Services services, Announcer& announcer,
                               double resultVisibilityGrace, QWidget* parent)
    : QWidget(parent), m_host(std::move(host)), m_announcer(announcer) {
    setObjectName(QStringLiteral("tool-askAI")); // named for the app's trace
    m_panel = new ShelfAskAIPanel(ShelfAskAIPanel::Host{m_host.openConnections, m_host.keepVisible}, std::move(services),
                                  resultVisibilityGrace, this);
    setMinimumWidth(200);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 8, 6, 2);
    layout->setSpacing(10);

    // The question editor, its placeholder and underline.
    auto* editorBox = new QWidget(this);
    auto* editorLayout = new QVBoxLayout(editorBox);
    // The question sits 7 below the box's top and above its bottom: the document's own margin
    // (kEditorDocumentMargin) is part of that, not added to it, so a line of the tallest font
    // that draws it fits the box's smallest height without scrolling.
    editorLayout->setContentsMargins(0, 7 - kEditorDocumentMargin, 0, 7 - kEditorDocumentMargin);
    editorLayout->setSpacing(0);
    m_editor = new ShelfLanguageEditor(editorBox);
    m_editor->setFont(pixelFont(font(), 16));
    m_editor->setAccessibleName(localized(QStringLiteral("질문")));
    m_editor->document()->setDocumentMargin(kEditorDocumentMargin);
    // The question wraps at the editor's edge, a long run without spaces (a link, a line of
    // Hangul) anywhere: it never runs out sideways.
    m_editor->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_editor->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_editor->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_editor->installEventFilter(this);
    editorLayout->addWidget(m_editor);
    m_placeholder = plainLabel(localized(QStringLiteral("무엇이 궁금한가요?")), m_editor->viewport());
    m_placeholder->setFont(pixelFont(font(), 16));
    m_placeholder->move(3, 2);
    m_placeholder->setAttribute(Qt::WA_TransparentForMouseEvents);
    tintShelfText(m_placeholder, 0.45);
    m_underline = new QWidget(editorBox);
    m_underline->setAutoFillBackground(true);
    m_underline->setFixedHeight(1);
    editorLayout->addWidget(m_underline);
    m_input.setAnchor(editorBox);
    // As high as the editor, its padding and the underline: never more.
    editorBox->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    layout->addWidget(editorBox);

    m_limitBanner = makeBanner(QStringLiteral("exclamationmark.circle"), &m_limitText, true);
    m_limitBanner->setFixedHeight(44);
    layout->addWidget(m_limitBanner);

    // The area below the editor: answer, answering, problem, cancellation or nothing.
    m_area = new QStackedWidget(this);
    m_emptyPage = new QWidget(m_area);
    m_area->addWidget(m_emptyPage);

    m_answerPage = new QWidget(m_area);
    auto* answerLayout = new QVBoxLayout(m_answerPage);
    // The answer's view keeps 4 points round its text for the keyboard's ring: its text stands 5
    // points in from the panel's padding and 5 below the editor, as the spacing asks.
    answerLayout->setContentsMargins(1, 1, 1, 0);
    answerLayout->setSpacing(7);
    m_answerCaption = plainLabel(localized(QStringLiteral("이전 질문의 답변")), m_answerPage);
    m_answerCaption->setFont(pixelFont(font(), 11, QFont::Medium));
    tintShelfText(m_answerCaption, 0.55);
    m_answerCaption->setContentsMargins(4, 1, 0, 0);
    answerLayout->addWidget(m_answerCaption);
    // The answer may be very long: the view lays out only what is on screen.
    m_answerScroll = new ShelfLongTextView(m_answerPage);
    m_answerScroll->setObjectName(QStringLiteral("tool-askAI-answer")); // named for the app's trace
    m_answerScroll->setAccessibleName(localized(QStringLiteral("답변")));
    m_answerScroll->setFont(pixelFont(font(), 14));
    m_answerScroll->setLineSpacing(5);
    m_answerScroll->setTextMargins(QMarginsF(0, 0, 10, 0));
    answerLayout->addWidget(m_answerScroll, 1);
    // "chevron.down" over the bottom-trailing corner while the answer continues below.
    m_answerMore = new SymbolLabel(QStringLiteral("chevron.down"), QColor(), 9, m_answerScroll);
    m_answerMore->setObjectName(QStringLiteral("askai-answerMore"));
    m_answerMore->hide();
    // While the answer continues below, its last 13 points fade out.
    m_answerFade = new QGraphicsOpacityEffect(m_answerScroll->viewport());
    // The mask alone fades: the effect's own opacity (0.7 unless set) would dim the whole answer.
    m_answerFade->setOpacity(1.0);
    m_answerFade->setEnabled(false);
    m_answerScroll->viewport()->setGraphicsEffect(m_answerFade);
    m_area->addWidget(m_answerPage);
    connect(m_answerScroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { refresh(); });
    connect(m_answerScroll->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { refresh(); });

    m_answeringPage = new QWidget(m_area);
    auto* answering = new QHBoxLayout(m_answeringPage);
    answering->setContentsMargins(5, 0, 5, 0);
    answering->setSpacing(8);
    answering->addStretch(1);
    // A spinner, or a still hourglass when the desktop asks for reduced motion.
    m_spinner = new ShelfBusySpinner(14, m_answeringPage);
    m_spinner->setObjectName(QStringLiteral("askai-spinner"));
    answering->addWidget(m_spinner);
    m_hourglass = new SymbolLabel(QStringLiteral("hourglass"), QColor(), 12, m_answeringPage);
    m_hourglass->setObjectName(QStringLiteral("askai-hourglass"));
    m_hourglass->hide();
    answering->addWidget(m_hourglass);
    auto* answeringText = plainLabel(localized(QStringLiteral("답변 생성 중")), m_answeringPage);
    answeringText->setFont(pixelFont(font(), 12));
    tintShelfText(answeringText, 0.55);
    answering->addWidget(answeringText);
    answering->addStretch(1);
    m_area->addWidget(m_answeringPage);

    auto* problemScroll = new QScrollArea(m_area);
    // A few lines of text: no Tab stop of its own between the question and the buttons.
    problemScroll->setFocusPolicy(Qt::NoFocus);
    problemScroll->setFrameShape(QFrame::NoFrame);
    problemScroll->setWidgetResizable(true);
    problemScroll->viewport()->setAutoFillBackground(false);
    problemScroll->setWidget(makeBanner(QStringLiteral("exclamationmark.circle"), &m_problemText, true));
    m_problemText->setObjectName(QStringLiteral("tool-askAI-problem")); // named for the app's trace
    problemScroll->widget()->setAutoFillBackground(false);
    m_problemPage = problemScroll;
    m_area->addWidget(m_problemPage);

    QLabel* cancellationText = nullptr;
    m_cancellationPage = makeBanner(QStringLiteral("xmark.circle"), &cancellationText, false);
    cancellationText->setText(localized(QStringLiteral("요청을 취소했습니다.")));
    tintShelfText(cancellationText, 0.55);
    m_area->addWidget(m_cancellationPage);
    // The area takes the height left below the editor, however small: the pages it does not show
    // must not make it taller than that and squeeze the editor.
    m_area->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
    layout->addWidget(m_area, 1);
    // Height beyond what the panel asked for goes to the area, or to this space while there is no
    // area: the editor stays at the top and the button row at the bottom.
    layout->addStretch(0);

    // The button row.
    auto* row = new QWidget(this);
    row->setFixedHeight(32);
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(5);
    m_settingsIcon = new ShelfAskAIButton(localized(QStringLiteral("AI 설정")), false, row);
    m_settingsIcon->setSymbol(QStringLiteral("slider.horizontal.3"));
    m_settingsIcon->setFont(pixelFont(font(), 11, QFont::Medium));
    m_settingsIcon->setAccessibleName(localized(QStringLiteral("AI 설정")));
    m_settingsIcon->setToolTip(localized(QStringLiteral("AI 설정")));
    rowLayout->addWidget(m_settingsIcon);
    rowLayout->addStretch(1);
    m_settingsProminent = new ShelfAskAIButton(localized(QStringLiteral("AI 설정")), true, row);
    m_settingsProminent->setObjectName(QStringLiteral("tool-askAI-settings"));
    m_cancel = new ShelfAskAIButton(localized(QStringLiteral("취소")), false, row);
    m_cancel->setAccessibleDescription(localized(QStringLiteral("Ctrl+마침표를 눌러 취소합니다.")));
    m_revise = new ShelfAskAIButton(localized(QStringLiteral("질문 수정")), true, row);
    m_copy = new ShelfAskAIButton(localized(QStringLiteral("복사")), false, row);
    m_copy->setAccessibleName(localized(QStringLiteral("답변 복사")));
    m_send = new ShelfAskAIButton(localized(QStringLiteral("보내기")), true, row);
    m_send->setAccessibleDescription(localized(QStringLiteral("Ctrl+Return을 눌러 실행합니다.")));
    m_newQuestion = new ShelfAskAIButton(localized(QStringLiteral("새 질문")), true, row);
    m_newQuestion->setAccessibleName(localized(QStringLiteral("새 질문")));
    for (QWidget* button : {static_cast<QWidget*>(m_settingsProminent), static_cast<QWidget*>(m_cancel),
                            static_cast<QWidget*>(m_revise), static_cast<QWidget*>(m_copy), static_cast<QWidget*>(m_send),
                            static_cast<QWidget*>(m_newQuestion)})
        rowLayout->addWidget(button);
    layout->addWidget(row);

    connect(m_settingsIcon, &QPushButton::clicked, m_panel, &ShelfAskAIPanel::openConnections);
    connect(m_settingsProminent, &QPushButton::clicked, m_panel, &ShelfAskAIPanel::openConnections);
    connect(m_cancel, &QPushButton::clicked, m_panel, &ShelfAskAIPanel::cancel);
    connect(m_revise, &QPushButton::clicked, this, [this] { m_editor->setFocus(); });
    connect(m_copy, &QPushButton::clicked, m_panel, &ShelfAskAIPanel::copyAnswer);
    connect(m_send, &QPushButton::clicked, this, &ShelfAskAIView::pressSend);
    connect(m_newQuestion, &QPushButton::clicked, m_panel, &ShelfAskAIPanel::newQuestion);

    auto shortcut = [this](QKeySequence keys, std::function<void()> action) {
        auto* s = new QShortcut(keys, this);
        s->setContext(Qt::WidgetWithChildrenShortcut);
        connect(s, &QShortcut::activated, this, std::move(action));
    };
    auto send = [this] {
        if (m_send->isVisible() && ControlFocusKeeper::isAvailable(m_send)) pressSend();
    };
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_Return), send);
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_Enter), send);
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_Period), [this] {
        if (m_cancel->isVisible()) m_panel->cancel();
    });
    shortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C), [this] {
        if (m_copy->isVisible()) m_panel->copyAnswer();
    });

    connect(m_editor, &QPlainTextEdit::textChanged, this, [this] { m_panel->request().setDraft(m_editor->plainText()); });
    connect(&m_panel->request(), &ShelfLanguageRequest::draftChanged, this, [this] {
        if (m_editor->plainText() != m_panel->request().draft()) m_editor->setText(m_panel->request().draft());
    });
    connect(m_panel, &ShelfAskAIPanel::changed, this, &ShelfAskAIView::refresh);
    // The spinner, the underline and the shortcut hint follow the desktop's motion and contrast
    // settings while the panel shows.
    connect(&ShelfDisplayOptionsNotice::shared(), &ShelfDisplayOptionsNotice::changed, this, &ShelfAskAIView::refresh);
    connect(m_panel, &ShelfAskAIPanel::announcement, this, [this](const QString& text) { m_announcer.announce(this, text); });
    connect(m_panel, &ShelfAskAIPanel::focusQuestion, this, [this] { m_editor->setFocus(); });
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) m_panel->applicationBecameActive();
    });
    refresh();
}

ShelfAskAIView::~ShelfAskAIView() {
    m_panel->disappear();
}

QWidget* ShelfAskAIView::makeBanner(const QString& symbol, QLabel** text, bool warning) {
    auto* banner = new QWidget(this);
    auto* layout = new QHBoxLayout(banner);
    layout->setContentsMargins(5, 0, 5, 0);
    layout->setSpacing(7);
    const QColor color = warning ? QColor(255, 149, 0) : QColor();
    auto* icon = new SymbolLabel(symbol, color, 13, banner);
    layout->addWidget(icon, 0, Qt::AlignTop);
    *text = plainLabel({}, banner);
    (*text)->setWordWrap(true);
    (*text)->setTextFormat(Qt::PlainText);
    (*text)->setFont(pixelFont(font(), 12));
    (*text)->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(*text, 1, Qt::AlignTop);
    return banner;
}

void ShelfAskAIView::pressSend() {
    if (m_input.isComposing()) return;
    m_panel->submit();
}

bool ShelfAskAIView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_editor && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) refresh();
    return QWidget::eventFilter(watched, event);
}

void ShelfAskAIView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    applyShelfPalette(this);
    if (!m_appeared) {
        m_appeared = true;
        m_panel->appear();
        refresh();
    }
}

void ShelfAskAIView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (m_appeared && !event->spontaneous()) {
        m_appeared = false;
        m_panel->disappear();
    }
}

void ShelfAskAIView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    refresh();
}

void ShelfAskAIView::measure() {
    // The question's natural height (up to three lines, a trailing newline counted as a line),
    // at a line spacing of 3.
    const QString draft = m_panel->request().draft();
    const QString measured = draft.isEmpty() ? localized(QStringLiteral("무엇이 궁금한가요?")) : draft + QChar(0x200B);
    // The editor spans the panel less its margins (6 each side) and the document's (2 each side).
    const double width = std::max(40.0, double(this->width()) - 16);
    // Laid out as the editor lays it out: wrapped the same way (a run without spaces breaks
    // anywhere), and each line as high as the fonts that draw it. A line of Hangul is drawn with
    // the CJK fallback, which is taller than the Latin font: one line spacing for all would cut
    // the question short.
    QTextOption option;
    option.setWrapMode(m_editor->wordWrapMode());
    int lines = 0;
    double height = 0;
    for (const QString& paragraph : measured.split(QLatin1Char('\n'))) {
        if (lines >= 3)
            break;
        QTextLayout layout(paragraph, m_editor->font());
        layout.setTextOption(option);
        layout.beginLayout();
        int paragraphLines = 0;
        for (QTextLine line = layout.createLine(); line.isValid() && lines + paragraphLines < 3; line = layout.createLine()) {
            line.setLeadingIncluded(true);
            line.setLineWidth(width);
            height += line.height();
            ++paragraphLines;
        }
        layout.endLayout();
        lines += std::max(1, paragraphLines);
    }
    lines = std::clamp(lines, 1, 3);
    m_measuredDraftHeight = std::ceil(height + (lines - 1) * 3);

    if (const auto& completion = m_panel->request().completion(); completion && completion->outcome.isText()) {
        const int answerWidth = std::max(40, this->width() - 12 - 10 - m_answerScroll->verticalScrollBar()->sizeHint().width());
        // Measured only as far as the panel can grow for it.
        const double height = std::ceil(m_answerScroll->heightUpTo(answerWidth, Rules::answerHeightLimit));
        m_measuredAnswer = Rules::MeasuredAnswer{completion->submission.id, height};
    }
}

void ShelfAskAIView::refresh() {
    const Rules::State state = Rules::State::of(*m_panel);
    const auto& completion = m_panel->request().completion();
    const bool compact = width() < Rules::compactWidth;

    m_placeholder->setVisible(m_panel->request().draft().isEmpty());
    m_placeholder->adjustSize();
    const QColor primary = palette().color(QPalette::WindowText);
    const ShelfDisplayOptions display = NotchShelfView::defaultDisplayOptions();
    const bool focused = m_editor->hasFocus();
    QPalette underline = m_underline->palette();
    underline.setColor(QPalette::Window, focused ? QGuiApplication::palette().color(QPalette::Highlight)
                                                 : withAlpha(primary, display.increaseContrast ? 0.48 : 0.17));
    m_underline->setPalette(underline);
    m_underline->setFixedHeight(focused && display.increaseContrast ? 2 : 1);
    m_spinner->setVisible(!display.reduceMotion);
    m_hourglass->setVisible(display.reduceMotion);

    m_limitBanner->setVisible(Rules::showsLimitBanner(state));
    if (state.inputLimitProblem) m_limitText->setText(*state.inputLimitProblem);

    switch (Rules::area(state)) {
    case Rules::Area::answer:
        m_answerCaption->setVisible(state.questionChanged);
        if (m_shownAnswerID != completion->submission.id || m_answerScroll->text() != completion->outcome.text) {
            m_answerScroll->setText(completion->outcome.text);
            m_shownAnswerID = completion->submission.id;
            m_answerScroll->verticalScrollBar()->setValue(0);
        }
        m_area->setCurrentWidget(m_answerPage);
        break;
    case Rules::Area::answering: m_area->setCurrentWidget(m_answeringPage); break;
    case Rules::Area::problem:
        m_problemText->setText(state.readinessProblem ? *state.readinessProblem : state.visibleProblem->message);
        m_area->setCurrentWidget(m_problemPage);
        break;
    case Rules::Area::cancellation: m_area->setCurrentWidget(m_cancellationPage); break;
    case Rules::Area::none: m_area->setCurrentWidget(m_emptyPage); break;
    }
    // Without an area the button row follows the editor at the stack's one spacing.
    m_area->setVisible(Rules::area(state) != Rules::Area::none);
    const QScrollBar* bar = m_answerScroll->verticalScrollBar();
    const bool continues = bar->maximum() > 0 && bar->value() < bar->maximum() - 2;
    m_answerScroll->setAccessibleDescription(continues ? localized(QStringLiteral("아래로 스크롤하여 계속 읽습니다.")) : QString());
    m_answerMore->setVisible(continues);
    if (continues) {
        const double height = m_answerScroll->viewport()->height();
        QLinearGradient fade(0, std::max(0.0, height - 13), 0, height);
        fade.setColorAt(0, Qt::black);
        fade.setColorAt(1, Qt::transparent);
        m_answerFade->setOpacityMask(fade);
    }
    m_answerFade->setEnabled(continues);
    const QRect port = m_answerScroll->viewport()->geometry();
    m_answerMore->move(port.right() + 1 - m_answerMore->width() - 2, port.bottom() + 1 - m_answerMore->height() - 2);
    m_answerMore->raise();

    const Rules::Buttons b = Rules::buttons(state);
    m_settingsIcon->setVisible(b.settingsIcon);
    m_settingsIcon->setText(compact ? QString() : localized(QStringLiteral("AI 설정")));
    m_settingsProminent->setVisible(b.right == Rules::Buttons::Right::settings);
    m_cancel->setVisible(b.right == Rules::Buttons::Right::cancel);
    m_revise->setVisible(b.right == Rules::Buttons::Right::revise);
    m_copy->setVisible(b.copy);
    const bool copied = m_panel->request().copied();
    m_copy->setSymbol(copied ? QStringLiteral("checkmark") : QStringLiteral("document.on.document"));
    m_copy->setText(compact ? QString() : localized(copied ? QStringLiteral("복사됨") : QStringLiteral("복사")));
    m_copy->setToolTip(localized(copied ? QStringLiteral("복사됨") : QStringLiteral("답변 복사")));
    m_copy->setAccessibleDescription(copied ? localized(QStringLiteral("복사됨")) : QString());
    m_send->setVisible(b.send);
    ControlFocusKeeper::setAvailable(m_send, b.sendEnabled);
    m_send->setText(localized(b.sendIsRetry ? QStringLiteral("다시 시도") : QStringLiteral("보내기")));
    m_send->setSymbol(QString());
    m_send->setTrailingHint(compact ? QString() : QStringLiteral("Ctrl+↩"));
    m_send->setTrailingHintOpacity(display.increaseContrast ? 1.0 : 0.69);
    if (compact) m_send->setSymbol(b.sendIsRetry ? QStringLiteral("arrow.clockwise") : QStringLiteral("arrow.up"));
    m_newQuestion->setVisible(b.newQuestion);
    const bool narrow = width() < Rules::newQuestionTextWidth;
    m_newQuestion->setText(narrow ? QString() : localized(QStringLiteral("새 질문")));
    m_newQuestion->setSymbol(narrow ? QStringLiteral("plus") : QString());
    for (ShelfAskAIButton* button : {m_settingsIcon, m_settingsProminent, m_cancel, m_revise, m_copy, m_send, m_newQuestion})
        button->updateGeometry();

    measure();
    // The box's height less its padding (the document margin inside it) and the underline.
    m_editor->setFixedHeight(static_cast<int>(Rules::editorHeight(m_measuredDraftHeight)) - 2 * (7 - kEditorDocumentMargin) -
                             1);
    const double height = Rules::preferredHeight(state, m_measuredDraftHeight, m_measuredAnswer);
    if (m_appeared && height != m_reportedHeight) {
        m_reportedHeight = height;
        if (m_host.resize) m_host.resize(height);
    }
}

} // namespace brevold
