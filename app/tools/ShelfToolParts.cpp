#include "app/tools/ShelfToolParts.h"

#include "app/shelf/ShelfTextEditor.h"

#include "app/shelf/KeyboardGuide.h"
#include "app/shelf/ShelfAppearance.h"
#include "app/tools/model/ShelfExactText.h"

#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QVBoxLayout>

namespace brevold {

ShelfToolPanel::ShelfToolPanel(QWidget* parent) : QWidget(parent) {
    applyAppearance();
}

void ShelfToolPanel::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::StyleChange)
        applyAppearance();
}

void ShelfToolPanel::showEvent(QShowEvent* event) {
    applyAppearance();
    QWidget::showEvent(event);
}

void ShelfToolPanel::applyAppearance() {
    if (m_applying)
        return;
    m_applying = true;
    const ShelfAppearance appearance = effectiveShelfAppearance(this);
    const ShelfColors& colors = shelfColors(appearance);
    QPalette palette = this->palette();
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(role, colors.label);
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, colors.disabledControlText);
    // Secondary texts (and placeholders) draw in the placeholder role.
    palette.setColor(QPalette::PlaceholderText, colors.secondaryLabel);
    // The window colour only tells painters whether the surface is dark; nothing fills it.
    palette.setColor(QPalette::Window, isDarkAppearance(appearance) ? QColor(30, 30, 30) : QColor(246, 246, 246));
    palette.setColor(QPalette::Base, Qt::transparent);
    // Pop-up buttons and their lists.
    palette.setColor(QPalette::Button, isDarkAppearance(appearance) ? QColor(58, 58, 60) : QColor(236, 236, 236));
    palette.setColor(QPalette::AlternateBase, palette.color(QPalette::Button));
    palette.setColor(QPalette::Highlight, shelfSystemAccentColor());
    palette.setColor(QPalette::HighlightedText, Qt::white);
    if (palette != this->palette()) {
        setPalette(palette);
    }
    m_applying = false;
}

ShelfToolTextBox::ShelfToolTextBox(const QString& accessibleName, QWidget* parent)
    : QWidget(parent), m_editor(new ShelfTextEditor(this)) {
    KeyboardGuide::markRingFrame(this);
    m_editor->setFrameShape(QFrame::NoFrame);
    m_editor->setTabChangesFocus(true);
    m_editor->setAutoFillBackground(false);
    m_editor->viewport()->setAutoFillBackground(false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(m_editor);
    m_editor->setAccessibleName(accessibleName);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setFocusProxy(m_editor);
    QObject::connect(m_editor, &QPlainTextEdit::textChanged, this, [this] {
        if (m_settingText)
            return;
        // The raw text keeps no-break spaces; its paragraph breaks read as line feeds.
        const QString edited = m_editor->rawText();
        const QString next = ShelfExactText::applyEdit(m_text, edited);
        if (next == m_text)
            return;
        m_text = next;
        if (m_onEdited)
            m_onEdited(m_text);
    });
}

void ShelfToolTextBox::setText(const QString& text) {
    m_text = text;
    m_settingText = true;
    m_editor->setText(text);
    m_settingText = false;
}

void ShelfToolTextBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    QColor fill = palette().color(QPalette::WindowText);
    fill.setAlphaF(0.055f);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()), 8, 8);
    KeyboardGuide::paintRing(painter, this, QRectF(rect()), 8);
}

QLabel* makeSecondaryLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

} // namespace brevold
