#pragma once

namespace brevold {

// What a shelf control asks of the top-level window it lives in to decide whether it draws its
// own keyboard focus ring. The notch panels implement it; any other window does not, and controls
// there show the ordinary focus ring instead.
class ShelfKeyboardSurface {
public:
    virtual ~ShelfKeyboardSurface() = default;
    // The window may take keyboard input (fixed for the window's life).
    virtual bool acceptsKeyboard() const = 0;
    // Focus rings are shown: set by the last key press, cleared by the last mouse press.
    virtual bool keyboardFocusVisible() const = 0;
    // Turns the rings on (the keyboard moved the focus) or off (a click); redraws the focused control.
    virtual void setKeyboardFocusVisible(bool visible) = 0;
};

} // namespace brevold
