#pragma once

// Looks shared by the agenda panel, its month calendar, its rows and the access settings.

#include "app/shelf/ShelfLabel.h"

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QString>

#include <functional>

class QPainter;
class QWidget;

namespace brevold {

namespace agendastyle {

// Text styles of the panel (points).
inline constexpr double kTitle3 = 15, kCallout = 12, kSubheadline = 11, kCaption = 10, kCaption2 = 9;

QFont font(double points, QFont::Weight weight = QFont::Normal);
// Secondary texts: the label colour with increased contrast, 78% of it in the light appearance,
// the secondary label colour in the dark one.
QColor mutedTextColor(const QWidget* widget);
QColor primaryColor(const QWidget* widget);
QColor accentColor();
bool isDark(const QWidget* widget);
bool increasedContrast(const QWidget* widget);

// Glyphs the panel draws itself: "circle", "checkmark.circle.fill", "lock", "arrow.up.right",
// "exclamationmark.circle", "chevron.backward", "chevron.forward", "arrow.clockwise".
void paintGlyph(QPainter& painter, const QString& name, const QRectF& box, const QColor& color);

// Space and Return run the action only without command, option, control or shift.
bool isPlainActivationKey(int key, Qt::KeyboardModifiers modifiers);

// Where the agenda's views report what they show, for a driver outside the app (the app sets it
// when it traces; unset, nothing is reported).
std::function<void(const QString&)>& traceHook();
// "<prefix> <x> <y>" with the screen position of the widget's centre.
void traceWidget(const QString& prefix, const QWidget* widget);

} // namespace agendastyle

// A text label whose colour follows the appearance in effect where it is drawn (the panel's
// colours are known only once it sits in the shelf).
class AgendaLabel : public ShelfTextLabel {
    Q_OBJECT
public:
    AgendaLabel(const QString& text, std::function<QColor(const QWidget*)> color, QWidget* parent = nullptr);
    // Secondary text (`mutedTextColor`).
    static AgendaLabel* muted(const QString& text, double size, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<QColor(const QWidget*)> m_colorOf;
};

// A borderless button of the panel: a text and/or a glyph, the whole rectangle hit-testable,
// focusable, activated by a plain Space or Return (with a modifier the key passes on).
class AgendaButton : public QAbstractButton {
    Q_OBJECT
public:
    enum class Style { plain, capsule };
    explicit AgendaButton(QWidget* parent = nullptr);

    void setGlyph(const QString& name, QSizeF size);
    void setTrailingGlyph(const QString& name);
    void setLabelFont(const QFont& font) { m_font = font; updateGeometry(); }
    void setColorProvider(std::function<QColor()> color) { m_color = std::move(color); update(); }
    void setStyle(Style style) { m_style = style; update(); }
    void setMinimumHitSize(QSize size) { m_minimum = size; updateGeometry(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QString m_glyph;
    QSizeF m_glyphSize;
    QString m_trailingGlyph;
    QFont m_font;
    std::function<QColor()> m_color;
    Style m_style = Style::plain;
    QSize m_minimum{24, 24};
};

// Holds back a view's rebuild while a mouse button is down: a rebuild between a press and its
// release would replace the pressed control, and the click would be lost (a click that activates
// the app makes it refresh at once). The held rebuild runs once, after the click.
class AgendaRebuildGate : public QObject {
public:
    AgendaRebuildGate(QWidget* view, std::function<void()> rebuild);

    // True when the rebuild has to wait for the release (it is then run later).
    bool postpone();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void resume();

    QWidget* m_view;
    std::function<void()> m_rebuild;
    bool m_waiting = false;
};

} // namespace brevold
