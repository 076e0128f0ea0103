#pragma once

#include <QCheckBox>

namespace brevold {

// A check box drawn in the colours of the shelf appearance it sits in: a rounded box outlined in
// the secondary label colour, filled with the accent and a white check mark when on. The style's
// own check box takes the desktop palette and all but vanishes on the dark shelf.
class ShelfRowCheckBox : public QCheckBox {
    Q_OBJECT
public:
    explicit ShelfRowCheckBox(QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;
};

} // namespace brevold
