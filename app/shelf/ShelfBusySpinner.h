#pragma once

#include <QTimer>
#include <QWidget>

namespace brevold {

// A small indeterminate spinner: an open ring in the secondary text colour that turns while the
// widget is shown, on a transparent background.
class ShelfBusySpinner final : public QWidget {
public:
    explicit ShelfBusySpinner(int side, QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QTimer m_timer;
    int m_angle = 0;
};

} // namespace brevold
