/*
 * Declares a panel that owns its note model by value and keeps plain pointers to the widgets it
 * shows. The accessors hand these out, so what they return is usable only while the panel lives.
 * The show and key handlers override inherited ones: ShelfToolPanel refreshes its palette in
 * showEvent(), so an override that does not call on to it loses that step.
 */
#pragma once

// The quick-note panel: the note's editor, "프롬프터로 열기" with its replace question, and copy.

#include "app/tools/model/ShelfQuickNoteModel.h"

#include "app/tools/ShelfToolParts.h"

#include <QWidget>

#include <functional>

class QLabel;
class QPlainTextEdit;

namespace brevold {

class ShelfAskAIButton;
class ShelfToolTextBox;

class ShelfQuickNote : public ShelfToolPanel {
    Q_OBJECT
public:
    ShelfQuickNote(Defaults& defaults, Pasteboard& pasteboard, std::function<void()> openPrompter,
                   QWidget* parent = nullptr);

    ShelfQuickNoteModel& model() { return m_model; }
    QPlainTextEdit* editor() const;
    ShelfAskAIButton* handOverButton() const { return m_handOver; }
    ShelfAskAIButton* copyButton() const { return m_copy; }
    ShelfAskAIButton* replaceButton() const { return m_replace; }
    ShelfAskAIButton* cancelButton() const { return m_cancel; }
    QWidget* question() const { return m_question; }
    // Why the note is not saved; hidden while it is.
    QLabel* saveProblem() const { return m_saveProblem; }

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void refresh();

    ShelfQuickNoteModel m_model;
    // None of these pointers has an initialiser, so the constructor must set each one before
    // refresh() or an accessor reads it.
    ShelfToolTextBox* m_box;
    QLabel* m_saveProblem;
    QWidget* m_controls;
    ShelfAskAIButton* m_handOver;
    ShelfAskAIButton* m_copy;
    QWidget* m_question;
    ShelfAskAIButton* m_replace;
    ShelfAskAIButton* m_cancel;
};

} // namespace brevold
