#pragma once

// Pieces the small tools' panels share.

#include <QWidget>

class QLabel;

namespace brevold {

class ShelfLanguageEditor;

// A frameless plain-text editor on a rounded box (8-point corners, primary colour at 5.5 %),
// padded by 4 points, taking all the space it is given.
class ShelfToolTextBox : public QWidget {
public:
    ShelfToolTextBox(const QString& accessibleName, QWidget* parent = nullptr);
    ShelfLanguageEditor* editor() const { return m_editor; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ShelfLanguageEditor* m_editor;
};

// A label in the secondary style (the text colour at 55 %).
QLabel* makeSecondaryLabel(const QString& text, QWidget* parent);

} // namespace brevold
