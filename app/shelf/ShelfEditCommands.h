#pragma once

// The app's Edit menu: undo, redo, cut, copy, paste and select all, sent to whatever text input
// has the keyboard focus.

#include <QString>

class QMenu;
class QWidget;

namespace brevold {

namespace ShelfEditCommands {

// The text-editing commands of the menu, in menu order.
enum class Command { undo, redo, cut, copy, paste, selectAll };

// A new menu titled "편집" each call; the caller owns it. The items have no fixed target: each
// command goes to the application's focused widget when it is a text input, and an item is
// disabled while the focused widget cannot perform it (checked each time the menu opens).
QMenu* makeMenu(QWidget* parent = nullptr);

// Whether the focused text input `target` can perform the command now (false for anything that
// is not a text input).
bool canPerform(Command command, QWidget* target);
// Performs the command on `target`; false when it cannot.
bool perform(Command command, QWidget* target);

} // namespace ShelfEditCommands

} // namespace brevold
