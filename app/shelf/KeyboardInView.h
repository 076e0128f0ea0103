#pragma once

class QFocusEvent;
class QWidget;

namespace brevold {

// A control that takes the keyboard is in view: every scroll area that holds it scrolls until it
// shows, whatever moved the keyboard there (Tab, a shortcut, a panel or window handing it on, a
// list made anew) except a click, which lands on something in view already. The control is
// brought into view at once and once more after the layouts that are due have run: a control made
// or moved in the same turn has its place only then. Main thread only.
namespace KeyboardInView {

// Whether a focus change of this kind brings its control into view (all but a click's and a
// window's own activation, which gives the keyboard back where the user left it).
bool revealsFor(const QFocusEvent& event);

// Scrolls each scroll area that holds `control` so that it shows, now and after the due layouts.
void reveal(QWidget* control);

} // namespace KeyboardInView

} // namespace brevold
