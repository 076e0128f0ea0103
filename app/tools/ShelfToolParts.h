#pragma once

// Pieces the small tools' panels share.

#include <QWidget>

#include <functional>

class QLabel;
class QPlainTextEdit;

namespace brevold {

class ShelfTextEditor;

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
    ShelfTextEditor* editor() const { return m_editor; }

    // The text exactly as stored and typed (no-break spaces, tabs, "\r\n" and all): the editor
    // shows it, and each edit changes only the characters the user changed.
    void setText(const QString& text);
    const QString& text() const { return m_text; }
    // Told the whole text after each edit by the user (not after setText).
    void setOnEdited(std::function<void(const QString&)> edited) { m_onEdited = std::move(edited); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ShelfTextEditor* m_editor;
    QString m_text;
    bool m_settingText = false;
    std::function<void(const QString&)> m_onEdited;
};

// A label in the secondary style (inside a ShelfToolPanel).
QLabel* makeSecondaryLabel(const QString& text, QWidget* parent);

} // namespace brevold
