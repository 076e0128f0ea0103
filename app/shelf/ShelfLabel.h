#pragma once

// Text labels of the shelf surfaces and the two layout helpers every shelf surface shares.

#include <QColor>
#include <QFont>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <variant>

class QLabel;

namespace brevold {

// Colours that follow the appearance in effect on the widget that uses them.
enum class ShelfColorRole { label, secondaryLabel, tertiaryLabel, disabledControlText };

// A label colour: a role resolved at drawing time, or a fixed colour.
using ShelfLabelColor = std::variant<ShelfColorRole, QColor>;

QColor resolveShelfColor(const ShelfLabelColor& color, const QWidget* widget);

// The shelf's system font at a size in points and a weight.
QFont shelfFont(double points, QFont::Weight weight = QFont::Normal);

// `base` in the shelf's typeface, its size and weight kept. Set as the application's font, it is
// the face of every text whose widget names no font of its own (push buttons, lists, plain
// labels), so that those speak in the same face as the shelf's own texts in every language.
QFont inShelfTypeface(QFont base);

// A label that shows its text as written. Texts of users and files (names, notes, titles,
// answers) must never be read as markup, so every label of the app starts in plain text; one that
// shows a link says so itself.
QLabel* plainLabel(const QString& text = {}, QWidget* parent = nullptr);
// `text` for a menu entry or a button, where '&' would mark the shortcut letter: shown as itself.
QString withoutMnemonic(const QString& text);
// A tool tip that shows `text` as written, even where it would be taken for markup.
QString plainToolTip(const QString& text);

// A non-editable text label: one line truncated at the tail by default, or up to `maximumLines`
// word-wrapped lines with the last one truncated.
class ShelfTextLabel : public QWidget {
    Q_OBJECT

public:
    explicit ShelfTextLabel(const QString& text = {}, QWidget* parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString& text);

    ShelfLabelColor textColor() const { return m_color; }
    void setTextColor(const ShelfLabelColor& color);

    Qt::Alignment alignment() const { return m_alignment; }
    void setAlignment(Qt::Alignment alignment);

    int maximumLines() const { return m_maximumLines; }
    // 0 means no limit. Any value other than 1 wraps at word boundaries.
    void setMaximumLines(int lines);

    // The smallest fraction of the font's size the label may shrink its text to, so that the text
    // shows whole in its lines and frame before it is cut (1: never shrinks).
    double minimumScaleFactor() const { return m_minimumScale; }
    void setMinimumScaleFactor(double factor);
    // The font the text is drawn in: the label's font, or a smaller one down to the minimum scale.
    QFont shownFont() const;

    // Whether the label is exposed to assistive technology (on by default).
    void setAccessibilityElement(bool on);
    bool isAccessibilityElement() const { return m_accessibilityElement; }

    // The lines drawn for the current width (after wrapping and truncation); for tests.
    QStringList displayedLines() const;
    // Each drawn line with its baseline (from the label's top).
    struct DrawnLine {
        QString text;
        double baseline = 0;
    };
    QList<DrawnLine> drawnLines() const;
    // True when the text does not show whole: cut short, or a line wider than the label or with
    // ink outside its frame.
    bool isTruncated() const;
    // Where the drawn lines put ink, in the label's coordinates (empty without text).
    QRectF inkRect() const;

    QSize sizeHint() const override;
    // A label of several lines is as high as its wrapped lines at a width, so that layouts give
    // it every line it draws.
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QString m_text;
    ShelfLabelColor m_color = ShelfColorRole::label;
    Qt::Alignment m_alignment = Qt::AlignLeft;
    int m_maximumLines = 1;
    double m_minimumScale = 1.0;
    bool m_accessibilityElement = true;
};

// Label styling shared by the shelf surfaces: the system font of `size` and `weight`, the text
// colour, truncation at the tail and at most one line.
void styleShelfLabel(ShelfTextLabel* label, const ShelfLabelColor& color = ShelfColorRole::label,
                     double size = 13, QFont::Weight weight = QFont::Normal);

// The frame, in the superview's coordinates, of a view whose top edge lies `top` below the top
// edge of `superBounds`. In a flipped superview (y grows downwards) y is the superview's minimum
// y plus the distance; otherwise its maximum y minus the distance minus the height. Negative
// widths and heights become 0.
QRectF frameFromTop(const QRectF& superBounds, bool superFlipped, double x, double top, double width,
                    double height);

// Places a widget with `frameFromTop` inside its parent (Qt widgets are flipped). Does nothing
// for a widget without a parent.
void setFrameFromTop(QWidget* view, double x, double top, double width, double height);

} // namespace brevold
