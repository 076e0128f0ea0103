#pragma once

class QWidget;

namespace brevold {

// A tool's view that says itself where the keyboard goes when the view is shown in the shelf.
// The shelf's inline detail asks it before any default of its own (the first text input of a
// panel that takes typing): a view whose text is already there keeps the keyboard out of it.
class ShelfInitialFocus {
public:
    virtual ~ShelfInitialFocus() = default;
    // The control that takes the keyboard when the view is shown: one of the view's own, or the
    // view itself (the keyboard in the panel, on no control). Null: the host's default.
    virtual QWidget* initialFocus() = 0;

protected:
    ShelfInitialFocus() = default;
    ShelfInitialFocus(const ShelfInitialFocus&) = default;
    ShelfInitialFocus& operator=(const ShelfInitialFocus&) = default;
};

} // namespace brevold
