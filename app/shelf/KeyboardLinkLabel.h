#pragma once

#include <QLabel>

namespace brevold {

// A label that holds one link the keyboard reaches: Tab lands on the link itself (one stop, either
// way round), Return, Enter and Space open it as a click does, and the next Tab moves on; the
// label draws the app's ring while the keyboard has it (the toolkit marks a focused link too
// faintly to find).
class KeyboardLinkLabel : public QLabel {
    Q_OBJECT
public:
    explicit KeyboardLinkLabel(const QString& text, QWidget* parent = nullptr);

    // The address of the label's link; empty without one.
    QString linkTarget() const;
    // Opens the link as a click does: to `linkActivated`, or to the desktop when the label opens
    // external links itself.
    void activateLink();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void paintEvent(QPaintEvent* event) override;
};

} // namespace brevold
