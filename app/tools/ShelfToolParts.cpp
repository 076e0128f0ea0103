/*
 * Keeps tool panels in the colours of their surroundings and gives them a text box that preserves
 * its text exactly. A panel recomputes its palette when it is built, shown, restyled or given a
 * new parent. The text box holds the true text in m_text, apart from what the editor displays:
 * setText() pushes it into the editor, and user edits are merged back and then reported.
 */
#include "app/tools/ShelfToolParts.h"

#include "app/shelf/ShelfTextEditor.h"

#include "app/shelf/KeyboardGuide.h"
#include "app/shelf/ShelfAppearance.h"
#include "app/shelf/ShelfToolPalette.h"
#include "app/tools/model/ShelfExactText.h"
#include "app/shelf/ShelfLabel.h"

#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QVBoxLayout>

namespace brevold {

ShelfToolPanel::ShelfToolPanel(QWidget* parent) : QWidget(parent) {
    applyAppearance();
}

// A parent change matters because the appearance is looked up from where the panel sits, which the
// constructor may not know yet.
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
    // Setting a palette can send change events back into this object; the flag stops such a nested
    // call from starting over.
    if (m_applying)
        return;
    m_applying = true;
    QPalette palette = shelfToolkitPalette(effectiveShelfAppearance(this), this->palette());
    // Nothing fills the panel: the window colour only tells painters whether the surface is dark.
    palette.setColor(QPalette::Base, Qt::transparent);
    // An equal palette is not set again, which spares the children needless change events.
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
    // Focus given to the box lands in the editor inside it.
    setFocusProxy(m_editor);
    QObject::connect(m_editor, &QPlainTextEdit::textChanged, this, [this] {
        if (m_settingText)
            return;
        // The raw text keeps no-break spaces; its paragraph breaks read as line feeds.
        const QString edited = m_editor->rawText();
        // Merges the edit into the exact text instead of taking the editor's version whole. If
        // nothing differs afterwards, no edit is reported.
        const QString next = ShelfExactText::applyEdit(m_text, edited);
        if (next == m_text)
            return;
        m_text = next;
        if (m_onEdited)
            m_onEdited(m_text);
    });
}

// The editor emits textChanged for this call too. The flag makes the handler ignore it, so loading
// a text is neither merged as an edit nor reported to the callback.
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
    // Tinting with the text colour makes the box show on both light and dark surfaces.
    QColor fill = palette().color(QPalette::WindowText);
    fill.setAlphaF(0.055f);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()), 8, 8);
    KeyboardGuide::paintRing(painter, this, QRectF(rect()), 8);
}

QLabel* makeSecondaryLabel(const QString& text, QWidget* parent) {
    auto* label = plainLabel(text, parent);
    // A role rather than a fixed colour, so the label follows later palette changes of its panel.
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

} // namespace brevold
