#pragma once

#include <QLabel>

namespace brevold {

// A label that holds one link the keyboard reaches: Tab lands on the link itself (one stop, either
// way round), so that Return opens it and the next Tab moves on, and the label draws the app's
// ring while the keyboard has it (the toolkit marks a focused link too faintly to find).
class KeyboardLinkLabel : public QLabel {
public:
    explicit KeyboardLinkLabel(const QString& text, QWidget* parent = nullptr);

protected:
    void focusInEvent(QFocusEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void paintEvent(QPaintEvent* event) override;
};

} // namespace brevold
