/*
 * Lets the user search a catalogue of cities and zones and hands the picked entry to a callback.
 * The constructor builds the catalogue once; a change of the search text goes through applyFilter,
 * which refills m_matches, resets the list model that points at that vector, selects a row and
 * updates the confirm button. Double click, the button and Return end in choose, which reads the
 * selected row back out of m_matches. While an input method is composing, the list stands still.
 * The settings variant wraps the same picker at a fixed height.
 */
#include "app/weather/ShelfWorldClockPicker.h"

#include "core/text/Localization.h"
#include "app/shelf/ControlFocusKeeper.h"
#include "app/shelf/KeyboardGuide.h"
#include "app/shelf/ShelfLabel.h"
#include "app/shelf/ShelfToolPalette.h"

#include <QAbstractListModel>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>

namespace brevold {

// Reads its rows straight from a vector it does not own, the picker's m_matches, so
// setMatches(nullptr) must come before that vector goes away.
class ShelfWorldClockCityModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;
    void setMatches(const std::vector<ShelfWorldClockCity>* matches) {
        beginResetModel();
        m_matches = matches;
        endResetModel();
    }
    int rowCount(const QModelIndex& parent) const override {
        // A flat list has no children, so a valid parent has zero rows, as does a model without a
        // vector.
        return parent.isValid() || !m_matches ? 0 : static_cast<int>(m_matches->size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!m_matches || !index.isValid() || index.row() >= static_cast<int>(m_matches->size()))
            return {};
        const ShelfWorldClockCity& city = (*m_matches)[static_cast<size_t>(index.row())];
        switch (role) {
        case Qt::DisplayRole: return city.title;
        case Qt::ToolTipRole: return city.detail;
        case Qt::AccessibleTextRole: return city.title + QStringLiteral(", ") + city.detail;
        // CityDelegate reads this role for its second line.
        case Qt::UserRole: return city.detail;
        default: return {};
        }
    }

private:
    const std::vector<ShelfWorldClockCity>* m_matches = nullptr;
};

namespace {

// One row: the title (13 pt, medium) over the detail (11 pt, secondary), a check mark at the
// selected row; the selection itself is shown by the check mark alone.
class CityDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        // 42 plus 2 gives the 44 per row that readingHeight counts; paint takes the 2 back as a
        // 1-pixel gap above and below the cell.
        return {0, ShelfWorldClockPicker::rowHeight + 2};
    }
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const QRect cell = option.rect.adjusted(0, 1, 0, -1);
        // The text starts 9 in and ends 34 short of the right edge, 7 before the check mark's box.
        // In a cell 400 wide it covers 9 to 366 and the box 373 to 388.
        const int width = std::max(0, cell.width() - 43);
        const QWidget* widget = option.widget;
        painter->save();
        if (option.state & (QStyle::State_MouseOver | QStyle::State_Selected)) {
            // Selection wins over hover: a selected row under the pointer gets the highlight
            // colour at 0.14, not the label colour at 0.06.
            QColor fill = option.state & QStyle::State_Selected ? option.palette.color(QPalette::Highlight)
                                                                : resolveShelfColor(ShelfColorRole::label, widget);
            fill.setAlphaF(option.state & QStyle::State_Selected ? 0.14 : 0.06);
            painter->setPen(Qt::NoPen);
            painter->setBrush(fill);
            painter->drawRoundedRect(cell, 6, 6);
        }
        painter->setFont(shelfFont(13, QFont::Medium));
        painter->setPen(resolveShelfColor(ShelfColorRole::label, widget));
        const QRect name(cell.left() + 9, cell.top() + 4, width, 18);
        painter->drawText(name, Qt::AlignLeft | Qt::AlignVCenter,
                          painter->fontMetrics().elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, width));
        painter->setFont(shelfFont(11));
        painter->setPen(resolveShelfColor(ShelfColorRole::secondaryLabel, widget));
        const QRect detail(cell.left() + 9, cell.top() + 22, width, 16);
        painter->drawText(detail, Qt::AlignLeft | Qt::AlignVCenter,
                          painter->fontMetrics().elidedText(index.data(Qt::UserRole).toString(), Qt::ElideRight, width));
        if (option.state & QStyle::State_Selected) {
            // The check mark is drawn here, so it shows with any icon theme.
            const QRectF box(cell.right() + 1 - 27, cell.top() + (cell.height() - 15) / 2.0, 15, 15);
            painter->setRenderHint(QPainter::Antialiasing);
            painter->setPen(QPen(resolveShelfColor(ShelfColorRole::label, widget), 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            painter->setBrush(Qt::NoBrush);
            const QPointF check[] = {{box.left() + 2, box.center().y() + 0.5}, {box.left() + 6, box.bottom() - 3},
                                     {box.right() - 1.5, box.top() + 3}};
            painter->drawPolyline(check, 3);
        }
        // The row the keyboard is on carries the ring while the keyboard moved into the list: the
        // selection's faint fill reads the same with the keyboard elsewhere.
        if ((option.state & QStyle::State_HasFocus) && widget && widget->hasFocus() &&
            widget->window()->testAttribute(Qt::WA_KeyboardFocusChange))
            KeyboardGuide::drawRing(*painter, KeyboardGuide::ringColor(widget), QRectF(cell), 6);
        painter->restore();
    }
};

// Just these four modifiers are looked at, so the keypad's Enter, which arrives with
// Qt::KeypadModifier, still counts as plain.
bool plainReturn(const QKeyEvent* key) {
    const auto modifiers = key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    return modifiers == Qt::NoModifier && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter);
}

} // namespace

void ShelfWorldClockTable::keyPressEvent(QKeyEvent* event) {
    if (plainReturn(event)) {
        // A held key is swallowed without confirming again, and the event is accepted so that the
        // base list view does not act on Return as well.
        if (!event->isAutoRepeat() && onConfirm)
            onConfirm();
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}

int ShelfWorldClockPicker::readingHeight(std::size_t matches) {
    // An empty result still takes one row's height, 44 + 134 = 178, for the text shown instead.
    // Five matches give 354; six would give 398 and stop at 384, from where the list scrolls.
    const std::size_t rows = std::max<std::size_t>(matches, 1);
    return static_cast<int>(std::min<std::size_t>(rows * 44 + 80 + 54, static_cast<std::size_t>(maximumSize.height())));
}

ShelfWorldClockPicker::ShelfWorldClockPicker(const std::optional<ShelfWorldClock>& clock, bool focusesOnMount,
                                             std::function<void(const ShelfWorldClockCity&)> choose, QWidget* parent)
    : QWidget(parent), onChoose(std::move(choose)), m_focusesOnMount(focusesOnMount) {
    m_search = new QLineEdit(this);
    m_table = new ShelfWorldClockTable(this);
    m_empty = plainLabel(localized(QStringLiteral("일치하는 도시나 시간대가 없습니다.")), this);
    m_confirm = new QPushButton(this);
    m_model = new ShelfWorldClockCityModel(this);
    if (clock)
        m_initialIdentifier = clock->selectionIdentifier();
    // Built once with the current time and kept for the picker's life; typing only filters this
    // vector.
    m_choices = ShelfWorldClockCity::choices(BVLanguage::current(),
                                             clock ? std::optional(clock->zoneIdentifier()) : std::nullopt,
                                             QDateTime::currentDateTimeUtc());

    const QString placeholder = localized(QStringLiteral("도시, 국가 또는 시간대 검색"));
    m_search->setPlaceholderText(placeholder);
    m_search->setAccessibleName(placeholder);
    m_search->setObjectName(QStringLiteral("ShelfWorldClockSearch"));
    m_search->setClearButtonEnabled(true);
    m_search->installEventFilter(this);
    connect(m_search, &QLineEdit::textChanged, this, &ShelfWorldClockPicker::applyFilter);

    m_table->setAccessibleName(localized(QStringLiteral("시간대")));
    m_table->setObjectName(QStringLiteral("ShelfWorldClockZones"));
    m_table->setModel(m_model);
    m_table->setItemDelegate(new CityDelegate(m_table));
    m_table->setUniformItemSizes(true);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_table->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_table->setFrameShape(QFrame::NoFrame);
    m_table->setMouseTracking(true);
    m_table->viewport()->setAutoFillBackground(false);
    // The delegate draws its own focus ring, so the macOS one is turned off.
    m_table->setAttribute(Qt::WA_MacShowFocusRect, false);
    QPointer<ShelfWorldClockPicker> weak(this);
    m_table->onConfirm = [weak] {
        if (weak)
            weak->choose();
    };
    // The constructor's parameter `choose` hides the method of that name, hence the explicit this.
    connect(m_table, &QListView::doubleClicked, this, [this](const QModelIndex& index) {
        if (index.isValid())
            this->choose();
    });
    // setModel creates the selection model, so this connection has to come after it.
    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this, &ShelfWorldClockPicker::selectionChanged);

    m_empty->setAlignment(Qt::AlignCenter);
    tintShelfText(m_empty, 0.55);

    m_confirm->setText(localized(clock ? QStringLiteral("시간대 저장") : QStringLiteral("시계 추가")));
    m_confirm->setObjectName(QStringLiteral("ShelfWorldClockConfirm"));
    m_confirm->setDefault(false);
    connect(m_confirm, &QPushButton::clicked, this, &ShelfWorldClockPicker::choose);

    setTabOrder(m_search, m_table);
    setTabOrder(m_table, m_confirm);
    // Runs last, once the widgets and connections exist, and fills the list for the empty search
    // text. onReadingSizeChange is still unset here, so the owner takes the first size from
    // readingSize().
    applyFilter();
}

// m_matches is destroyed before QWidget deletes its children, so the model, being a child, would
// point at a dead vector while the list is torn down.
ShelfWorldClockPicker::~ShelfWorldClockPicker() { m_model->setMatches(nullptr); }

std::optional<int> ShelfWorldClockPicker::selectedRow() const {
    const QModelIndexList rows = m_table->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return std::nullopt;
    return rows.first().row();
}

void ShelfWorldClockPicker::applyFilter() {
    // An input method that is still composing keeps the list as it is.
    if (m_composing)
        return;
    const QString query = m_search->text();
    // The same text again changes nothing, so the extra calls from the key handler and the timer
    // keep the user's selection. An unset m_displayedQuery marks the first run.
    if (m_displayedQuery && *m_displayedQuery == query)
        return;
    const std::size_t before = m_matches.size();
    // The first run looks for the edited clock's entry; later searches select the top match. This
    // has to be worked out before m_displayedQuery is set below.
    const std::optional<QString> target = m_displayedQuery ? std::nullopt : m_initialIdentifier;
    m_displayedQuery = query;
    m_matches = ShelfWorldClockCity::filter(m_choices, query);
    m_model->setMatches(&m_matches);
    if (!m_matches.empty()) {
        int row = 0;
        if (target) {
            const auto found = std::find_if(m_matches.begin(), m_matches.end(),
                                            [&](const ShelfWorldClockCity& city) { return city.id == *target; });
            if (found != m_matches.end())
                row = static_cast<int>(found - m_matches.begin());
        }
        const QModelIndex index = m_model->index(row);
        m_table->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
        m_table->scrollTo(index);
    }
    m_table->setVisible(!m_matches.empty());
    m_empty->setVisible(m_matches.empty());
    // Resetting the model drops the selection without a selectionChanged signal, so with no
    // matches the button has to be updated here.
    ControlFocusKeeper::setAvailable(m_confirm, selectedRow().has_value());
    const int height = readingHeight(m_matches.size());
    // The owner is told only when the height really differs: going from 8 matches to 6 stays at
    // 384 and is silent.
    if (height != readingHeight(before) && onReadingSizeChange)
        onReadingSizeChange(QSize(maximumSize.width(), height));
}

void ShelfWorldClockPicker::choose() {
    const auto row = selectedRow();
    // With nothing selected, as after a search without matches, this does nothing.
    if (row && *row >= 0 && *row < static_cast<int>(m_matches.size()) && onChoose)
        onChoose(m_matches[static_cast<size_t>(*row)]);
}

void ShelfWorldClockPicker::selectionChanged() {
    ControlFocusKeeper::setAvailable(m_confirm, selectedRow().has_value());
    // The delegate paints the fill and check mark from the selection state, so the old and the new
    // row both need a repaint.
    m_table->viewport()->update();
}

bool ShelfWorldClockPicker::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_search) {
        if (event->type() == QEvent::InputMethod) {
            const auto* input = static_cast<QInputMethodEvent*>(event);
            // The filter sees the event before the line edit does. A non-empty preedit means text
            // is still being composed, and applyFilter then returns early. Once it is empty, the
            // committed text is not in the field yet, so the filtering waits for the next pass of
            // the event loop.
            m_composing = !input->preeditString().isEmpty();
            if (!m_composing)
                QTimer::singleShot(0, this, &ShelfWorldClockPicker::applyFilter);
        } else if (event->type() == QEvent::KeyPress && !m_composing) {
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Down) {
                // Filtering first makes the key act on the matches for the text as it stands. Down
                // is consumed even when there are none, and the focus then stays in the field.
                applyFilter();
                // Tab as the reason makes Qt set WA_KeyboardFocusChange on the window, which the
                // delegate's focus ring depends on.
                if (selectedRow())
                    m_table->setFocus(Qt::TabFocusReason);
                return true;
            }
            if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
                applyFilter();
                choose();
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ShelfWorldClockPicker::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutParts();
}

void ShelfWorldClockPicker::layoutParts() {
    const int w = width();
    const int h = height();
    // The list starts at 40 and ends 40 above the bottom, which is the 80 in readingHeight. At the
    // maximum of 436 by 384 it gets 420 by 304.
    m_search->setGeometry(12, 4, std::max(0, w - 24), 28);
    m_table->setGeometry(8, 40, std::max(0, w - 16), std::max(0, h - 80));
    // Lies over the list's area; applyFilter shows just one of the two.
    m_empty->setGeometry(8, 60, std::max(0, w - 16), 22);
    const int c = std::max(85, m_confirm->sizeHint().width() + 12);
    m_confirm->setGeometry(w - 8 - c, h - 33, c, 26);
}

void ShelfWorldClockPicker::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Done at each show rather than once, so the colours follow the appearance in force then.
    applyShelfPalette(this);
    if (m_focusesOnMount) {
        QPointer<ShelfWorldClockPicker> weak(this);
        QTimer::singleShot(0, this, [weak] {
            if (weak && weak->window())
                weak->m_search->setFocus(Qt::OtherFocusReason);
        });
    }
    // The scroll in the constructor ran before the list had its real size, so the selected row is
    // brought into view again.
    if (const auto row = selectedRow())
        m_table->scrollTo(m_model->index(*row));
}

ShelfSettingsWorldClockPicker::ShelfSettingsWorldClockPicker(const std::optional<ShelfWorldClock>& clock,
                                                             std::function<void(const ShelfWorldClockCity&)> onChoose,
                                                             QWidget* parent)
    : QWidget(parent), m_picker(new ShelfWorldClockPicker(clock, true, std::move(onChoose), this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_picker);
    // 384 - 54 = 330, the same 54 that readingHeight adds; the list inside gets 330 - 80 = 250.
    setFixedHeight(ShelfWorldClockPicker::maximumSize.height() - 54);
    setMinimumWidth(ShelfWorldClockPicker::maximumSize.width());
}

void ShelfSettingsWorldClockPicker::setOnChoose(std::function<void(const ShelfWorldClockCity&)> onChoose) {
    // The picker reads onChoose at the moment of choosing, so the next choice already goes to the
    // new callback.
    m_picker->onChoose = std::move(onChoose);
}

} // namespace brevold
