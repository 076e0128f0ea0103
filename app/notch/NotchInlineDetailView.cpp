/*
 * Frames a borrowed widget inside the shelf panel and decides which control gets the keyboard.
 * show() lets go of the former detail, lays out the header and adopts the new view; clearDetail()
 * hands it back without deleting it. Changes of size, insets or destination end in layoutParts(),
 * which turns the result of inlineDetailLayout() into child frames and the click mask. Theme and
 * palette changes likewise end in refreshAppearance(). Two separate opacity effects fade the whole
 * view and the content alone.
 */
#include "app/notch/NotchInlineDetailView.h"

#include "app/core/NotchShelfPreferences.h"
#include "core/text/Localization.h"
#include "app/shelf/ShelfAppearance.h"
#include "app/shelf/ShelfInitialFocus.h"
#include "app/shelf/ShelfLabel.h"
#include "app/shelf/ShelfSurface.h"
#include "platform/defaults/Defaults.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTextEdit>

#include <algorithm>

namespace brevold {

// The header is chained from left to right: at a width of 400 the icon starts at 50 + 9 = 59, the
// heading at 75 + 6 = 81, and the heading is 400 - 81 - 18 = 301 wide. Widths stop at 0 when the
// view is narrower than its margins.
NotchInlineDetailLayout inlineDetailLayout(QSizeF bounds, std::optional<QSizeF> destination, const QMarginsF& insets) {
    const double W = bounds.width();
    NotchInlineDetailLayout l;
    l.back = QRectF(18, 7, 32, 32);
    l.icon = QRectF(l.back.right() + 9, 15, 16, 16);
    const double headingX = l.icon.right() + 6;
    l.heading = QRectF(headingX, 14, std::max(W - headingX - 18, 0.0), 19);
    l.divider = QRectF(18, 40, std::max(W - 36, 0.0), 1);
    const QSizeF lm = destination.value_or(bounds);
    // Centres on the current width but sizes by the destination: at W = 400 with a destination 600
    // wide, the content starts at 200 - 300 = -100 plus the left inset, and what lies beyond the
    // view is clipped until the panel has grown.
    l.content = QRectF(W / 2 - lm.width() / 2 + insets.left(), insets.top(),
                       std::max(lm.width() - insets.left() - insets.right(), 0.0),
                       std::max(lm.height() - insets.top() - insets.bottom(), 0.0));
    return l;
}

// Back control.

NotchInlineBackControl::NotchInlineBackControl()
    : ShelfControl(QString(), QStringLiteral("chevron.left"), localized(QStringLiteral("뒤로")), ShelfControlStyle::plain) {}

void NotchInlineBackControl::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    const bool activates = key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space;
    // The keypad modifier is left out of this mask, so Enter on the keypad counts as a bare key.
    const Qt::KeyboardModifiers held =
        event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (activates && held == Qt::NoModifier) {
        // A repeat is still accepted below, so a held key neither clicks again nor reaches the
        // base class.
        if (!event->isAutoRepeat())
            click();
        event->accept();
        return;
    }
    ShelfControl::keyPressEvent(event);
}

// Detail view.

NotchInlineDetailView::NotchInlineDetailView(std::function<void()> onBack, QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    m_content = new QWidget(this);
    m_back = new NotchInlineBackControl();
    m_back->setParent(this);
    m_back->setHandler(std::move(onBack));
    m_back->setEnabled(false);
    m_icon = new ShelfSymbolView(QString(), 14, ShelfSymbolWeight::medium, this);
    m_icon->setAccessibleName(QString());
    m_heading = new ShelfTextLabel(QString(), this);
    styleShelfLabel(m_heading, ShelfColorRole::label, 13, QFont::DemiBold);
    m_divider = new QWidget(this);
    m_divider->setAttribute(Qt::WA_StyledBackground);
    m_theme = NotchShelfPreferences::theme(Defaults::standard());
    // Has to come last: it colours the divider, the icon and the back control, which must exist by
    // then.
    setTheme(m_theme);
}

void NotchInlineDetailView::show(QWidget* view, const QString& title, const QString& symbol) {
    clearDetail();
    m_heading->setText(title);
    m_icon->setSymbol(symbol);
    // Needed on each show, because clearDetail() above has just disabled the control.
    m_back->setEnabled(true);
    layoutParts();
    if (view) {
        // The content area has its final frame by now. setParent() hides a widget, hence the
        // explicit show().
        view->setParent(m_content);
        view->setGeometry(m_content->rect());
        view->show();
        m_detail = view;
    }
    update();
}

void NotchInlineDetailView::clearDetail() {
    if (m_detail) {
        // The view becomes a hidden widget without a parent, so destroying this frame later does
        // not delete it; its lifetime is again up to whoever handed it over.
        m_detail->hide();
        m_detail->setParent(nullptr);
    }
    m_detail = nullptr;
    setContentAlpha(1);
    m_back->setEnabled(false);
}

QString NotchInlineDetailView::headingText() const {
    return m_heading->text();
}

void NotchInlineDetailView::setContentAlpha(double alpha) {
    m_contentAlpha = alpha;
    if (alpha >= 1) {
        // Setting a null effect deletes the installed one, so the pointer must be cleared with it.
        // The next value below 1 makes a new effect.
        m_content->setGraphicsEffect(nullptr);
        m_contentEffect = nullptr;
        return;
    }
    if (!m_contentEffect) {
        m_contentEffect = new QGraphicsOpacityEffect(m_content);
        m_content->setGraphicsEffect(m_contentEffect);
    }
    m_contentEffect->setOpacity(alpha);
}

// Works like setContentAlpha() but on the whole view, header included. When both effects are
// active, the content's visible opacity is their product.
void NotchInlineDetailView::setSurfaceOpacity(double opacity) {
    m_surfaceOpacity = opacity;
    if (opacity >= 1) {
        setGraphicsEffect(nullptr);
        m_surfaceEffect = nullptr;
        return;
    }
    if (!m_surfaceEffect) {
        m_surfaceEffect = new QGraphicsOpacityEffect(this);
        setGraphicsEffect(m_surfaceEffect);
    }
    m_surfaceEffect->setOpacity(opacity);
}

void NotchInlineDetailView::setDestination(QSizeF size, std::optional<QMarginsF> insets) {
    m_destinationSize = size;
    // Without insets, those of the previous call stay in force.
    if (insets)
        m_contentInsets = *insets;
    layoutParts();
}

void NotchInlineDetailView::setTheme(NotchShelfTheme theme) {
    m_theme = theme;
    // refreshAppearance() reads the effective appearance, so the new one is set before it runs.
    setShelfAppearance(this, shelfAppearanceForTheme(theme, displayOptions().increaseContrast));
    refreshAppearance();
}

void NotchInlineDetailView::applyStateTheme() {
    setTheme(m_themeSource ? m_themeSource() : NotchShelfPreferences::theme(Defaults::standard()));
}

void NotchInlineDetailView::setShowsSurface(bool shows) {
    if (shows == m_showsSurface)
        return;
    m_showsSurface = shows;
    refreshAppearance();
}

void NotchInlineDetailView::refreshAppearance() {
    const ShelfAppearance appearance = effectiveShelfAppearance(this);
    const ShelfColors& colors = shelfColors(appearance);
    QPalette palette = m_divider->palette();
    palette.setColor(QPalette::Window, colors.separator);
    m_divider->setPalette(palette);
    m_divider->setAutoFillBackground(true);
    m_icon->setTint(colors.secondaryLabel);
    m_back->applyPalette(shelfSystemAccentColor(), isDarkAppearance(appearance));
    update();
}

bool NotchInlineDetailView::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    // The divider palette set in refreshAppearance() raises its change event on the divider, not
    // on this view, so it does not loop back here.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        refreshAppearance();
    return handled;
}

void NotchInlineDetailView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutParts();
}

void NotchInlineDetailView::layoutParts() {
    const NotchInlineDetailLayout l = inlineDetailLayout(QSizeF(width(), height()), m_destinationSize, m_contentInsets);
    m_back->setGeometry(l.back.toRect());
    m_icon->setGeometry(l.icon.toRect());
    m_heading->setGeometry(l.heading.toRect());
    m_divider->setGeometry(l.divider.toRect());
    m_content->setGeometry(l.content.toRect());
    if (m_detail)
        m_detail->setGeometry(m_content->rect());
    // Everything outside the rounded outline lets clicks through. The cut keeps the outline's
    // partly covered pixels, a pixel beyond it: a cut along the outline itself would clip them,
    // and under a compositor the corners would show as stairs.
    const QPainterPath outline =
        rect().isEmpty() ? QPainterPath() : shelfSurfacePath(QRectF(rect()).adjusted(-1, -1, 1, 1));
    // An empty region takes the mask off, so a view that has no size yet is not cut.
    setMask(outline.isEmpty() ? QRegion() : QRegion(outline.toFillPolygon().toPolygon()));
    update();
}

bool NotchInlineDetailView::surfaceContains(QPointF point) const {
    QPainterPath outline = shelfSurfacePath(QRectF(rect()));
    // With the default odd-even rule, places where the outline overlaps itself would count as
    // outside.
    outline.setFillRule(Qt::WindingFill);
    return outline.contains(point);
}

void NotchInlineDetailView::paintEvent(QPaintEvent*) {
    if (!m_showsSurface)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ShelfAppearance appearance = effectiveShelfAppearance(this);
    const ShelfColors& colors = shelfColors(appearance);
    const bool highContrast = displayOptions().increaseContrast;
    const QPainterPath outline = shelfSurfacePath(QRectF(rect()));
    p.fillPath(outline, m_theme == NotchShelfTheme::rivoze ? QColor(Qt::black) : colors.windowBackground);
    // The pen is centred on the outline, so along the straight sides half of its width of 2 falls
    // outside the view and about 1 remains visible.
    p.setPen(QPen(withAlpha(colors.label, highContrast ? 0.68 : 0.12), 2));
    p.drawPath(outline);
}

void NotchInlineDetailView::announceLayoutChanged() {
    QAccessibleEvent event(this, QAccessible::LocationChanged);
    QAccessible::updateAccessibility(&event);
}

bool NotchInlineDetailView::makeFirstResponder(QWidget* w) {
    if (!w || !w->isEnabled() || w->focusPolicy() == Qt::NoFocus)
        return false;
    // A button of the detail held down keeps the focus its press gave it: moving the focus away
    // would release it without its click. (The focus is set again when the app turns active, which
    // on a loaded machine can come between a press and its release.)
    if (auto* held = qobject_cast<QAbstractButton*>(w->window()->focusWidget());
        held && held != w && held->isDown() && isAncestorOf(held))
        return true;
    w->setFocus(Qt::OtherFocusReason);
    // Asks the window rather than the application, so the focus counts as taken even while the
    // window is not active.
    return w->window()->focusWidget() == w;
}

QList<QWidget*> NotchInlineDetailView::editableTextInputs(const QList<QWidget*>& views) {
    QList<QWidget*> found;
    for (QWidget* v : views) {
        // isHidden() reports an explicit hide, so views whose parents are not on screen yet are
        // still searched.
        if (!v || v->isHidden())
            continue;
        if (auto* line = qobject_cast<QLineEdit*>(v)) {
            if (line->isEnabled() && !line->isReadOnly())
                found.append(v);
            continue;
        }
        if (auto* text = qobject_cast<QTextEdit*>(v)) {
            if (!text->isReadOnly())
                found.append(v);
            continue;
        }
        if (auto* plain = qobject_cast<QPlainTextEdit*>(v)) {
            if (!plain->isReadOnly())
                found.append(v);
            continue;
        }
        found.append(editableTextInputs(v->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)));
    }
    return found;
}

// Tries in turn the preferred control, the tool's initialFocus(), the first editable input that
// accepts, the detail itself and the back control. The two middle steps after initialFocus() need
// `input`: with it false and nothing preferred or named by the tool, a detail with a text field
// still ends on the back control.
void NotchInlineDetailView::focusDetail(bool input, QWidget* preferred) {
    if (!window() || !m_detail)
        return;
    // Walks from the widget up to this view but leaves this view out, so a frame that is itself
    // still hidden does not rule its controls out.
    const auto hiddenUpTo = [this](QWidget* w) {
        for (QWidget* x = w; x && x != this; x = x->parentWidget())
            if (x->isHidden())
                return true;
        return false;
    };
    if (preferred && (preferred == m_back || preferred == m_detail || m_detail->isAncestorOf(preferred)) &&
        !hiddenUpTo(preferred) && makeFirstResponder(preferred))
        return;
    // A tool that says where its keyboard goes is followed.
    if (auto* tool = dynamic_cast<ShelfInitialFocus*>(m_detail.data()); tool && !m_detail->isHidden())
        if (QWidget* initial = tool->initialFocus();
            initial && (initial == m_detail || m_detail->isAncestorOf(initial)) && !hiddenUpTo(initial) &&
            makeFirstResponder(initial))
            return;
    if (input) {
        QList<QWidget*> candidates;
        if (!m_detail->isHidden())
            candidates = editableTextInputs({m_detail.data()});
        for (QWidget* c : candidates)
            if (makeFirstResponder(c))
                return;
        if (makeFirstResponder(m_detail))
            return;
    }
    makeFirstResponder(m_back);
}

bool NotchInlineDetailView::handleBacktab() {
    if (!window() || !m_detail || !m_back->isEnabled() || isHidden())
        return false;
    // Finds the first control Tab would reach after the back control. The focus chain is a ring,
    // so the walk ends at m_back at the latest.
    QWidget* next = m_back->nextInFocusChain();
    while (next && next != m_back &&
           (!(next->focusPolicy() & Qt::TabFocus) || !next->isEnabled() || !next->isVisibleTo(window())))
        next = next->nextInFocusChain();
    QWidget* focused = window()->focusWidget();
    // Steps back only from that first stop, and only if it belongs to the detail. Otherwise false
    // tells the caller that the focus was not moved.
    if (!focused || focused != next || !(focused == m_detail || m_detail->isAncestorOf(focused)))
        return false;
    return makeFirstResponder(m_back);
}

} // namespace brevold
