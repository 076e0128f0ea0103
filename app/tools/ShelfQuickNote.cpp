#include "app/tools/ShelfQuickNote.h"

#include "app/ai/ShelfLanguageInput.h"
#include "core/text/Localization.h"
#include "app/shelf/ControlFocusKeeper.h"
#include "app/tools/ShelfToolParts.h"
#include "app/shelf/ShelfLabel.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QLabel>
#include <QVBoxLayout>

namespace brevold {

ShelfQuickNote::ShelfQuickNote(Defaults& defaults, Pasteboard& pasteboard, std::function<void()> openPrompter,
                               QWidget* parent)
    : ShelfToolPanel(parent), m_model(defaults, pasteboard, std::move(openPrompter)),
      m_box(new ShelfToolTextBox(localized(QStringLiteral("메모 내용")), this)),
      m_saveProblem(makeSecondaryLabel(QString(), this)), m_controls(new QWidget(this)),
      m_handOver(new ShelfAskAIButton(localized(QStringLiteral("프롬프터로 열기")), false, m_controls)),
      m_copy(new ShelfAskAIButton(localized(QStringLiteral("복사")), false, m_controls)), m_question(new QWidget(this)),
      m_replace(new ShelfAskAIButton(localized(QStringLiteral("대본 바꾸기")), true, m_question)),
      m_cancel(new ShelfAskAIButton(localized(QStringLiteral("취소")), false, m_question)) {
    // Names that tell the panel's parts apart from outside (the app's trace, tests).
    setObjectName(QStringLiteral("tool-quickNote"));
    m_box->editor()->setObjectName(QStringLiteral("tool-quickNote-editor"));
    m_handOver->setObjectName(QStringLiteral("tool-quickNote-prompter"));
    m_copy->setObjectName(QStringLiteral("tool-quickNote-copy"));
    m_replace->setObjectName(QStringLiteral("tool-quickNote-replace"));
    m_cancel->setObjectName(QStringLiteral("tool-quickNote-cancel"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->addWidget(m_box, 1);
    m_saveProblem->setObjectName(QStringLiteral("tool-quickNote-saveProblem"));
    m_saveProblem->setWordWrap(true);
    m_saveProblem->hide();
    layout->addWidget(m_saveProblem);

    auto* controls = new QHBoxLayout(m_controls);
    controls->setContentsMargins(0, 0, 0, 0);
    controls->addWidget(m_handOver);
    controls->addStretch(1);
    controls->addWidget(m_copy);
    layout->addWidget(m_controls);

    // The replace question takes the place of the control row while it is asked.
    auto* question = new QHBoxLayout(m_question);
    question->setContentsMargins(0, 0, 0, 0);
    auto* title = plainLabel(localized(QStringLiteral("기존 대본을 이 메모로 바꿀까요?")), m_question);
    title->setWordWrap(true);
    question->addWidget(title, 1);
    question->addWidget(m_replace);
    question->addWidget(m_cancel);
    layout->addWidget(m_question);

    m_box->setText(m_model.note());
    m_box->setOnEdited([this](const QString& note) { m_model.setNote(note); });
    connect(m_handOver, &QPushButton::clicked, &m_model, &ShelfQuickNoteModel::handOver);
    connect(m_copy, &QPushButton::clicked, &m_model, &ShelfQuickNoteModel::copy);
    connect(m_replace, &QPushButton::clicked, &m_model, &ShelfQuickNoteModel::replaceScript);
    connect(m_cancel, &QPushButton::clicked, &m_model, &ShelfQuickNoteModel::cancelReplacement);
    connect(&m_model, &ShelfQuickNoteModel::changed, this, &ShelfQuickNote::refresh);
    setFocusProxy(m_box);
    refresh();
}

QPlainTextEdit* ShelfQuickNote::editor() const {
    return m_box->editor();
}

void ShelfQuickNote::showEvent(QShowEvent* event) {
    ShelfToolPanel::showEvent(event);
    editor()->setFocus(Qt::OtherFocusReason);
}

void ShelfQuickNote::keyPressEvent(QKeyEvent* event) {
    // Escape while the replace question is asked answers it with "취소": it leaves the question,
    // not the panel.
    const auto mods = event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (event->key() == Qt::Key_Escape && mods == Qt::NoModifier && m_model.confirmingReplacement()) {
        m_model.cancelReplacement();
        event->accept();
        return;
    }
    ShelfToolPanel::keyPressEvent(event);
}

void ShelfQuickNote::refresh() {
    const std::optional<QString> problem = m_model.saveProblem();
    m_saveProblem->setText(problem.value_or(QString()));
    m_saveProblem->setAccessibleName(problem.value_or(QString()));
    m_saveProblem->setVisible(problem.has_value());
    ControlFocusKeeper::setAvailable(m_handOver, m_model.canHandOver());
    ControlFocusKeeper::setAvailable(m_copy, m_model.canCopy());
    m_copy->setText(localized(m_model.copied() ? QStringLiteral("복사됨") : QStringLiteral("복사")));
    // The question takes the control row's place; the keyboard goes with it and comes back, so
    // that a hand-over asked from the keyboard is answered from the keyboard.
    const bool asking = m_model.confirmingReplacement();
    QWidget* leaving = asking ? m_controls : m_question;
    QWidget* coming = asking ? m_question : m_controls;
    QWidget* focused = focusWidget();
    const bool focusLeaves = focused && leaving->isAncestorOf(focused) && !leaving->isHidden();
    // The new row shows and takes the keyboard before the old one hides, so that Qt never hands
    // the keyboard on to a control outside the panel.
    coming->setVisible(true);
    if (focusLeaves) {
        if (asking)
            m_replace->setFocus(Qt::TabFocusReason);
        else if (ControlFocusKeeper::isAvailable(m_handOver))
            m_handOver->setFocus(Qt::TabFocusReason);
        else
            editor()->setFocus(Qt::TabFocusReason);
    }
    leaving->setVisible(false);
}

} // namespace brevold
