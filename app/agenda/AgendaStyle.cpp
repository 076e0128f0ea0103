/*
 * Supplies the fonts, colours and glyphs of the agenda widgets, plus a label, a button and a gate
 * that delays rebuilds. The colour helpers that take a widget look up its effective appearance at
 * each call and keep nothing, so the label and the button ask for their colours while painting.
 * The button's sizeHint and paintEvent use the same paddings and gaps and have to change together.
 * The gate works in two steps: postpone starts a wait under an application-wide event filter, and
 * resume, called through the event queue, ends it and runs the rebuild.
 */
#include "app/agenda/AgendaStyle.h"

#include "app/shelf/KeyboardGuide.h"
#include "app/shelf/ShelfAppearance.h"
#include "app/shelf/ShelfLabel.h"
#include "app/shelf/ShelfSymbols.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

namespace brevold {

namespace agendastyle {

QFont font(double points, QFont::Weight weight) { return shelfFont(points, weight); }

bool isDark(const QWidget* widget) { return isDarkAppearance(effectiveShelfAppearance(widget)); }

bool increasedContrast(const QWidget* widget) {
    const ShelfAppearance appearance = effectiveShelfAppearance(widget);
    return appearance == ShelfAppearance::highContrastAqua || appearance == ShelfAppearance::highContrastDarkAqua;
}

QColor primaryColor(const QWidget* widget) { return shelfColors(effectiveShelfAppearance(widget)).label; }

QColor mutedTextColor(const QWidget* widget) {
    const ShelfColors& colors = shelfColors(effectiveShelfAppearance(widget));
    // Tested first, so increased contrast wins in the dark appearance as well.
    if (increasedContrast(widget))
        return colors.label;
    return isDark(widget) ? colors.secondaryLabel : withAlpha(colors.label, colors.label.alphaF() * 0.78);
}

QColor accentColor() { return shelfSystemAccentColor(); }

void paintGlyph(QPainter& painter, const QString& name, const QRectF& box, const QColor& color) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const double side = std::min(box.width(), box.height());
    const QRectF square(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
    QPen pen(color, std::max(1.2, side / 12), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // The 10% inset leaves room for the stroke: with a side of 16 it is 1.6, while half the pen is
    // 16 / 12 / 2, about 0.67.
    const QRectF inner = square.adjusted(side * 0.1, side * 0.1, -side * 0.1, -side * 0.1);
    if (name == QLatin1String("circle")) {
        painter.drawEllipse(inner);
    } else if (name == QLatin1String("checkmark.circle.fill")) {
        painter.setBrush(color);
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(inner);
        QPen check(Qt::white, std::max(1.5, side / 9), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter.setPen(check);
        QPainterPath path;
        path.moveTo(inner.left() + inner.width() * 0.28, inner.top() + inner.height() * 0.52);
        path.lineTo(inner.left() + inner.width() * 0.44, inner.top() + inner.height() * 0.68);
        path.lineTo(inner.left() + inner.width() * 0.73, inner.top() + inner.height() * 0.34);
        // drawPath also fills open paths, so with the disc's brush still set the area inside the
        // tick would be painted twice, which shows with a translucent colour.
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(path);
    } else if (name == QLatin1String("lock")) {
        const QRectF body(inner.left() + inner.width() * 0.2, inner.top() + inner.height() * 0.45, inner.width() * 0.6,
                          inner.height() * 0.45);
        painter.setBrush(color);
        painter.drawRoundedRect(body, 1.5, 1.5);
        painter.setBrush(Qt::NoBrush);
        const QRectF shackle(inner.left() + inner.width() * 0.3, inner.top() + inner.height() * 0.1, inner.width() * 0.4,
                             inner.height() * 0.6);
        // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock, so
        // this is the upper half. The two lines carry its ends from 0.4 of the inner height down
        // to the body at 0.45.
        painter.drawArc(shackle, 0, 180 * 16);
        painter.drawLine(QPointF(shackle.left(), shackle.center().y()), QPointF(shackle.left(), body.top()));
        painter.drawLine(QPointF(shackle.right(), shackle.center().y()), QPointF(shackle.right(), body.top()));
    } else if (name == QLatin1String("arrow.up.right")) {
        const QRectF r = inner.adjusted(inner.width() * 0.15, inner.height() * 0.15, -inner.width() * 0.15, -inner.height() * 0.15);
        painter.drawLine(r.bottomLeft(), r.topRight());
        painter.drawLine(QPointF(r.left() + r.width() * 0.35, r.top()), r.topRight());
        painter.drawLine(r.topRight(), QPointF(r.right(), r.top() + r.height() * 0.65));
    } else if (name == QLatin1String("exclamationmark.circle")) {
        painter.drawEllipse(inner);
        painter.drawLine(QPointF(inner.center().x(), inner.top() + inner.height() * 0.25),
                         QPointF(inner.center().x(), inner.top() + inner.height() * 0.58));
        painter.setBrush(color);
        painter.drawEllipse(QPointF(inner.center().x(), inner.top() + inner.height() * 0.74), side / 20, side / 20);
    } else if (name == QLatin1String("chevron.backward")) {
        paintShelfSymbol(painter, QStringLiteral("chevron.left"), box, color);
    } else if (name == QLatin1String("chevron.forward")) {
        paintShelfSymbol(painter, QStringLiteral("chevron.right"), box, color);
    } else {
        paintShelfSymbol(painter, name, box, color);
    }
    painter.restore();
}

std::function<void(const QString&)>& traceHook() {
    static std::function<void(const QString&)> hook;
    return hook;
}

void traceWidget(const QString& prefix, const QWidget* widget) {
    if (!traceHook() || !widget)
        return;
    const QPoint centre = widget->mapToGlobal(widget->rect().center());
    traceHook()(QStringLiteral("%1 %2 %3").arg(prefix).arg(centre.x()).arg(centre.y()));
}

bool isPlainActivationKey(int key, Qt::KeyboardModifiers modifiers) {
    const bool activation = key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter;
    // The keypad flag is not in the mask, so Enter on the keypad counts as plain.
    const Qt::KeyboardModifiers held =
        modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier | Qt::ShiftModifier);
    return activation && held == Qt::NoModifier;
}

} // namespace agendastyle

AgendaLabel::AgendaLabel(const QString& text, std::function<QColor(const QWidget*)> color, QWidget* parent)
    : ShelfTextLabel(text, parent), m_colorOf(std::move(color)) {}

AgendaLabel* AgendaLabel::muted(const QString& text, double size, QWidget* parent) {
    auto* label = new AgendaLabel(text, [](const QWidget* w) { return agendastyle::mutedTextColor(w); }, parent);
    label->setFont(agendastyle::font(size));
    return label;
}

void AgendaLabel::paintEvent(QPaintEvent* event) {
    const QColor color = m_colorOf(this);
    // The colour is set before the base class paints, so it shows in this very paint, and only
    // when it differs, so an unchanged label is not touched again from within its own paint.
    // get_if gives null when the label holds another kind of colour, and that also counts as
    // different.
    const ShelfLabelColor current = textColor();
    if (const auto* fixed = std::get_if<QColor>(&current); !fixed || *fixed != color)
        setTextColor(color);
    ShelfTextLabel::paintEvent(event);
}

namespace {

// The room a plain button leaves on each side of its text: the ring (a 2-point pen a point inside
// the edge) and a point of space.
constexpr int kPlainTextInset = 4;

} // namespace

AgendaButton::AgendaButton(QWidget* parent) : QAbstractButton(parent), m_font(agendastyle::font(agendastyle::kCallout)) {
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
}

void AgendaButton::setGlyph(const QString& name, QSizeF size) {
    m_glyph = name;
    m_glyphSize = size;
    updateGeometry();
    update();
}

void AgendaButton::setTrailingGlyph(const QString& name) {
    m_trailingGlyph = name;
    updateGeometry();
}

QSize AgendaButton::sizeHint() const {
    const QFontMetrics metrics(m_font);
    int width = 0;
    // An 11-wide glyph alone gives 11, raised to the default minimum of 24. A text 30 wide gives
    // 30 + 2 * 4 = 38 in plain style and 30 + 16 = 46 as a capsule; a glyph before it adds its
    // width and 4.
    if (!m_glyph.isEmpty())
        width += qCeil(m_glyphSize.width());
    if (!text().isEmpty())
        width += metrics.horizontalAdvance(text()) + (m_glyph.isEmpty() ? 0 : 4);
    if (!m_trailingGlyph.isEmpty())
        width += 4 + metrics.height() * 0.7;
    if (m_style == Style::capsule)
        width += 16;
    else if (!text().isEmpty())
        width += 2 * kPlainTextInset;
    int height = std::max(metrics.height() + (m_style == Style::capsule ? 6 : 0), qCeil(m_glyphSize.height()));
    return QSize(std::max(width, m_minimum.width()), std::max(height, m_minimum.height()));
}

void AgendaButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor color = m_color ? m_color() : agendastyle::primaryColor(this);
    QColor drawn = color;
    if (isDown())
        drawn = withAlpha(color, color.alphaF() * 0.6);
    if (m_style == Style::capsule) {
        const QFontMetrics metrics(m_font);
        // The capsule is centred at its own height rather than stretched: with a line height of 13
        // it is 19 high, and in a 24-high button it starts at 2.5.
        const QRectF capsule(0.5, (height() - (metrics.height() + 6)) / 2.0, width() - 1, metrics.height() + 6);
        painter.setPen(Qt::NoPen);
        painter.setBrush(withAlpha(agendastyle::primaryColor(this), 0.08));
        painter.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
    }
    // A plain button with a text keeps it clear of the ring drawn round its edge.
    const bool insetText = m_style == Style::plain && !text().isEmpty();
    double x = m_style == Style::capsule ? 8 : (insetText ? kPlainTextInset : 0);
    const QFontMetrics metrics(m_font);
    const double contentWidth = sizeHint().width() - (m_style == Style::capsule ? 16 : 0) - (insetText ? 2 * kPlainTextInset : 0);
    // A glyph alone is centred. A capsule splits its spare width evenly: a hint of 60 has 44 of
    // content, so x is 8 at width 60 and 18 at width 80. A plain button with a text keeps to the
    // left.
    if (text().isEmpty() && m_trailingGlyph.isEmpty())
        x = (width() - m_glyphSize.width()) / 2;
    else if (width() > contentWidth && m_style == Style::capsule)
        x = (width() - contentWidth) / 2;
    if (!m_glyph.isEmpty()) {
        agendastyle::paintGlyph(painter, m_glyph,
                                QRectF(x, (height() - m_glyphSize.height()) / 2, m_glyphSize.width(), m_glyphSize.height()),
                                drawn);
        x += m_glyphSize.width() + 4;
    }
    if (!text().isEmpty()) {
        painter.setFont(m_font);
        painter.setPen(drawn);
        const int textWidth = metrics.horizontalAdvance(text());
        painter.drawText(QRectF(x, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
        x += textWidth + 4;
    }
    if (!m_trailingGlyph.isEmpty()) {
        const double side = metrics.height() * 0.7;
        agendastyle::paintGlyph(painter, m_trailingGlyph, QRectF(x, (height() - side) / 2, side, side), drawn);
    }
    if (hasFocus()) {
        // Round the edge, on the ground and on a capsule's fill alike.
        const QColor ring = KeyboardGuide::ringColorWithin(
            this, {m_style == Style::capsule ? withAlpha(agendastyle::primaryColor(this), 0.08) : QColor()});
        KeyboardGuide::drawRing(painter, ring, QRectF(rect()), 6);
    }
}

void AgendaButton::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    // These key presses stop here, because the base class would take Space as a press and click
    // only on its release. Here the click comes on the key press itself; with a modifier held the
    // event goes on to the parent.
    if (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) {
        if (agendastyle::isPlainActivationKey(key, event->modifiers())) {
            event->accept();
            click();
        } else {
            event->ignore();
        }
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

AgendaRebuildGate::AgendaRebuildGate(QWidget* view, std::function<void()> rebuild)
    : QObject(view), m_view(view), m_rebuild(std::move(rebuild)) {}

bool AgendaRebuildGate::postpone() {
    // Further requests during a wait are absorbed: three refreshes in one press lead to one
    // rebuild. A return of false leaves the rebuild to the caller.
    if (m_waiting)
        return true;
    if (QGuiApplication::mouseButtons() == Qt::NoButton || !m_view->isVisible())
        return false;
    m_waiting = true;
    // The filter sits on the application because the release goes to the pressed control, not to
    // the view.
    qApp->installEventFilter(this);
    return true;
}

bool AgendaRebuildGate::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    // The call is queued so that the release first reaches the control and its click is handled
    // before the rebuild replaces it. With two buttons down, the first release leaves one held and
    // the wait goes on.
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove:
        // A release seen by the app, or a move with nothing held (a release it never saw).
        if (QGuiApplication::mouseButtons() == Qt::NoButton)
            QMetaObject::invokeMethod(this, &AgendaRebuildGate::resume, Qt::QueuedConnection);
        break;
    case QEvent::Hide:
        // Hiding the view ends the wait even with a button still down.
        if (watched == m_view)
            QMetaObject::invokeMethod(this, &AgendaRebuildGate::resume, Qt::QueuedConnection);
        break;
    default:
        break;
    }
    // False lets the events go on to their receivers; the filter only watches.
    return false;
}

void AgendaRebuildGate::resume() {
    // Several moves can each queue a call before the first one runs; the later ones stop here.
    if (!m_waiting)
        return;
    // The state is cleared before the rebuild, so a rebuild that calls postpone again can start a
    // new wait.
    m_waiting = false;
    qApp->removeEventFilter(this);
    m_rebuild();
}

} // namespace brevold
