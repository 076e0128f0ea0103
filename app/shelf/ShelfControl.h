#pragma once

// The one push button of every shelf surface: page tabs, the pin and settings buttons, the Files
// page's actions, the usage page's buttons, the edit/add/remove buttons of the pages, and (through
// subclasses) the inline back button, the reorderable tiles, the tool-search button and the
// catalogue rows. It draws no bezel: a rounded fill, a tinted symbol and a title whose colours
// follow its style, the pointer, the pressed state, selection, the enabled state, and an accent
// colour and dark flag supplied by its owner. Main thread only.

#include "app/shelf/ShelfControlLook.h"
#include "app/shelf/ShelfSymbols.h"

#include <QAbstractButton>
#include <QColor>
#include <QString>

#include <functional>
#include <optional>

namespace brevold {

class ShelfTextLabel;
class ShelfSymbolView;

class ShelfControl : public QAbstractButton {
    Q_OBJECT

public:
    using Style = ShelfControlStyle;

    // How assistive technology sees the control.
    enum class AccessibilityRole { button, radioButton, checkBox, menuButton };

    // `title` may be empty (an icon-only control); `icon` and `trailingSymbol` are symbol names;
    // `label` is the accessibility label and tooltip (the title when none). Texts come localised.
    ShelfControl(const QString& title, const std::optional<QString>& icon, const std::optional<QString>& label,
                 Style style, const std::optional<QString>& trailingSymbol = std::nullopt, QWidget* parent = nullptr);
    ~ShelfControl() override;

    // Run when the control is pressed (mouse, keyboard or accessibility). Owners capture
    // themselves weakly: the control keeps the closure until it is destroyed.
    virtual void setHandler(std::function<void()> handler);
    virtual const std::function<void()>& handler() const;

    // When set, Left and Right Arrow call it with -1 and +1 instead of their default handling.
    virtual void setMoveSelection(std::function<void(int)> moveSelection);
    virtual const std::function<void(int)>& moveSelection() const;

    virtual bool isSelected() const;
    virtual void setSelected(bool selected);

    bool isHovered() const { return m_hovered; }
    QColor accent() const { return m_accent; }
    bool isDark() const { return m_dark; }
    Style style() const { return m_style; }
    QString displayTitle() const { return m_displayTitle; }
    // The right-aligned title label of `link` controls; null otherwise.
    ShelfTextLabel* customTitle() const { return m_customTitle; }
    // The small symbol at the right edge; null when none was asked for or the symbol is unknown.
    ShelfSymbolView* trailingMark() const { return m_trailingMark; }
    // The symbol shown as the button image, if any.
    std::optional<QString> imageSymbol() const { return m_image; }
    double imagePointSize() const { return m_imagePointSize; }

    // Changes the custom title's text (only `link` controls have one) and the accessibility label
    // and tooltip.
    virtual void updateTitle(const QString& title, const QString& label);
    // A link's title: up to `lines` lines, wrapped at words, when one line does not hold it; a
    // title that they do not hold either shrinks, down to `minimumScale` of its size.
    void setTitleMaximumLines(int lines, double minimumScale = 1.0);
    // The height a link's title takes in a control `width` wide (0 for other styles).
    int titleHeightForWidth(int width) const;

    // Replaces the button image (a symbol name, or none), drawn at `pointSize`.
    void setImageSymbol(const std::optional<QString>& symbol, double pointSize);

    // True only inside a keyboard shelf panel that is the active window, with this control
    // enabled and focused and the panel's focus rings visible.
    virtual bool showsKeyboardFocus() const;

    // Stores the accent and the dark flag, then refreshes the look. The control does not follow
    // appearance changes on its own.
    virtual void applyPalette(const QColor& accent, bool dark);
    virtual void refreshAppearance();
    virtual QColor foregroundColor() const;
    virtual std::optional<QColor> fillColor() const;

    // The fill and foreground chosen by the last refresh.
    std::optional<QColor> currentFill() const { return m_currentFill; }
    QColor currentForeground() const { return m_currentForeground; }

    // Runs the handler when one is set.
    void performAction();

    bool acceptsFirstResponder() const;
    // Enabled, in a window, and neither the control nor an ancestor hidden.
    bool canBecomeKeyView() const;

    void setAccessibilityRole(AccessibilityRole role);
    AccessibilityRole accessibilityRole() const { return m_role; }
    void setAccessibilityValue(std::optional<double> value);
    std::optional<double> accessibilityValue() const { return m_accessibilityValue; }
    // A value read as text (the tray row's file count); takes precedence over the number.
    void setAccessibilityValueText(const QString& value);
    QString accessibilityValueText() const { return m_accessibilityValueText; }
    void setAccessibilityLabel(const QString& label);
    QString accessibilityLabel() const { return m_accessibilityLabel; }
    void setAccessibilityHelp(const QString& help);
    QString accessibilityHelp() const { return m_accessibilityHelp; }
    // A menu button shows its menu instead of pressing; others press.
    virtual bool accessibilityPerformPress();
    // Only for the menu-button role of an enabled, visible control: clicks and reports success.
    virtual bool accessibilityPerformShowMenu();

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

    // Lays out the custom title and the trailing mark; runs on every resize.
    virtual void layoutSubviews();
    ShelfControlLookInput lookInput() const;

private:
    void paintContent(QPainter& painter, const QColor& foreground);

    std::function<void()> m_handler;
    std::function<void(int)> m_moveSelection;
    bool m_selected = false;
    Style m_style;
    QString m_displayTitle;
    ShelfTextLabel* m_customTitle = nullptr;
    ShelfSymbolView* m_trailingMark = nullptr;
    bool m_hovered = false;
    QColor m_accent;
    bool m_dark = false;
    std::optional<QString> m_image;
    double m_imagePointSize = 12;
    AccessibilityRole m_role = AccessibilityRole::button;
    std::optional<double> m_accessibilityValue;
    QString m_accessibilityLabel;
    QString m_accessibilityValueText;
    QString m_accessibilityHelp;
    std::optional<QColor> m_currentFill;
    QColor m_currentForeground;
};

// A symbol image view: draws one symbol tinted, scaled proportionally down into its bounds.
class ShelfSymbolView : public QWidget {
    Q_OBJECT

public:
    ShelfSymbolView(const QString& symbol, double pointSize, ShelfSymbolWeight weight, QWidget* parent = nullptr);

    QString symbol() const { return m_symbol; }
    void setSymbol(const QString& symbol);
    double pointSize() const { return m_pointSize; }
    QColor tint() const { return m_tint; }
    void setTint(const QColor& tint);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbol;
    double m_pointSize;
    ShelfSymbolWeight m_weight;
    QColor m_tint;
};

// Asserts that the caller runs on the application's main thread.
void assertShelfMainThread();

} // namespace brevold
