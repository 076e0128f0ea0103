#include "app/tools/ShelfChecklist.h"

#include "app/ai/ShelfLanguageInput.h"
#include "core/text/Localization.h"
#include "app/shelf/ControlFocusKeeper.h"
#include "app/shelf/DestructiveActionGuard.h"
#include "app/shelf/KeyboardGuide.h"
#include "app/shelf/ShelfAppearance.h"
#include "app/shelf/ShelfLabel.h"
#include "app/shelf/ShelfSymbols.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace brevold {

namespace {

// The field that adds an item: frameless on the panel, so it draws the keyboard's ring itself
// (its caret alone is no ring).
class ChecklistField : public QLineEdit {
public:
    explicit ChecklistField(QWidget* parent) : QLineEdit(parent) {
        setFrame(false);
        // Room inside the ring on every side: drawn on the field's edge, it stays clear of the
        // letters and the caret.
        setTextMargins(8, 4, 8, 4);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QLineEdit::paintEvent(event);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        KeyboardGuide::paintRing(painter, this, QRectF(rect()), 6);
    }
};

// At most three word-wrapped lines, a longer title cut at the end of the third with "…".
ShelfTextLabel* titleLabel(const QString& title, bool struck, QWidget* parent) {
    auto* label = new ShelfTextLabel(title, parent);
    label->setObjectName(QStringLiteral("tool-checklist-item"));
    label->setMaximumLines(3);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    QFont font = parent->font();
    font.setStrikeOut(struck);
    label->setFont(font);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    label->setSizePolicy(policy);
    return label;
}

} // namespace

ShelfCheckBox::ShelfCheckBox(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
}

void ShelfCheckBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The box stands back from the edge by the ring's width and a gap, so that the ring round it
    // runs clear of its outline and tick.
    const double inset = kShelfCheckBoxRingRoom;
    const QRectF box = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    const QColor label = palette().color(QPalette::WindowText);
    if (isChecked()) {
        p.setPen(Qt::NoPen);
        p.setBrush(palette().color(QPalette::Highlight));
        p.drawRoundedRect(box, 4, 4);
        p.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        const QPointF tick[] = {{box.left() + box.width() * 0.25, box.center().y()},
                                {box.left() + box.width() * 0.43, box.bottom() - box.height() * 0.27},
                                {box.right() - box.width() * 0.22, box.top() + box.height() * 0.28}};
        p.drawPolyline(tick, 3);
    } else {
        p.setPen(QPen(withAlpha(label, 0.5), 1.2));
        p.setBrush(withAlpha(label, 0.06));
        p.drawRoundedRect(box, 4, 4);
    }
    if (hasFocus())
        KeyboardGuide::drawRing(p, ringColor(), QRectF(rect()), 6);
}

QColor ShelfCheckBox::ringColor() const {
    // Not the selection's colour a ticked box is filled with: one that stands out from it as
    // from the ground round the box.
    const QColor label = palette().color(QPalette::WindowText);
    return KeyboardGuide::ringColorWithin(this, {palette().color(QPalette::Highlight), withAlpha(label, 0.06)});
}

ShelfChecklist::ShelfChecklist(Defaults& defaults, std::function<void(double)> resize, QWidget* parent)
    : ShelfToolPanel(parent), m_model(defaults), m_resize(std::move(resize)), m_field(new ChecklistField(this)),
      m_add(new ShelfAskAIButton(QString(), false, this)),
      m_empty(makeSecondaryLabel(localized(QStringLiteral("등록한 할 일이 없습니다.")), this)),
      m_scroll(new QScrollArea(this)), m_rows(new QWidget), m_rowLayout(new QVBoxLayout(m_rows)) {
    setObjectName(QStringLiteral("tool-checklist"));
    m_field->setObjectName(QStringLiteral("tool-checklist-field"));
    m_add->setObjectName(QStringLiteral("tool-checklist-add"));
    auto* layout = new QVBoxLayout(this);
    // The list starts under the panel header's divider, which is drawn 6 points inside the
    // panel's content on each side, as the calendar's content does.
    layout->setContentsMargins(6, 0, 6, 0);
    layout->setSpacing(8);

    auto* entry = new QHBoxLayout;
    m_field->setPlaceholderText(localized(QStringLiteral("할 일 추가")));
    m_field->setAccessibleName(localized(QStringLiteral("할 일 추가")));
    m_add->setSymbol(QStringLiteral("plus"));
    m_add->setAccessibleName(localized(QStringLiteral("할 일 추가")));
    m_add->setToolTip(m_add->accessibleName());
    entry->addWidget(m_field, 1);
    entry->addWidget(m_add);
    layout->addLayout(entry);

    layout->addWidget(m_empty);
    m_rowLayout->setContentsMargins(0, 0, 0, 0);
    m_rowLayout->setSpacing(8);
    m_scroll->setWidget(m_rows);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab goes from the add button straight to the first item; the list scrolls to follow.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setAutoFillBackground(false);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_rows->setAutoFillBackground(false);
    layout->addWidget(m_scroll, 1);
    layout->addStretch(0);

    connect(m_field, &QLineEdit::textEdited, &m_model, &ShelfChecklistModel::setDraft);
    connect(m_field, &QLineEdit::returnPressed, &m_model, &ShelfChecklistModel::addItem);
    connect(m_add, &QPushButton::clicked, &m_model, &ShelfChecklistModel::addItem);
    connect(&m_model, &ShelfChecklistModel::changed, this, &ShelfChecklist::refresh);
    setFocusProxy(m_field);
    refresh();
}

QWidget* ShelfChecklist::row(const QString& title) const {
    for (QWidget* row : m_rows->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (row->property("itemTitle").toString() == title)
            return row;
    }
    return nullptr;
}

void ShelfChecklist::showEvent(QShowEvent* event) {
    ShelfToolPanel::showEvent(event);
    m_field->setFocus(Qt::OtherFocusReason);
    m_reportedCount = -1;
    refresh();
}

void ShelfChecklist::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    m_model.forgetRemoved();
}

bool ShelfChecklist::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType())
        return ShelfToolPanel::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    const bool up = key->key() == Qt::Key_Up;
    if ((!up && key->key() != Qt::Key_Down) || (key->modifiers() & ~Qt::KeypadModifier))
        return ShelfToolPanel::eventFilter(watched, event);
    // The rows' check boxes top to bottom (a removed row has none).
    QList<QWidget*> boxes;
    for (int i = 0; i < m_rowLayout->count(); ++i)
        if (QWidget* row = m_rowLayout->itemAt(i)->widget())
            if (auto* box = row->findChild<ShelfCheckBox*>(QStringLiteral("done")); box && box->isEnabled())
                boxes.push_back(box);
    const qsizetype at = boxes.indexOf(static_cast<QWidget*>(watched));
    const qsizetype to = at + (up ? -1 : 1);
    // At the first and the last row the keyboard stays.
    if (at >= 0 && to >= 0 && to < boxes.size())
        boxes[to]->setFocus(up ? Qt::BacktabFocusReason : Qt::TabFocusReason);
    return true;
}

void ShelfChecklist::refresh() {
    if (m_field->text() != m_model.draft())
        m_field->setText(m_model.draft());
    ControlFocusKeeper::setAvailable(m_add, m_model.canAdd());
    rebuildRows();
}

void ShelfChecklist::rebuildRows() {
    const std::vector<ShelfChecklistModel::Item> items = m_model.visibleItems();
    // The keyboard stays with the row it was in: a tick or a delete from the keyboard rebuilds
    // every row, and the next Tab must go on from there.
    QString focusedItem;
    QString focusedPart;
    if (QWidget* focused = window()->focusWidget(); focused && m_rows->isAncestorOf(focused)) {
        for (QWidget* w = focused; w && w != m_rows; w = w->parentWidget()) {
            if (w->parentWidget() == m_rows)
                focusedItem = w->property("itemID").toString();
        }
        focusedPart = focused->objectName();
        // Parked outside the rows while they go, so that Qt does not hand it on by itself.
        m_rows->setFocus(Qt::OtherFocusReason);
    }
    while (QLayoutItem* old = m_rowLayout->takeAt(0)) {
        delete old->widget();
        delete old;
    }
    QWidget* refocus = nullptr;
    for (const ShelfChecklistModel::Item& item : items) {
        QWidget* row = makeRow(item, m_model.isRemoved(item.id));
        m_rowLayout->addWidget(row);
        if (!focusedItem.isEmpty())
            row->show(); // a control takes the keyboard only once shown
        if (!focusedItem.isEmpty() && row->property("itemID").toString() == focusedItem)
            refocus = focusTarget(row, focusedPart);
    }
    // The rows stay at the top by a stretch after them, not by aligning the layout: an aligned
    // layout gets only its one-line size hint, which cut wrapped titles at top and bottom.
    m_rowLayout->addStretch(1);
    if (!focusedItem.isEmpty()) {
        if (!refocus)
            refocus = m_field;
        // A delete leaves the keyboard on its undo; a second press of the same moment does nothing.
        if (focusedPart == QLatin1String("delete"))
            DestructiveActionGuard::settleOn(refocus);
        else
            refocus->setFocus(Qt::TabFocusReason);
    }
    const int count = static_cast<int>(items.size());
    m_empty->setVisible(count == 0);
    m_scroll->setVisible(count > 0);
    m_scroll->setVerticalScrollBarPolicy(count > 3 ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    if (count != m_reportedCount && isVisible()) {
        m_reportedCount = count;
        if (m_resize)
            m_resize(ShelfChecklistModel::contentHeight(count));
    }
}

QWidget* ShelfChecklist::focusTarget(QWidget* row, const QString& part) {
    // The same control when the row still has it; a delete leads to its undo, and an undo to the
    // item's check box (never straight back to the delete it undid).
    const QString fallback = part == QLatin1String("delete") ? QStringLiteral("undo")
                             : part == QLatin1String("undo") ? QStringLiteral("done")
                                                             : QString();
    for (const QString& name : {part, fallback}) {
        if (name.isEmpty())
            continue;
        if (auto* control = row->findChild<QWidget*>(name); control && control->focusPolicy() != Qt::NoFocus)
            return control;
    }
    for (auto* control : row->findChildren<QWidget*>())
        if (control->focusPolicy() & Qt::TabFocus)
            return control;
    return nullptr;
}

QWidget* ShelfChecklist::makeRow(const ShelfChecklistModel::Item& item, bool removed) {
    auto* row = new QWidget(m_rows);
    row->setProperty("itemTitle", item.title);
    row->setProperty("itemID", QString::fromStdString(item.id.toString()));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    if (removed) {
        ShelfTextLabel* title = titleLabel(item.title, true, row);
        title->setTextColor(ShelfColorRole::tertiaryLabel);
        title->setAccessibleName(localizedFormat(QStringLiteral("%@ 삭제됨"), {item.title}));
        QLabel* caption = makeSecondaryLabel(localized(QStringLiteral("삭제됨")), row);
        QFont small = caption->font();
        small.setPixelSize(11);
        caption->setFont(small);
        caption->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        caption->setAccessibleName(QString());
        auto* undo = new ShelfAskAIButton(localized(QStringLiteral("실행 취소")), false, row);
        undo->setObjectName(QStringLiteral("undo"));
        undo->setAccessibleName(localizedFormat(QStringLiteral("%@ 삭제 실행 취소"), {item.title}));
        connect(undo, &QPushButton::clicked, this, [this, item] {
            QMetaObject::invokeMethod(this, [this, item] { m_model.undoDelete(item); }, Qt::QueuedConnection);
        });
        layout->addWidget(title, 1);
        layout->addWidget(caption);
        layout->addWidget(undo);
        return row;
    }
    auto* check = new ShelfCheckBox(row);
    check->setObjectName(QStringLiteral("done"));
    check->setChecked(item.done);
    check->setAccessibleName(item.title);
    check->installEventFilter(this);
    connect(check, &QAbstractButton::toggled, this, [this, item](bool done) {
        // The rows are rebuilt by the change; let the click finish first.
        QMetaObject::invokeMethod(this, [this, item, done] { m_model.setDone(done, item); }, Qt::QueuedConnection);
    });
    ShelfTextLabel* title = titleLabel(item.title, item.done, row);
    auto* trash = new ShelfAskAIButton(QString(), false, row);
    trash->setObjectName(QStringLiteral("delete"));
    ControlFocusKeeper::markDestructive(trash);
    trash->setSymbol(QStringLiteral("trash"));
    trash->setAccessibleName(localizedFormat(QStringLiteral("%@ 삭제"), {item.title}));
    trash->setToolTip(plainToolTip(trash->accessibleName()));
    connect(trash, &QPushButton::clicked, this, [this, item] {
        QMetaObject::invokeMethod(this, [this, item] { m_model.deleteItem(item); }, Qt::QueuedConnection);
    });
    layout->addWidget(check);
    layout->addWidget(title, 1);
    layout->addWidget(trash);
    return row;
}

} // namespace brevold
