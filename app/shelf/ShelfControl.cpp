/*
 * Implements the push button that shelf controls derive from, the accessibility bridge that
 * describes it, and a small symbol view used for its trailing mark. Changes in hover, press,
 * selection, palette or enabled state end in refreshAppearance, which resolves and caches the
 * foreground and fill that paintEvent later draws. Mouse clicks, Return and accessibility actions
 * meet in click(), whose clicked signal leads to performAction and the stored handler. The bridge
 * keeps no state of its own and reads role, value and texts from the control at each query.
 */
#include "app/shelf/ShelfControl.h"

#include "app/shelf/ControlFocusKeeper.h"
#include "app/shelf/KeyboardGuide.h"
#include "app/shelf/ShelfAppearance.h"
#include "app/shelf/ShelfKeyboardSurface.h"
#include "app/shelf/ShelfLabel.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QThread>

#include <cmath>
#include <mutex>
#include <algorithm>

namespace brevold {

// Passes when no application object exists yet. As a Qt assertion it is compiled out of builds
// that disable assertions, so it must not carry side effects.
void assertShelfMainThread() {
    Q_ASSERT_X(!QCoreApplication::instance() || QThread::currentThread() == QCoreApplication::instance()->thread(),
               "shelf", "shelf surfaces are main-thread only");
}

namespace {

// Spacing between the image and the title of a control with both.
constexpr double kImageTitleGap = 4;

// Adds a value interface to Qt's widget accessibility, so one object can answer both as a button
// and as a 0-or-1 value.
class ShelfControlAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit ShelfControlAccessible(ShelfControl* control)
        : QAccessibleWidget(control, QAccessible::Button), m_control(control) {}

    QAccessible::Role role() const override {
        switch (m_control->accessibilityRole()) {
        case ShelfControl::AccessibilityRole::button: return QAccessible::Button;
        case ShelfControl::AccessibilityRole::radioButton: return QAccessible::RadioButton;
        case ShelfControl::AccessibilityRole::checkBox: return QAccessible::CheckBox;
        case ShelfControl::AccessibilityRole::menuButton: return QAccessible::ButtonMenu;
        }
        // Reached only for a role that no case names; it then reads as a plain button.
        return QAccessible::Button;
    }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        const auto role = m_control->accessibilityRole();
        if (role == ShelfControl::AccessibilityRole::radioButton || role == ShelfControl::AccessibilityRole::checkBox) {
            s.checkable = true;
            // A missing value counts as unchecked. For radio buttons refreshAppearance derives the
            // value from the selection; a check box is as checked as the last value given to
            // setAccessibilityValue.
            s.checked = m_control->accessibilityValue().value_or(0) != 0;
        }
        if (role == ShelfControl::AccessibilityRole::menuButton) s.hasPopup = true;
        return s;
    }

    QString text(QAccessible::Text t) const override {
        switch (t) {
        case QAccessible::Name: return m_control->accessibilityLabel();
        case QAccessible::Description:
        case QAccessible::Help: return m_control->accessibilityHelp();
        case QAccessible::Value: {
            // A value text wins over the number: with value 1 and the text "On", "On" is reported;
            // without a text it is "1", and with neither it is empty.
            if (!m_control->accessibilityValueText().isEmpty()) return m_control->accessibilityValueText();
            const auto value = m_control->accessibilityValue();
            return value ? QString::number(*value) : QString();
        }
        default: return QAccessibleWidget::text(t);
        }
    }

    QStringList actionNames() const override {
        QStringList names{pressAction()};
        // A menu button offers both actions, and both open the menu, because
        // accessibilityPerformPress forwards to accessibilityPerformShowMenu for that role.
        if (m_control->accessibilityRole() == ShelfControl::AccessibilityRole::menuButton) names << showMenuAction();
        return names;
    }

    void doAction(const QString& actionName) override {
        if (actionName == pressAction()) m_control->accessibilityPerformPress();
        else if (actionName == showMenuAction()) m_control->accessibilityPerformShowMenu();
    }

    void* interface_cast(QAccessible::InterfaceType type) override {
        // The value interface is offered only while a value is set, so a plain button is not
        // presented as having one. The static_cast is needed because the second base class lies at
        // another address than the object itself, and the caller turns the void pointer straight
        // back into that base.
        if (type == QAccessible::ValueInterface && m_control->accessibilityValue())
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QVariant currentValue() const override { return m_control->accessibilityValue().value_or(0); }
    // Writes through the value interface have no effect; the value changes through
    // setAccessibilityValue on the control.
    void setCurrentValue(const QVariant&) override {}
    QVariant maximumValue() const override { return 1; }
    QVariant minimumValue() const override { return 0; }
    QVariant minimumStepSize() const override { return 1; }

private:
    ShelfControl* m_control;
};

// The cast also matches subclasses of ShelfControl. Returning null lets Qt go on to its other
// factories for objects of different types. Qt's accessibility cache takes ownership of the
// returned interface.
QAccessibleInterface* shelfAccessibleFactory(const QString&, QObject* object) {
    if (auto* control = qobject_cast<ShelfControl*>(object)) return new ShelfControlAccessible(control);
    return nullptr;
}

// Called by every constructor; the first control installs the factory for the whole process and
// later calls do nothing.
void installAccessibleFactory() {
    static std::once_flag once;
    std::call_once(once, [] { QAccessible::installFactory(shelfAccessibleFactory); });
}

// Checks the widget itself and its parents up to and including its window. isHidden tells whether
// a widget was itself hidden, not whether an ancestor was, which is why the chain is walked. It
// stops at the window so that a hidden owner of that window does not count.
bool ancestorHidden(const QWidget* widget) {
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        if (w->isHidden()) return true;
        if (w->isWindow()) break;
    }
    return false;
}

// Gives null when the control is its own window, when the window is no keyboard surface, or when
// that surface does not accept the keyboard at the moment. paintEvent uses this to choose between
// the two kinds of focus ring.
const ShelfKeyboardSurface* keyboardSurfaceOf(const QWidget* widget) {
    const QWidget* window = widget->window();
    if (!window || window == widget) return nullptr;
    const auto* surface = dynamic_cast<const ShelfKeyboardSurface*>(window);
    return surface && surface->acceptsKeyboard() ? surface : nullptr;
}

} // namespace

// Symbols that shelfHasSymbol does not know are dropped without an error: the control then has no
// image or trailing mark and reserves no room for one. The closing refreshAppearance needs the
// child views created before it, since it colours them.
ShelfControl::ShelfControl(const QString& title, const std::optional<QString>& icon,
                           const std::optional<QString>& label, Style style,
                           const std::optional<QString>& trailingSymbol, QWidget* parent)
    : QAbstractButton(parent), m_style(style), m_displayTitle(title), m_accent(shelfSystemAccentColor()) {
    assertShelfMainThread();
    installAccessibleFactory();
    // Only link controls get a label child, which can wrap over several lines; other styles paint
    // their title in paintContent. Elsewhere a non-null m_customTitle is the test for this case.
    if (style == Style::link) {
        m_customTitle = new ShelfTextLabel(title, this);
        m_customTitle->setFont(shelfFont(11.5, QFont::Medium));
        m_customTitle->setTextColor(ShelfColorRole::label);
        m_customTitle->setAlignment(Qt::AlignRight);
        m_customTitle->setMaximumLines(1);
        m_customTitle->setAccessibilityElement(false);
    }
    if (trailingSymbol && shelfHasSymbol(*trailingSymbol)) {
        m_trailingMark = new ShelfSymbolView(*trailingSymbol, 9, ShelfSymbolWeight::medium, this);
    }
    setFont(shelfFont(12, QFont::Medium));
    if (icon && shelfHasSymbol(*icon)) {
        m_image = *icon;
        // An image standing alone is drawn at 15 points, one beside a title at 12.
        m_imagePointSize = title.isEmpty() ? 15 : 12;
    }
    const QString accessible = label.value_or(title);
    setAccessibilityLabel(accessible);
    // Tab reaches the control, but a mouse click does not take the focus away from where it was.
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_Hover);
    connect(this, &QAbstractButton::clicked, this, [this] { performAction(); });
    // isDown feeds the look, so the cached colours have to be resolved again on both press and
    // release.
    connect(this, &QAbstractButton::pressed, this, [this] { refreshAppearance(); });
    connect(this, &QAbstractButton::released, this, [this] { refreshAppearance(); });
    refreshAppearance();
}

// Releases the callbacks and whatever they captured while the other members and the base widget
// still exist.
ShelfControl::~ShelfControl() {
    m_handler = nullptr;
    m_moveSelection = nullptr;
}

void ShelfControl::setHandler(std::function<void()> handler) { m_handler = std::move(handler); }
const std::function<void()>& ShelfControl::handler() const { return m_handler; }
void ShelfControl::setMoveSelection(std::function<void(int)> moveSelection) { m_moveSelection = std::move(moveSelection); }
const std::function<void(int)>& ShelfControl::moveSelection() const { return m_moveSelection; }

bool ShelfControl::isSelected() const { return m_selected; }

// Refreshes even when the flag is unchanged. For a radio button this also publishes the new
// accessible value.
void ShelfControl::setSelected(bool selected) {
    assertShelfMainThread();
    m_selected = selected;
    refreshAppearance();
}

void ShelfControl::updateTitle(const QString& title, const QString& label) {
    assertShelfMainThread();
    if (m_customTitle) m_customTitle->setText(title);
    setAccessibilityLabel(label);
}

void ShelfControl::setImageSymbol(const std::optional<QString>& symbol, double pointSize) {
    // An unknown symbol clears the image instead of keeping the previous one.
    m_image = symbol && shelfHasSymbol(*symbol) ? symbol : std::nullopt;
    m_imagePointSize = pointSize;
    update();
}

// The window must be a surface that accepts the keyboard, be active, have this control as its
// focus widget and currently want focus shown. A control focused while the surface hides keyboard
// focus therefore draws no ring.
bool ShelfControl::showsKeyboardFocus() const {
    const ShelfKeyboardSurface* surface = keyboardSurfaceOf(this);
    if (!surface || !isEnabled()) return false;
    const QWidget* panel = window();
    return panel->isActiveWindow() && panel->focusWidget() == this && surface->keyboardFocusVisible();
}

// Accent and darkness go into lookInput only; the label and foreground colours come from
// effectiveShelfAppearance, looked up separately at each refresh.
void ShelfControl::applyPalette(const QColor& accent, bool dark) {
    assertShelfMainThread();
    m_accent = accent;
    m_dark = dark;
    refreshAppearance();
}

// Gathers everything the fill and foreground rules depend on. A new input added here also needs a
// refreshAppearance call wherever it changes, or the cached colours go stale.
ShelfControlLookInput ShelfControl::lookInput() const {
    ShelfControlLookInput input;
    input.style = m_style;
    input.hasTitle = !m_displayTitle.isEmpty();
    // A busy control keeps the keyboard but looks as off as it acts.
    input.enabled = isEnabled() && !ControlFocusKeeper::isBusy(this);
    input.selected = m_selected;
    input.hovered = m_hovered;
    input.pressed = isDown();
    input.dark = m_dark;
    input.accent = m_accent;
    return input;
}

QColor ShelfControl::foregroundColor() const {
    return shelfForegroundColor(shelfControlForegroundRole(lookInput()), shelfColors(effectiveShelfAppearance(this)));
}

// No colour means that paintEvent draws no background at all.
std::optional<QColor> ShelfControl::fillColor() const {
    return shelfControlFill(lookInput(), shelfColors(effectiveShelfAppearance(this)).label);
}

// Resolves the colours once per change of state so that painting can reuse them. Any setter that
// touches an input of lookInput has to end here.
void ShelfControl::refreshAppearance() {
    const QColor foreground = foregroundColor();
    m_currentForeground = foreground;
    m_currentFill = fillColor();
    if (m_customTitle) m_customTitle->setTextColor(foreground);
    if (m_trailingMark) {
        // The mark of a link follows the text colour through hover and press; in other styles it
        // stays in the quieter tertiary colour.
        m_trailingMark->setTint(m_style == Style::link ? foreground
                                                       : shelfColors(effectiveShelfAppearance(this)).tertiaryLabel);
    }
    if (m_role == AccessibilityRole::radioButton) setAccessibilityValue(m_selected ? 1 : 0);
    update();
}

void ShelfControl::performAction() {
    if (m_handler) {
        // The handler may replace itself or destroy its owner; run a copy.
        auto handler = m_handler;
        // Keep this the last statement: the control may be gone when the handler returns, so no
        // member may be read after it.
        handler();
    }
}

bool ShelfControl::acceptsFirstResponder() const { return isEnabled(); }

// Stricter than acceptsFirstResponder: a control that is hidden, or sits in a hidden container, is
// refused as well.
bool ShelfControl::canBecomeKeyView() const {
    return isEnabled() && window() && !ancestorHidden(this);
}

void ShelfControl::setAccessibilityRole(AccessibilityRole role) {
    m_role = role;
    // Refreshing makes a control that just became a radio button publish its selection as a value
    // at once.
    refreshAppearance();
}

void ShelfControl::setAccessibilityValue(std::optional<double> value) {
    // Equal values send no event, so the repeated calls from refreshAppearance on hover or press
    // stay silent. Clearing the value is stored but not announced, as the event needs a number.
    if (m_accessibilityValue == value) return;
    m_accessibilityValue = value;
    if (QAccessible::isActive() && value) {
        QAccessibleValueChangeEvent event(this, *value);
        QAccessible::updateAccessibility(&event);
    }
}

void ShelfControl::setAccessibilityValueText(const QString& value) {
    if (m_accessibilityValueText == value) return;
    m_accessibilityValueText = value;
    if (QAccessible::isActive()) {
        QAccessibleEvent event(this, QAccessible::ValueChanged);
        QAccessible::updateAccessibility(&event);
    }
}

// The stored copy is what the bridge reports as the name; the same text also becomes Qt's
// accessible name and the tooltip.
void ShelfControl::setAccessibilityLabel(const QString& label) {
    m_accessibilityLabel = label;
    setAccessibleName(label);
    setToolTip(plainToolTip(label));
}

void ShelfControl::setAccessibilityHelp(const QString& help) {
    m_accessibilityHelp = help;
    setAccessibleDescription(help);
}

// Goes through click(), so the handler runs exactly as for a mouse press. True means that the
// click was issued, not that a handler was set. Menu buttons take the stricter path, which also
// refuses hidden controls.
bool ShelfControl::accessibilityPerformPress() {
    if (m_role == AccessibilityRole::menuButton) return accessibilityPerformShowMenu();
    if (!isEnabled()) return false;
    click();
    return true;
}

bool ShelfControl::accessibilityPerformShowMenu() {
    if (m_role != AccessibilityRole::menuButton || !isEnabled() || ancestorHidden(this)) return false;
    click();
    return true;
}

// Sixteen points of padding plus the content: an image alone at 15 points gives 31 by 28, and a
// 12-point image with a title 50 wide gives 16 + 12 + 4 + 50 = 82.
QSize ShelfControl::sizeHint() const {
    const QFontMetricsF metrics(font());
    double width = 16;
    if (m_image) width += m_imagePointSize;
    if (!m_displayTitle.isEmpty()) width += metrics.horizontalAdvance(m_displayTitle) + (m_image ? kImageTitleGap : 0);
    return QSize(static_cast<int>(std::ceil(width)), 28);
}

// Paints the fill, then the content, then the ring on top. The two ring branches exclude each
// other: on a keyboard surface the ordinary ring is never drawn, even if the control has focus.
void ShelfControl::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = rect();
    const double radius = shelfControlCornerRadius(m_style);
    if (m_currentFill) {
        QPainterPath fill;
        fill.addRoundedRect(bounds, radius, radius);
        painter.fillPath(fill, *m_currentFill);
    }
    paintContent(painter, m_currentForeground);

    const ShelfColors& colors = shelfColors(effectiveShelfAppearance(this));
    if (showsKeyboardFocus()) {
        // The pen is centred on its path, so an inset of 2 covers the points from 1 to 3 inside
        // the edge, and an inset of 4 those from 3 to 5.
        const double inset = height() >= 32 ? 4 : 2;
        const double ring = m_style == Style::hero ? 10 : 7;
        // Two points on whole points: the line covers whole device pixels at every whole scale in
        // its full colour (a thinner one is all blended edge and reads at a fraction of it).
        painter.setPen(QPen(KeyboardGuide::shelfRingColor(effectiveShelfAppearance(this), m_currentFill), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(bounds.adjusted(inset, inset, -inset, -inset), ring, ring);
    } else if (hasFocus() && !keyboardSurfaceOf(this)) {
        // The ordinary focus ring of windows other than the keyboard shelf panel.
        const double ring = m_style == Style::hero ? 12 : 7;
        painter.setPen(QPen(withAlpha(colors.keyboardFocusIndicator, 0.6), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(bounds.adjusted(2, 2, -2, -2), ring, ring);
    }
}

// Centres image and title as one group. With a width of 100, a 12-point image and a title 40 wide,
// the total is 12 + 4 + 40 = 56, so the image starts at 22 and the text at 22 + 12 + 4 = 38.
void ShelfControl::paintContent(QPainter& painter, const QColor& foreground) {
    // The button's own title is not drawn when a custom title label carries the text.
    const QString title = m_customTitle ? QString() : m_displayTitle;
    // Measuring and drawing must share this font: the semibold weight of a selected or primary
    // control is wider than the medium one.
    const QFont titleFont = shelfFont(12, (m_selected || m_style == Style::primary) ? QFont::DemiBold : QFont::Medium);
    const QFontMetricsF metrics(titleFont);
    const double imageSide = m_image ? m_imagePointSize : 0;
    // Keeps 8 points free in total and subtracts the image and its gap. In the example above 100 -
    // 8 - 16 = 76 remain before the title is elided; a very narrow control is clamped to 0.
    const double available = std::max(0.0, width() - 8.0 - (imageSide > 0 && !title.isEmpty() ? imageSide + kImageTitleGap : imageSide));
    const QString shown = title.isEmpty() ? QString() : metrics.elidedText(title, Qt::ElideRight, available);
    const double titleWidth = shown.isEmpty() ? 0 : metrics.horizontalAdvance(shown);
    const double total = imageSide + titleWidth + (imageSide > 0 && titleWidth > 0 ? kImageTitleGap : 0);
    double x = (width() - total) / 2;
    if (m_image) {
        const QRectF box(x, (height() - imageSide) / 2, imageSide, imageSide);
        paintShelfSymbol(painter, *m_image, box, foreground, ShelfSymbolWeight::medium);
        x += imageSide + (titleWidth > 0 ? kImageTitleGap : 0);
    }
    if (!shown.isEmpty()) {
        painter.setFont(titleFont);
        painter.setPen(foreground);
        // The extra point leaves room for rounding beyond the measured width.
        painter.drawText(QRectF(x, 0, titleWidth + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, shown);
    }
}

void ShelfControl::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    m_hovered = true;
    refreshAppearance();
}

void ShelfControl::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    m_hovered = false;
    refreshAppearance();
}

// The order matters: a selection callback gets Left and Right first, then come the pressing keys,
// and only then are the remaining arrows passed up. Other keys, such as Space, get
// QAbstractButton's own handling.
void ShelfControl::keyPressEvent(QKeyEvent* event) {
    if (m_moveSelection && (event->key() == Qt::Key_Left || event->key() == Qt::Key_Right)) {
        // A copy is called because the callback may replace m_moveSelection while it runs. Left
        // reports -1 and Right +1.
        auto move = m_moveSelection;
        move(event->key() == Qt::Key_Left ? -1 : 1);
        event->accept();
        return;
    }
    // Return and Enter press the control as Space does, as a Linux user expects of a button.
    if (KeyboardGuide::pressesButton(*event)) {
        event->accept();
        // Repeats of a held key are accepted, so they do not travel to the parent, but only the
        // first press clicks.
        if (!event->isAutoRepeat())
            click();
        return;
    }
    // Arrow keys are not the button's: they go on to the owner rather than moving focus.
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down: event->ignore(); return;
    default: break;
    }
    QAbstractButton::keyPressEvent(event);
}

void ShelfControl::changeEvent(QEvent* event) {
    QAbstractButton::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) {
        // Takes a disabled control out of the Tab chain. Enabling it sets TabFocus again, whatever
        // policy it had before. The event also arrives when an ancestor is enabled or disabled.
        setFocusPolicy(isEnabled() ? Qt::TabFocus : Qt::NoFocus);
        refreshAppearance();
    } else if (event->type() == QEvent::ParentChange) {
        refreshAppearance();
    }
}

void ShelfControl::showEvent(QShowEvent* event) {
    QAbstractButton::showEvent(event);
    // Built before its view joined the shelf, the control resolved its colours in another
    // appearance: it takes the one it now sits in.
    refreshAppearance();
}

void ShelfControl::focusInEvent(QFocusEvent* event) {
    update();
    QAbstractButton::focusInEvent(event);
    // A control that takes the focus inside a scrolling page scrolls into view.
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        if (auto* scroll = qobject_cast<QScrollArea*>(w)) {
            // Only the nearest enclosing scroll area moves; the walk ends there or at the window.
            scroll->ensureWidgetVisible(this, 0, 0);
            break;
        }
        if (w->isWindow()) break;
    }
}

void ShelfControl::focusOutEvent(QFocusEvent* event) {
    update();
    QAbstractButton::focusOutEvent(event);
}

void ShelfControl::resizeEvent(QResizeEvent* event) {
    QAbstractButton::resizeEvent(event);
    // layoutSubviews is virtual, so subclasses such as ShelfCatalogRow place their own children on
    // each resize.
    layoutSubviews();
}

// The whole rectangle reacts to the mouse, including the corners outside the rounded fill.
bool ShelfControl::hitButton(const QPoint& pos) const { return rect().contains(pos); }

// Places the mark at the right edge and gives the label the rest. For a non-hero control of 120 by
// 28 with a mark, the mark sits at x 105, y 8, and the label runs from 5 to 100, leaving 5 points
// between them.
void ShelfControl::layoutSubviews() {
    const double w = width();
    const double h = height();
    const double allowance = m_trailingMark ? (m_style == Style::hero ? 24 : 15) : 0;
    if (m_trailingMark) setFrameFromTop(m_trailingMark, w - allowance, (h - 12) / 2, 10, 12);
    if (m_customTitle) {
        // The label is limited to the control's height but never below one line of 17 points; in a
        // lower control it stays centred and extends past both edges.
        const double titleHeight = std::min(static_cast<double>(titleHeightForWidth(width())), std::max(h, 17.0));
        setFrameFromTop(m_customTitle, 5, (h - titleHeight) / 2, std::max(0.0, w - 10 - allowance), titleHeight);
    }
}

// Does nothing for controls without a label child. A line count below 1 is raised to 1, and the
// label is placed again because its height depends on the limit.
void ShelfControl::setTitleMaximumLines(int lines, double minimumScale) {
    if (!m_customTitle) return;
    m_customTitle->setMaximumLines(std::max(1, lines));
    m_customTitle->setMinimumScaleFactor(minimumScale);
    layoutSubviews();
}

// Takes the width of the control, not of the label, and returns 0 when there is no label. The
// deductions must match those in layoutSubviews, or text would be measured for another width than
// it is laid out in: 120 with a non-hero mark gives 95 in both.
int ShelfControl::titleHeightForWidth(int width) const {
    if (!m_customTitle) return 0;
    if (m_customTitle->maximumLines() == 1) return 17;
    const double allowance = m_trailingMark ? (m_style == Style::hero ? 24 : 15) : 0;
    const int titleWidth = static_cast<int>(std::max(0.0, width - 10 - allowance));
    return std::max(17, m_customTitle->heightForWidth(titleWidth));
}

ShelfSymbolView::ShelfSymbolView(const QString& symbol, double pointSize, ShelfSymbolWeight weight, QWidget* parent)
    : QWidget(parent), m_symbol(symbol), m_pointSize(pointSize), m_weight(weight) {
    // Lets clicks on the symbol fall through to the control beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ShelfSymbolView::setSymbol(const QString& symbol) {
    m_symbol = symbol;
    update();
}

void ShelfSymbolView::setTint(const QColor& tint) {
    // refreshAppearance sets the tint on every change of state, so an equal colour skips the
    // repaint.
    if (tint == m_tint) return;
    m_tint = tint;
    update();
}

void ShelfSymbolView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Scaled proportionally down: never larger than the point size, never beyond the bounds.
    const double side = std::min({m_pointSize, static_cast<double>(width()), static_cast<double>(height())});
    // Centres a square in the view: a 9-point symbol in the 10 by 12 frame of a trailing mark is
    // drawn at x 0.5, y 1.5.
    const QRectF box((width() - side) / 2, (height() - side) / 2, side, side);
    paintShelfSymbol(painter, m_symbol, box, m_tint, m_weight);
}

} // namespace brevold
