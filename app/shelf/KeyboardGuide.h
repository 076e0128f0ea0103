#pragma once

#include <QColor>
#include <QObject>

#include <optional>
#include <vector>

class QKeyEvent;
class QPainter;
class QRectF;
class QWidget;

namespace brevold {

enum class ShelfAppearance;

// The keyboard rules every window of the app shares, kept in one place and installed once on the
// application:
// - a focus ring shows whenever the keyboard moved the focus: any key pressed in a window turns its
//   rings on (the shelf panel's own, and the toolkit's for plain controls), a click turns them off;
// - a control that takes the keyboard other than by a click is scrolled into view in every scroll
//   area that holds it (KeyboardInView);
// - Return and Enter press a focused button as Space does (check boxes and radio buttons keep
//   Space alone: Return there belongs to the window's default button).
class KeyboardGuide : public QObject {
    Q_OBJECT
public:
    explicit KeyboardGuide(QObject* parent = nullptr) : QObject(parent) {}

    // Installs one guide on the running application (a second call does nothing).
    static void install();

    // Return or Enter (keypad included) with no other modifier: the keys that press a button.
    static bool pressesButton(const QKeyEvent& event);
    // Turns the focus rings of `window` on or off and redraws its focused control.
    static void showKeyboardFocus(QWidget* window, bool shown);

    // A box drawn round a text field (the field itself draws no frame) carries the field's ring:
    // it is redrawn as the keyboard comes and goes, and paintRing() draws the ring while the
    // keyboard moved the focus into it.
    static void markRingFrame(QWidget* frame);
    // The nearest box round `widget` (not the widget itself) that was marked to carry its ring;
    // null when none holds it.
    static QWidget* ringFrameAround(const QWidget* widget);
    static void paintRing(QPainter& painter, const QWidget* frame, const QRectF& rect, double radius);

    // The ring's colour on `widget`: the shelf's own on a shelf surface; elsewhere the desktop's
    // highlight, made as much darker or lighter as it takes to stand out at 3:1 from the window,
    // base and button colours of the widget's palette.
    static QColor ringColor(const QWidget* widget);
    // The ring's colour on `widget` when it is drawn on a fill of the widget's own (a segment, a
    // pill, a ticked box, a button's face; see-through ones over the widget's grounds): as
    // ringColor(), standing out at 3:1 from each of `fills` as well as from what lies round them.
    static QColor ringColorWithin(const QWidget* widget, const std::vector<QColor>& fills);
    // The ring's colour on a control of the shelf in `appearance`: the appearance's own, made as
    // much darker or lighter as it takes to stand out from the grounds the shelf puts its controls
    // on (its surfaces, and the tab strip's plate over them) and from the control's own `fill`
    // (see-through) over each of them.
    static QColor shelfRingColor(ShelfAppearance appearance, const std::optional<QColor>& fill = std::nullopt);
    // `preferred` moved toward black or white until it stands out at 3:1 from each colour of
    // `beside` (opaque colours); black or white, whichever stands out more, when no shade does.
    static QColor readableRingColor(const QColor& preferred, const std::vector<QColor>& beside);
    // A ring of a 2-point pen just inside `rect`: its straight edges cover whole pixels.
    static void drawRing(QPainter& painter, const QColor& color, const QRectF& rect, double radius);

    bool eventFilter(QObject* watched, QEvent* event) override;
};

} // namespace brevold
