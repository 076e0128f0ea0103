#pragma once

#include <QToolButton>

namespace brevold {

// A symbol button of a file row (preview, reveal, copy, remove). The keyboard's place shows as a
// ring in the shelf's focus colour around the symbol, drawn on the shelf's own surface, where the
// style's focus look (a fill tinted from the desktop's highlight) all but vanished on the dark shelf.
class ShelfRowActionButton : public QToolButton {
    Q_OBJECT
public:
    explicit ShelfRowActionButton(QWidget* parent = nullptr);

    // Where the ring is drawn, in the button's pixels: what a test measures.
    QRectF ringRect() const;
    // The ring shows: the button has the keyboard in an active window that shows focus by keyboard.
    bool showsFocusRing() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace brevold
