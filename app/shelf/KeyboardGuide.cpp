#include "app/shelf/KeyboardGuide.h"

#include "app/shelf/DestructiveActionGuard.h"
#include "app/shelf/KeyboardInView.h"
#include "app/shelf/KeyboardRingStyle.h"
#include "app/shelf/ShelfAppearance.h"
#include "app/shelf/ShelfKeyboardSurface.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QRadioButton>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace brevold {

namespace {

bool isModifier(int key) {
    return key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt || key == Qt::Key_Meta ||
           key == Qt::Key_AltGr || key == Qt::Key_Super_L || key == Qt::Key_Super_R || key == Qt::Key_CapsLock;
}

// A button that Return presses: a push, tool or shelf button, not a box or a radio.
QAbstractButton* pressableButton(QObject* object) {
    auto* button = qobject_cast<QAbstractButton*>(object);
    if (!button || qobject_cast<QCheckBox*>(button) || qobject_cast<QRadioButton*>(button))
        return nullptr;
    return button;
}

double relativeLuminance(const QColor& color) {
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) + 0.0722 * channel(color.blueF());
}

double contrastRatio(const QColor& a, const QColor& b) {
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// A palette colour as it shows: a see-through one over white, as a window's own ground is.
QColor compositedOverOpaque(const QColor& color) {
    QColor opaque = blendedColor(QColor(Qt::white), color.alphaF(), color);
    opaque.setAlpha(255);
    return opaque;
}

// `top` (see-through or not) as it shows over the opaque `below`.
QColor over(const QColor& top, const QColor& below) {
    QColor solid = top;
    solid.setAlphaF(1);
    QColor shown = blendedColor(below, top.alphaF(), solid);
    shown.setAlpha(255);
    return shown;
}

// The grounds the shelf puts its controls on: its surfaces, and the tab strip's plate over them.
std::vector<QColor> shelfGrounds(ShelfAppearance appearance) {
    const ShelfColors& colors = shelfColors(appearance);
    const bool dark = isDarkAppearance(appearance);
    std::vector<QColor> grounds{over(colors.windowBackground, Qt::white)};
    if (dark)
        grounds.push_back(Qt::black); // the island-black shelf
    // The tab strip's plate (the shelf view's navigation colour).
    for (std::size_t i = 0, surfaces = grounds.size(); i < surfaces; ++i)
        grounds.push_back(over(withAlpha(colors.label, dark ? 0.085 : 0.055), grounds[i]));
    return grounds;
}

// `grounds` with each fill a control lays over them, as it shows on each.
std::vector<QColor> withFills(std::vector<QColor> grounds, const std::vector<QColor>& fills) {
    for (std::size_t i = 0, count = grounds.size(); i < count; ++i)
        for (const QColor& fill : fills)
            if (fill.isValid())
                grounds.push_back(over(fill, grounds[i]));
    return grounds;
}

const char* const kRingFrame = "brevoldKeyboardRingFrame";

// The boxes round `widget` that draw its ring.
void updateRingFrames(QWidget* widget) {
    for (QWidget* w = widget; w && !w->isWindow(); w = w->parentWidget())
        if (w->property(kRingFrame).toBool())
            w->update();
}

} // namespace

void KeyboardGuide::install() {
    static QPointer<KeyboardGuide> installed;
    if (installed || !qApp)
        return;
    installed = new KeyboardGuide(qApp);
    qApp->installEventFilter(installed);
    KeyboardRingStyle::install();
}

bool KeyboardGuide::pressesButton(const QKeyEvent& event) {
    const Qt::KeyboardModifiers held =
        event.modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    return held == Qt::NoModifier && (event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter);
}

void KeyboardGuide::markRingFrame(QWidget* frame) { frame->setProperty(kRingFrame, true); }

QWidget* KeyboardGuide::ringFrameAround(const QWidget* widget) {
    for (QWidget* w = widget ? widget->parentWidget() : nullptr; w && !w->isWindow(); w = w->parentWidget())
        if (w->property(kRingFrame).toBool())
            return w;
    return nullptr;
}

void KeyboardGuide::paintRing(QPainter& painter, const QWidget* frame, const QRectF& rect, double radius) {
    const QWidget* focused = QApplication::focusWidget();
    if (!focused || (focused != frame && !frame->isAncestorOf(focused)) ||
        !frame->window()->testAttribute(Qt::WA_KeyboardFocusChange))
        return;
    drawRing(painter, ringColor(frame), rect, radius);
}

QColor KeyboardGuide::ringColor(const QWidget* widget) { return ringColorWithin(widget, {}); }

QColor KeyboardGuide::ringColorWithin(const QWidget* widget, const std::vector<QColor>& fills) {
    // On a shelf surface the shelf's own ring colour, which stands out from each of its surfaces;
    // elsewhere the desktop's highlight, as its own controls show focus, as far as it reads there.
    std::vector<QColor> grounds;
    QColor preferred;
    if (const std::optional<ShelfAppearance> shelf = explicitShelfAppearance(widget)) {
        grounds = shelfGrounds(*shelf);
        preferred = withAlpha(shelfColors(*shelf).keyboardFocusIndicator, 1);
    } else {
        const QPalette palette = widget->palette();
        for (QPalette::ColorRole role : {QPalette::Window, QPalette::Base, QPalette::Button, widget->backgroundRole()})
            grounds.push_back(compositedOverOpaque(palette.color(QPalette::Active, role)));
        preferred = palette.color(QPalette::Active, QPalette::Highlight);
    }
    return readableRingColor(preferred, withFills(grounds, fills));
}

QColor KeyboardGuide::shelfRingColor(ShelfAppearance appearance, const std::optional<QColor>& fill) {
    std::vector<QColor> fills;
    if (fill && fill->isValid())
        fills.push_back(*fill);
    return readableRingColor(withAlpha(shelfColors(appearance).keyboardFocusIndicator, 1),
                             withFills(shelfGrounds(appearance), fills));
}

QColor KeyboardGuide::readableRingColor(const QColor& preferred, const std::vector<QColor>& beside) {
    const auto lowestContrast = [&beside](const QColor& color) {
        double lowest = 21;
        for (const QColor& other : beside)
            lowest = std::min(lowest, contrastRatio(color, other));
        return lowest;
    };
    // Over the 3:1 a ring needs: its rounded corners blend into what is beside it, and a frame or
    // a fill may tint its ground a little.
    constexpr double needed = 3.5;
    const QColor start = compositedOverOpaque(preferred);
    if (lowestContrast(start) >= needed)
        return start;
    // Toward the end that stands out from the surfaces: black beside light ones, white beside dark.
    double light = 0;
    for (const QColor& other : beside)
        light += relativeLuminance(other);
    const bool darken = beside.empty() || light / double(beside.size()) > 0.18;
    for (const QColor& end : {darken ? QColor(Qt::black) : QColor(Qt::white), darken ? QColor(Qt::white) : QColor(Qt::black)})
        for (int step = 1; step <= 20; ++step) {
            const QColor shade = blendedColor(start, step / 20.0, end);
            if (lowestContrast(shade) >= needed)
                return shade;
        }
    return lowestContrast(Qt::black) >= lowestContrast(Qt::white) ? QColor(Qt::black) : QColor(Qt::white);
}

void KeyboardGuide::drawRing(QPainter& painter, const QColor& color, const QRectF& rect, double radius) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(rect.adjusted(1, 1, -1, -1), radius, radius);
    painter.restore();
}

void KeyboardGuide::showKeyboardFocus(QWidget* window, bool shown) {
    if (!window)
        return;
    if (auto* surface = dynamic_cast<ShelfKeyboardSurface*>(window); surface && surface->acceptsKeyboard())
        surface->setKeyboardFocusVisible(shown);
    if (window->testAttribute(Qt::WA_KeyboardFocusChange) == shown)
        return;
    window->setAttribute(Qt::WA_KeyboardFocusChange, shown);
    if (QWidget* focused = window->focusWidget()) {
        focused->update();
        updateRingFrames(focused);
    }
}

bool KeyboardGuide::eventFilter(QObject* watched, QEvent* event) {
    if (!watched->isWidgetType())
        return false;
    auto* widget = static_cast<QWidget*>(watched);
    switch (event->type()) {
    case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        if (isModifier(key->key()))
            return false;
        DestructiveActionGuard::noteInput(event);
        // Before the control handles the key: a control the key moves the focus to draws its ring
        // at once.
        showKeyboardFocus(widget->window(), true);
        QAbstractButton* button = pressableButton(widget);
        if (button && button == QApplication::focusWidget() && pressesButton(*key)) {
            event->accept();
            // A held key repeats; the button is pressed once, and not at all in the moment after a
            // press that destroyed something.
            if (!key->isAutoRepeat() && button->isEnabled() && button->isVisible() &&
                !DestructiveActionGuard::holdsPress(button))
                button->click();
            return true;
        }
        return false;
    }
    case QEvent::FocusOut:
        updateRingFrames(widget);
        return false;
    case QEvent::FocusIn: {
        updateRingFrames(widget);
        // Focus moved by a shortcut or by Tab from code (a panel that hands the keyboard on).
        const auto* focus = static_cast<QFocusEvent*>(event);
        const Qt::FocusReason reason = focus->reason();
        if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason)
            showKeyboardFocus(widget->window(), true);
        // Tab from outside a scrolled page (the settings' list of panes) is not seen by the page's
        // scroll area, and a control given the keyboard by code is not seen by any.
        if (KeyboardInView::revealsFor(*focus))
            KeyboardInView::reveal(widget);
        return false;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        showKeyboardFocus(widget->window(), false);
        return false;
    default:
        return false;
    }
}

} // namespace brevold
