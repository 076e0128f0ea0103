#pragma once

// Pieces the small tools' panels share.

#include <QWidget>

class QLabel;
class QPlainTextEdit;

namespace brevold {

// The base of every small tool's panel: gives the panel the text colours of the shelf appearance
// it is shown in (known only once it sits in the shelf), so that plain Qt widgets inside read
// well on the shelf's surface.
class ShelfToolPanel : public QWidget {
public:
    explicit ShelfToolPanel(QWidget* parent = nullptr);

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void applyAppearance();
    bool m_applying = false;
};

// A frameless plain-text editor on a rounded box (8-point corners, primary colour at 5.5 %),
// padded by 4 points, taking all the space it is given.
class ShelfToolTextBox : public QWidget {
public:
    ShelfToolTextBox(const QString& accessibleName, QWidget* parent = nullptr);
    QPlainTextEdit* editor() const { return m_editor; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPlainTextEdit* m_editor;
};

// A label in the secondary style (inside a ShelfToolPanel).
QLabel* makeSecondaryLabel(const QString& text, QWidget* parent);

} // namespace brevold
