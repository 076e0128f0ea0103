#include "app/shelf/ShelfPopupLook.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QMenu>
#include <QPointer>
#include <QScrollBar>
#include <QWidget>

namespace brevold {

namespace {

// Marks a scroll bar whose style sheet is ours, so that a later appearance replaces it while a
// sheet its owner set stays.
const char* const kOwnSheetProperty = "brevoldShelfScrollerSheet";

QString sheetRgba(const QColor& color, double alpha) {
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(QString::number(color.alphaF() * alpha, 'f', 3));
}

bool isPopupWindow(const QWidget* widget) {
    return qobject_cast<const QMenu*>(widget) || (widget->isWindow() && widget->windowType() == Qt::Popup);
}

} // namespace

QPalette shelfPopupPalette(ShelfAppearance appearance, const QPalette& base) {
    const ShelfColors& colors = shelfColors(appearance);
    const bool dark = isDarkAppearance(appearance);
    QColor surface = blendedColor(withAlpha(colors.windowBackground, 1.0), dark ? 0.16 : 0.02,
                                  withAlpha(colors.label, 1.0));
    surface.setAlpha(255);
    const QColor accent = shelfSystemAccentColor();
    QPalette palette = base;
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        for (const auto role : {QPalette::Window, QPalette::Base, QPalette::AlternateBase, QPalette::Button})
            palette.setColor(group, role, surface);
        palette.setColor(group, QPalette::Light, surface.lighter(125));
        palette.setColor(group, QPalette::Midlight, surface.lighter(110));
        palette.setColor(group, QPalette::Mid, withAlpha(colors.separator, 1.0));
        palette.setColor(group, QPalette::Dark, surface.darker(150));
        palette.setColor(group, QPalette::Shadow, QColor(0, 0, 0, 110));
        palette.setColor(group, QPalette::Highlight, accent);
        palette.setColor(group, QPalette::HighlightedText, Qt::white);
        palette.setColor(group, QPalette::PlaceholderText, colors.tertiaryLabel);
        const QColor text = group == QPalette::Disabled ? colors.disabledControlText : colors.label;
        for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
            palette.setColor(group, role, text);
    }
    return palette;
}

QString shelfScrollBarStyleSheet(ShelfAppearance appearance) {
    const ShelfColors& colors = shelfColors(appearance);
    return QStringLiteral("QScrollBar { background: transparent; border: none; }"
                          "QScrollBar:vertical { width: 7px; margin: 2px; }"
                          "QScrollBar:horizontal { height: 7px; margin: 2px; }"
                          "QScrollBar::handle { background: %1; border-radius: 2px; }"
                          "QScrollBar::handle:vertical { min-height: 24px; }"
                          "QScrollBar::handle:horizontal { min-width: 24px; }"
                          "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; }"
                          "QScrollBar::add-page, QScrollBar::sub-page { background: none; }")
        .arg(sheetRgba(colors.secondaryLabel, 0.6));
}

bool applyShelfPopupLook(QWidget* widget) {
    if (!widget)
        return false;
    auto* bar = qobject_cast<QScrollBar*>(widget);
    if (!bar && !isPopupWindow(widget))
        return false;
    const std::optional<ShelfAppearance> appearance = explicitShelfAppearance(widget);
    if (!appearance)
        return false;
    if (bar) {
        if (!bar->styleSheet().isEmpty() && !bar->property(kOwnSheetProperty).toBool())
            return false;
        const QString sheet = shelfScrollBarStyleSheet(*appearance);
        if (bar->styleSheet() != sheet) {
            bar->setStyleSheet(sheet);
            bar->setProperty(kOwnSheetProperty, true);
        }
        return true;
    }
    const QPalette palette = shelfPopupPalette(*appearance, widget->palette());
    if (palette != widget->palette())
        widget->setPalette(palette);
    // Set on the list too: a picker's list draws its rows with the roles set on the list itself
    // and takes every other role from the desktop's menu palette.
    for (QWidget* child : widget->findChildren<QWidget*>()) {
        if (child->palette() != palette || child->palette().resolveMask() != palette.resolveMask())
            child->setPalette(palette);
    }
    return true;
}

void ShelfPopupLook::install() {
    static QPointer<ShelfPopupLook> installed;
    if (installed || !qApp)
        return;
    installed = new ShelfPopupLook(qApp);
    qApp->installEventFilter(installed);
}

namespace {

void namePickerList(QWidget* popup) {
    // A picker's open list is a window of its own that Qt leaves unnamed: it takes the picker's
    // name, as a screen reader announces the picker (its label, else what it shows).
    auto* picker = qobject_cast<QComboBox*>(popup->parentWidget());
    if (!picker || !picker->view() || !popup->isAncestorOf(picker->view()))
        return;
    QString name = picker->accessibleName();
    if (name.isEmpty())
        if (QAccessibleInterface* face = QAccessible::queryAccessibleInterface(picker))
            for (const auto& [label, relation] : face->relations(QAccessible::Label))
                if (name.isEmpty() && label)
                    name = label->text(QAccessible::Name);
    if (name.isEmpty())
        name = picker->currentText();
    picker->view()->setAccessibleName(name);
    popup->setAccessibleName(name);
}

} // namespace

bool ShelfPopupLook::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Show && watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow())
        namePickerList(static_cast<QWidget*>(watched));
    // A scroll bar takes its sheet when it shows: the hidden bars of every area whose content
    // fits are polished with their window, and would each parse a sheet they never draw.
    const bool polishedBeforeShowing = event->type() == QEvent::Polish && !qobject_cast<QScrollBar*>(watched);
    if (watched->isWidgetType() && (event->type() == QEvent::Show || polishedBeforeShowing))
        applyShelfPopupLook(static_cast<QWidget*>(watched));
    return QObject::eventFilter(watched, event);
}

} // namespace brevold
