/*
 * Builds the Edit menu and carries its commands to the focused widget. Both the menu's enabled
 * states and the execution of a command go through canPerform, so an item and its shortcut follow
 * the same rules. That function tells three kinds of Qt text input apart: QLineEdit has its own
 * branch, while QTextEdit and QPlainTextEdit share templates. The target is looked up when it is
 * needed, not when the menu is built.
 */
#include "app/shelf/ShelfEditCommands.h"

#include "core/text/Localization.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace brevold::ShelfEditCommands {

namespace {

// The clipboard may hand back no data object at all, which counts as having no text.
bool clipboardHasText() {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    return data && data->hasText();
}

// QTextEdit and QPlainTextEdit have no common editing base class, but their methods carry the same
// names, so one template serves both.
template <class TextEdit>
bool canPerformOnTextEdit(Command command, TextEdit* edit) {
    const bool editable = !edit->isReadOnly();
    const bool hasSelection = edit->textCursor().hasSelection();
    switch (command) {
    case Command::undo:
        return editable && edit->document()->isUndoAvailable();
    case Command::redo:
        return editable && edit->document()->isRedoAvailable();
    case Command::cut:
        return editable && hasSelection;
    case Command::copy:
        // Copying leaves the text unchanged, so a read-only editor allows it too.
        return hasSelection;
    case Command::paste:
        return editable && edit->canPaste();
    case Command::selectAll:
        return !edit->document()->isEmpty();
    }
    return false;
}

template <class TextEdit>
void performOnTextEdit(Command command, TextEdit* edit) {
    switch (command) {
    case Command::undo: edit->undo(); break;
    case Command::redo: edit->redo(); break;
    case Command::cut: edit->cut(); break;
    case Command::copy: edit->copy(); break;
    case Command::paste: edit->paste(); break;
    case Command::selectAll: edit->selectAll(); break;
    }
}

} // namespace

// A null target is fine: each qobject_cast then yields null and the answer is false.
bool canPerform(Command command, QWidget* target) {
    if (auto* line = qobject_cast<QLineEdit*>(target)) {
        const bool editable = !line->isReadOnly();
        // Copying out of a password field is refused, as the field itself refuses it.
        const bool canCopy = line->hasSelectedText() && line->echoMode() == QLineEdit::Normal;
        switch (command) {
        case Command::undo: return editable && line->isUndoAvailable();
        case Command::redo: return editable && line->isRedoAvailable();
        // Cut puts the text on the clipboard as well, so it builds on canCopy and is refused for a
        // password field too.
        case Command::cut: return editable && canCopy;
        case Command::copy: return canCopy;
        case Command::paste: return editable && clipboardHasText();
        case Command::selectAll: return !line->text().isEmpty();
        }
        return false;
    }
    if (auto* text = qobject_cast<QTextEdit*>(target))
        return canPerformOnTextEdit(command, text);
    if (auto* plain = qobject_cast<QPlainTextEdit*>(target))
        return canPerformOnTextEdit(command, plain);
    return false;
}

// The check is repeated here because a shortcut can arrive while every item is enabled, whatever
// has the focus. True means the command was passed to the widget.
bool perform(Command command, QWidget* target) {
    if (!canPerform(command, target))
        return false;
    if (auto* line = qobject_cast<QLineEdit*>(target)) {
        switch (command) {
        case Command::undo: line->undo(); break;
        case Command::redo: line->redo(); break;
        case Command::cut: line->cut(); break;
        case Command::copy: line->copy(); break;
        case Command::paste: line->paste(); break;
        case Command::selectAll: line->selectAll(); break;
        }
        return true;
    }
    if (auto* text = qobject_cast<QTextEdit*>(target)) {
        performOnTextEdit(command, text);
        return true;
    }
    if (auto* plain = qobject_cast<QPlainTextEdit*>(target)) {
        performOnTextEdit(command, plain);
        return true;
    }
    return false;
}

// Builds the items from one table, then ties their enabled state to the menu opening and closing.
// The connections use the menu as context, so they end with it.
QMenu* makeMenu(QWidget* parent) {
    auto* menu = new QMenu(localized(QStringLiteral("편집")), parent);
    // The open list is named as its menu, as screen readers announce a popup.
    menu->setAccessibleName(menu->title());
    struct Item {
        const char* title;
        Command command;
        QKeySequence shortcut;
    };
    // Command maps to Ctrl on this desktop; the upper-case Z of redo is Shift.
    const Item items[] = {
        {"실행 취소", Command::undo, QKeySequence(Qt::CTRL | Qt::Key_Z)},
        {"다시 실행", Command::redo, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)},
        {"잘라내기", Command::cut, QKeySequence(Qt::CTRL | Qt::Key_X)},
        {"복사", Command::copy, QKeySequence(Qt::CTRL | Qt::Key_C)},
        {"붙여넣기", Command::paste, QKeySequence(Qt::CTRL | Qt::Key_V)},
        {"모두 선택", Command::selectAll, QKeySequence(Qt::CTRL | Qt::Key_A)},
    };
    for (const Item& item : items) {
        QAction* action = menu->addAction(localized(QString::fromUtf8(item.title)));
        action->setShortcut(item.shortcut);
        // The shortcut lives in the menu bar; widgets that handle the key themselves keep it.
        action->setShortcutContext(Qt::WindowShortcut);
        // Keeps the command on the action, so that the handler run on opening can tell which
        // command each item stands for.
        action->setData(static_cast<int>(item.command));
        const Command command = item.command;
        // The focused widget is read when the action fires, so one menu serves every text input,
        // including those created later.
        QObject::connect(action, &QAction::triggered, menu, [command] { perform(command, QApplication::focusWidget()); });
        if (item.command == Command::redo)
            menu->addSeparator();
    }
    QObject::connect(menu, &QMenu::aboutToShow, menu, [menu] {
        QWidget* target = QApplication::focusWidget();
        for (QAction* action : menu->actions()) {
            // A separator carries no data, which would read as 0, the value of Command::undo.
            if (action->isSeparator())
                continue;
            action->setEnabled(canPerform(static_cast<Command>(action->data().toInt()), target));
        }
    });
    // Keyboard equivalents work while the menu is closed; `perform` checks the target itself.
    QObject::connect(menu, &QMenu::aboutToHide, menu, [menu] {
        // A disabled action ignores its shortcut. If copy stayed disabled after the menu was
        // opened without a selection, Ctrl+C would not reach it once text was selected.
        for (QAction* action : menu->actions())
            action->setEnabled(true);
    });
    return menu;
}

} // namespace brevold::ShelfEditCommands
