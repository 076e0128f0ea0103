#include "app/settings/HostSettingsPinnedRows.h"

#include "app/shelf/ControlFocusKeeper.h"
#include "app/shelf/DestructiveActionGuard.h"
#include "app/shelf/ShelfSymbols.h"
#include "app/shelf/ShelfLabel.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

namespace brevold {

HostSettingsPinnedRows::HostSettingsPinnedRows(std::function<void(HostSettingsPinnedRows&)> fill, QWidget* parent)
    : QWidget(parent), m_fill(std::move(fill)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    rebuild();
}

void HostSettingsPinnedRows::rebuild() {
    // The focused button's row and role (the window's focus child, also while another window is
    // active).
    QString focusedRow, focusedRole;
    int focusedIndex = -1;
    if (QWidget* focus = window()->focusWidget(); focus && m_body && m_body->isAncestorOf(focus)) {
        focusedRow = focus->objectName().section(QLatin1Char('/'), 0, -2);
        focusedRole = focus->objectName().section(QLatin1Char('/'), -1);
        for (int i = 0; i < m_rows->count(); ++i)
            if (QWidget* row = m_rows->itemAt(i)->widget(); row && row->objectName() == focusedRow)
                focusedIndex = i;
    }

    if (m_body) {
        layout()->removeWidget(m_body);
        m_body->hide();
        m_body->setParent(nullptr);
        m_body->deleteLater();
    }
    m_body = new QWidget;
    m_rows = new QVBoxLayout(m_body);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(6);
    layout()->addWidget(m_body);
    m_fill(*this);
    // Shown at once, so the keyboard given to a new row holds in a window that is not active too.
    if (isVisible())
        m_body->show();

    if (focusedIndex < 0)
        return;
    if (m_rows->count() == 0) {
        // The last row went: the keyboard goes to the control after the list (the add button).
        if (QWidget* safe = DestructiveActionGuard::nearestSafeControl(this))
            safe->setFocus(Qt::OtherFocusReason);
        return;
    }
    // The same row, else (it was removed) the row now in its place.
    QWidget* row = m_body->findChild<QWidget*>(focusedRow, Qt::FindDirectChildrenOnly);
    // The row the keyboard was in is still there (it moved, or the list was built again): its own
    // controls keep the keyboard, a move among them too.
    const bool sameRow = row != nullptr;
    if (!row)
        row = m_rows->itemAt(std::min(focusedIndex, m_rows->count() - 1))->widget();
    QList<QWidget*> candidates;
    if (auto* same = row->findChild<QWidget*>(row->objectName() + QLatin1Char('/') + focusedRole))
        candidates << same;
    for (QToolButton* button : row->findChildren<QToolButton*>())
        candidates << button;
    // Never a control that destroys something, nor, in the row that took the place of a removed
    // one, a control that moves it: a second press must change nothing.
    for (QWidget* candidate : candidates)
        if (candidate->isEnabled() && !ControlFocusKeeper::isDestructive(candidate) &&
            (sameRow || !ControlFocusKeeper::isChanging(candidate))) {
            candidate->setFocus(Qt::OtherFocusReason);
            return;
        }
    if (QWidget* safe = DestructiveActionGuard::nearestSafeControl(row))
        safe->setFocus(Qt::OtherFocusReason);
}

QHBoxLayout* HostSettingsPinnedRows::addRow(const QString& rowName, const QString& symbol, const QString& title,
                                            const std::optional<QString>& note, const std::optional<QString>& trailing) {
    auto* rowWidget = new QWidget;
    rowWidget->setObjectName(rowName);
    auto* row = new QHBoxLayout(rowWidget);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    auto* icon = plainLabel();
    icon->setPixmap(symbolIcon(symbol, palette()).pixmap(16, 16));
    icon->setFixedWidth(24);
    icon->setAlignment(Qt::AlignCenter);
    row->addWidget(icon);

    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto* titleLabel = plainLabel(title);
    titleLabel->setObjectName(QStringLiteral("title"));
    titles->addWidget(titleLabel);
    if (note) {
        auto* noteLabel = plainLabel(*note);
        noteLabel->setObjectName(QStringLiteral("note"));
        noteLabel->setForegroundRole(QPalette::PlaceholderText);
        QFont caption = noteLabel->font();
        caption.setPointSizeF(caption.pointSizeF() * 0.85);
        noteLabel->setFont(caption);
        titles->addWidget(noteLabel);
    }
    row->addLayout(titles);
    if (trailing) {
        auto* trailingLabel = plainLabel(*trailing);
        trailingLabel->setObjectName(QStringLiteral("trailing"));
        trailingLabel->setForegroundRole(QPalette::PlaceholderText);
        row->addSpacing(6);
        row->addWidget(trailingLabel);
    }
    row->addStretch(1);
    m_rows->addWidget(rowWidget);
    return row;
}

QToolButton* HostSettingsPinnedRows::addButton(QHBoxLayout* row, const QString& role, const QString& symbol,
                                               const QString& help, const QString& accessibleName, bool enabled,
                                               std::function<void()> action) {
    auto* button = new QToolButton;
    button->setObjectName(row->parentWidget()->objectName() + QLatin1Char('/') + role);
    button->setAutoRaise(true);
    button->setFixedSize(24, 24);
    button->setIconSize(QSize(16, 16));
    button->setIcon(symbolIcon(symbol, palette()));
    button->setToolTip(plainToolTip(help));
    button->setAccessibleName(accessibleName);
    button->setFocusPolicy(Qt::StrongFocus);
    button->setEnabled(enabled);
    if (action)
        connect(button, &QToolButton::clicked, this, [action = std::move(action)] { action(); });
    row->addWidget(button, 0, Qt::AlignVCenter);
    return button;
}

void HostSettingsPinnedRows::addEditButtons(QHBoxLayout* row, const EditTexts& texts, bool canMoveEarlier,
                                            bool canMoveLater, std::function<void(int)> move,
                                            std::function<void()> remove) {
    // Moving changes the order: never where the keyboard lands after a removal.
    ControlFocusKeeper::markChanging(addButton(row, QStringLiteral("moveEarlier"), QStringLiteral("arrow.up"),
                                               texts.earlierHelp, texts.earlierLabel, canMoveEarlier,
                                               [move] { move(-1); }));
    ControlFocusKeeper::markChanging(addButton(row, QStringLiteral("moveLater"), QStringLiteral("arrow.down"),
                                               texts.laterHelp, texts.laterLabel, canMoveLater,
                                               [move] { move(+1); }));
    // The removal is guarded: the keyboard moves on to the next row (the add button after the
    // last one) before the row goes, and a second press at once removes nothing more.
    QToolButton* button = addButton(row, QStringLiteral("remove"), QStringLiteral("minus.circle"), texts.removeHelp,
                                    texts.removeLabel, true, {});
    DestructiveActionGuard::connect(button, std::move(remove));
}

QIcon HostSettingsPinnedRows::symbolIcon(const QString& symbol, const QPalette& palette, int side) {
    const qreal scale = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
    QPixmap pixmap(QSize(side, side) * scale);
    pixmap.setDevicePixelRatio(scale);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    paintShelfSymbol(painter, symbol, QRectF(0, 0, side, side), palette.color(QPalette::WindowText));
    painter.end();
    return QIcon(pixmap);
}

} // namespace brevold
