/*
 * Shows the add catalogue as a search field above a scrolling list of headings and rows, with a
 * notice line and a text for an empty result. A changed query or new entries lead to rebuild,
 * which groups the matches through the model functions and replaces the heading and row widgets.
 * m_content holds headings and rows from top to bottom and m_rows the rows alone, in the same
 * order; layout, focus moves and the preferred size read them. A press on a row reaches the host
 * through select, which first checks the item against the current entries.
 */
#include "app/shelf/ShelfCatalogView.h"

#include "core/text/Localization.h"
#include "app/shelf/ShelfCatalogModel.h"
#include "app/shelf/ShelfCatalogSearch.h"
#include "app/shelf/ShelfAppearance.h"
#include "app/shelf/KeyboardGuide.h"
#include "app/shelf/ShelfCatalogSymbol.h"
#include "app/shelf/ShelfLabel.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include <optional>

#include <cmath>

namespace brevold {

namespace {

// The line a notice takes above the list.
constexpr double kNoticeHeight = 22;

// Returning null for other objects lets Qt go on to the factories installed earlier. The heading's
// accessible name is its text at the moment the interface is made.
QAccessibleInterface* catalogAccessibleFactory(const QString&, QObject* object) {
    if (auto* heading = qobject_cast<ShelfCatalogHeading*>(object))
        return new QAccessibleWidget(heading, QAccessible::Heading, heading->text());
    return nullptr;
}

} // namespace

// MARK: Heading

ShelfCatalogHeading::ShelfCatalogHeading(const QString& text, QWidget* parent) : ShelfTextLabel(text, parent) {
    // A function-local static runs its initializer once per process, so the first heading installs
    // the factory and later ones skip it.
    static const bool factoryInstalled = [] {
        // The shelf controls' factory also answers for every text label and is installed with
        // the first control; the factory installed last is asked first, so ours goes after it.
        { ShelfControl first(QString(), std::nullopt, std::nullopt, ShelfControl::Style::plain); }
        QAccessible::installFactory(catalogAccessibleFactory);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    styleShelfLabel(this, ShelfColorRole::secondaryLabel, 12, QFont::DemiBold);
}

// MARK: Row

ShelfCatalogRow::ShelfCatalogRow(ShelfCatalogKind kind, const ShelfCatalogEntry& entry, QWidget* parent)
    : ShelfControl(QString(), std::nullopt, kind.rowAccessibilityLabel(entry.item.title(), entry.isAdded),
                   ShelfControl::Style::hero, std::nullopt, parent)
    , m_item(entry.item) {
    const bool added = entry.isAdded;
    const ShelfColorRole primary = added ? ShelfColorRole::secondaryLabel : ShelfColorRole::label;
    m_glyph = new ShelfCatalogSymbol(m_item.symbol(), 14, primary, this);
    m_name = new ShelfTextLabel(m_item.title(), this);
    styleShelfLabel(m_name, primary, 13, QFont::Medium);
    m_status = new ShelfTextLabel(added ? localized(QStringLiteral("추가됨")) : QString(), this);
    styleShelfLabel(m_status, ShelfColorRole::secondaryLabel, 11, QFont::Medium);
    m_status->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_mark = new ShelfCatalogSymbol(kind.rowMark(added), 14, ShelfColorRole::secondaryLabel, this);
    // The row's own accessibility label already contains the title and its help text the added
    // state, so the two labels are taken out to keep them from being announced twice.
    m_name->setAccessibilityElement(false);
    m_status->setAccessibilityElement(false);

    setObjectName(m_item.id());
    // Assistive technology hears the added state with the row (the value of an added row).
    if (added)
        setAccessibilityHelp(localized(QStringLiteral("추가됨")));
    // Must come before the layout below, which reads isEnabled to decide how much width the name
    // leaves for the status text.
    setEnabled(!added);
    layoutSubviews();
}

// Arrow keys leave the row through onMove, and Return, Enter and Space press it. The keypad
// modifier is not in the mask, so the keypad's Enter works as well; with Shift, Control, Alt or
// Meta held the base class decides.
void ShelfCatalogRow::keyPressEvent(QKeyEvent* event) {
    if (event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) {
        ShelfControl::keyPressEvent(event);
        return;
    }
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down: {
        // The callback is copied before the call, so it stays alive even if the handler replaces
        // onMove or the row goes away.
        auto move = onMove;
        if (move)
            move(event->key() == Qt::Key_Up ? -1 : 1);
        event->accept();
        return;
    }
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        // A held key presses the row once. The repeats are still accepted below, so they do not
        // travel on to the parent widget.
        if (!event->isAutoRepeat())
            performAction();
        event->accept();
        return;
    default:
        ShelfControl::keyPressEvent(event);
    }
}

void ShelfCatalogRow::focusInEvent(QFocusEvent* event) {
    ShelfControl::focusInEvent(event);
    // Scrolls the nearest enclosing scroll area just far enough to show the row, so focus moved by
    // keyboard does not end up out of sight.
    for (QWidget* ancestor = parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
        if (auto* scroll = qobject_cast<QScrollArea*>(ancestor)) {
            scroll->ensureWidgetVisible(this, 0, 0);
            break;
        }
    }
}

void ShelfCatalogRow::layoutSubviews() {
    ShelfControl::layoutSubviews();
    // A layout pass that arrives before the constructor has made the glyph has nothing to place.
    if (!m_glyph)
        return;
    const ShelfCatalogRowFrames frames = shelfCatalogRowFrames(width(), isEnabled());
    m_glyph->setGeometry(frames.glyph.toRect());
    m_name->setGeometry(frames.name.toRect());
    m_status->setGeometry(frames.status.toRect());
    m_mark->setGeometry(frames.mark.toRect());
}

// MARK: Search field

ShelfCatalogSearchField::ShelfCatalogSearchField(ShelfCatalogView* owner) : QLineEdit(owner), m_owner(owner) {
    setAttribute(Qt::WA_InputMethodEnabled);
}

// Down, Return and Enter are offered to the view before the line edit sees them, and the line edit
// gets them when the view returns false. During a composition they belong to the input method, so
// the view is not asked.
void ShelfCatalogSearchField::keyPressEvent(QKeyEvent* event) {
    const bool command = event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier;
    if (command && !m_composing && m_owner &&
        (event->key() == Qt::Key_Down || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        if (m_owner->handleSearchCommand(event->key())) {
            event->accept();
            return;
        }
    }
    QLineEdit::keyPressEvent(event);
}

void ShelfCatalogSearchField::inputMethodEvent(QInputMethodEvent* event) {
    // Set before the base class runs: a commit changes the text in there, which emits textChanged
    // and so calls searchChanged, and by then the flag must already tell that the composition is
    // over.
    m_composing = !event->preeditString().isEmpty();
    QLineEdit::inputMethodEvent(event);
}

void ShelfCatalogSearchField::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    // Leaving the field commits or drops the composition.
    m_composing = false;
}

// MARK: View

ShelfCatalogView::ShelfCatalogView(ShelfCatalogKind kind, const QList<ShelfCatalogEntry>& entries, bool focusesOnMount,
                                   std::function<void(const ShelfCatalogItem&)> onSelect, QWidget* parent)
    : QWidget(parent), m_kind(kind), m_focusesOnMount(focusesOnMount), m_entries(entries), m_onSelect(std::move(onSelect)) {
    assertShelfMainThread();
    m_search = new ShelfCatalogSearchField(this);
    m_search->setPlaceholderText(kind.searchPrompt());
    m_search->setAccessibleName(kind.searchPrompt());
    m_search->setObjectName(QStringLiteral("ShelfCatalogSearch"));
    m_search->setClearButtonEnabled(true);
    m_search->setFont(shelfFont(13));
    connect(m_search, &QLineEdit::textChanged, this, [this] { searchChanged(); });

    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The view sizes the list itself in layoutList; a resizable scroll area would override that
    // size.
    m_scroll->setWidgetResizable(false);
    // The list takes the keyboard to scroll; it is named as the catalogue it holds.
    m_scroll->setAccessibleName(kind.title());
    // Its rows fill it to the edge: the view draws its ring just outside it.
    KeyboardGuide::markRingFrame(this);
    m_scroll->setAutoFillBackground(false);
    m_scroll->viewport()->setAutoFillBackground(false);
    // Made without a parent because setWidget hands its ownership to the scroll area.
    m_list = new ShelfCatalogList();
    m_scroll->setWidget(m_list);
    // The list draws on the shelf's surface (setWidget turns filling on).
    m_list->setAutoFillBackground(false);

    m_empty = new ShelfTextLabel(localized(QStringLiteral("일치하는 항목이 없습니다.")), this);
    m_empty->setTextColor(ShelfColorRole::secondaryLabel);
    m_empty->setAlignment(Qt::AlignCenter);

    m_notice = new ShelfTextLabel(QString(), this);
    m_notice->setObjectName(QStringLiteral("ShelfCatalogNotice"));
    m_notice->setTextColor(ShelfColorRole::label);
    m_notice->setFont(shelfFont(12, QFont::Medium));
    // An explicit hide is needed, since showing the view would otherwise show this child too.
    // preferredSize and layoutSubviews read the hidden state to decide whether the notice takes up
    // room.
    m_notice->hide();

    // Comes after all the child widgets are made, because rebuild reads or changes the search
    // field, the scroll area, the list, the empty text and the notice.
    rebuild(true);
    refreshColors();
}

ShelfCatalogView::~ShelfCatalogView() = default;

// The style sheets are rebuilt when the appearance differs from the one last styled; otherwise the
// call returns early, which makes it cheap to run on every show.
void ShelfCatalogView::refreshColors() {
    const ShelfAppearance appearance = effectiveShelfAppearance(this);
    if (m_styledAppearance == static_cast<int>(appearance))
        return;
    m_styledAppearance = static_cast<int>(appearance);
    const ShelfColors& colors = shelfColors(appearance);
    const bool dark = isDarkAppearance(appearance);
    // The given alpha multiplies the colour's own: a colour at 0.5 with a factor of 0.6 is written
    // as 0.300.
    auto rgba = [](const QColor& color, double alpha) {
        return QStringLiteral("rgba(%1,%2,%3,%4)")
            .arg(color.red())
            .arg(color.green())
            .arg(color.blue())
            .arg(QString::number(color.alphaF() * alpha, 'f', 3));
    };
    // A rounded field on the surface, and a thin scroller over the list's trailing edge.
    m_search->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid %3;"
                                           " border-radius: 8px; padding: 0 8px; selection-background-color: %4; }")
                                .arg(rgba(colors.label, dark ? 0.08 : 0.05), rgba(colors.label, 1),
                                     rgba(colors.separator, 1), rgba(shelfSystemAccentColor(), 0.5)));
    // The style sheet above has no rule for the placeholder, so its colour goes in through the
    // palette.
    QPalette palette = m_search->palette();
    palette.setColor(QPalette::PlaceholderText, colors.tertiaryLabel);
    m_search->setPalette(palette);
    // Only the scroller is styled: a style sheet on the scroll area would restyle every row.
    m_scroll->verticalScrollBar()->setStyleSheet(
        QStringLiteral("QScrollBar:vertical { background: transparent; width: 7px; margin: 2px; }"
                       "QScrollBar::handle:vertical { background: %1; border-radius: 2px; min-height: 24px; }"
                       "QScrollBar::add-line, QScrollBar::sub-line { height: 0; }"
                       "QScrollBar::add-page, QScrollBar::sub-page { background: none; }")
                                .arg(rgba(colors.secondaryLabel, 0.6)));
}

QList<ShelfTextLabel*> ShelfCatalogView::headings() const {
    QList<ShelfTextLabel*> labels;
    for (const ContentItem& item : m_content) {
        // The cast relies on rebuild, which stores a ShelfCatalogHeading in the items marked as
        // headings. A view that has been deleted is passed over.
        if (item.isHeading && item.view)
            labels.append(static_cast<ShelfTextLabel*>(item.view.data()));
    }
    return labels;
}

// Entries are compared with their added flags, so a tool that merely became added still causes a
// rebuild. The scroll position is kept, unlike after a new query.
void ShelfCatalogView::update(const QList<ShelfCatalogEntry>& entries) {
    assertShelfMainThread();
    if (entries == m_entries)
        return;
    m_entries = entries;
    rebuild(false);
}

// The notice counts before the height is clamped: a list of 168 asks for 268, or 290 with a
// notice. A list of 300 is at the 388 limit either way, so there the notice takes its room from
// the list.
QSizeF ShelfCatalogView::preferredSize() const {
    QList<ShelfCatalogContentItem> content;
    for (const ContentItem& item : m_content)
        content.append({item.isHeading, item.height, item.gap});
    return shelfCatalogReadingSize(shelfCatalogListHeight(content) + (m_notice->isHidden() ? 0 : kNoticeHeight));
}

// An empty text hides the notice. The host is told of a new size when the clamped height really
// changes, and that call comes last because the handler may resize or update the view.
void ShelfCatalogView::showNotice(const QString& text) {
    assertShelfMainThread();
    if (text == notice())
        return;
    const double before = preferredSize().height();
    m_notice->setText(text);
    m_notice->setAccessibleName(text);
    m_notice->setVisible(!text.isEmpty());
    layoutSubviews();
    const double after = preferredSize().height();
    if (after != before && onReadingSizeChange) {
        auto report = onReadingSizeChange;
        report(QSizeF(436, after));
    }
}

// A hidden notice reads as empty, which lets showNotice compare texts without a separate flag.
QString ShelfCatalogView::notice() const {
    return m_notice->isHidden() ? QString() : m_notice->text();
}

// Text still being composed does not filter the list. The comparison with the displayed query
// makes an extra call free, which handleSearchCommand counts on.
void ShelfCatalogView::searchChanged() {
    assertShelfMainThread();
    if (m_search->hasMarkedText() || m_search->text() == m_displayedQuery)
        return;
    rebuild(true);
}

// Returns true when the key has been dealt with, even if nothing happened, and false during a
// composition so that the field handles it.
bool ShelfCatalogView::handleSearchCommand(int key) {
    assertShelfMainThread();
    if (m_search->hasMarkedText())
        return false;
    // Brings the list up to date with the typed text first, so the key acts on rows that match it.
    searchChanged();
    const bool isReturn = key == Qt::Key_Return || key == Qt::Key_Enter;
    // In the tool finder, Return opens a tool when exactly one row is left; with a blank query, no
    // match or several matches it does nothing. Down there, and all three keys in the other kinds,
    // move the focus to the first enabled row without pressing it.
    if (m_kind == ShelfCatalogKind::toolFinder && isReturn) {
        if (m_search->text().trimmed().isEmpty())
            return true;
        if (m_rows.size() == 1)
            m_rows.first()->performAction();
        return true;
    }
    for (ShelfCatalogRow* row : m_rows) {
        if (row->isEnabled()) {
            row->setFocus(Qt::OtherFocusReason);
            break;
        }
    }
    return true;
}

// One flag per row at the row's index in m_rows, so an index returned by the focus functions can
// be used on m_rows directly.
QList<bool> ShelfCatalogView::rowEnabledFlags() const {
    QList<bool> flags;
    for (ShelfCatalogRow* row : m_rows)
        flags.append(row->isEnabled());
    return flags;
}

// The order matters: size, focus and scroll position are recorded while the old rows still stand,
// then the widgets are replaced and laid out, then scroll and focus are restored, and the host
// hears of a new height at the very end.
void ShelfCatalogView::rebuild(bool scrollToTop) {
    const double rememberedHeight = preferredSize().height();
    int focusedIndex = -1;
    std::optional<ShelfCatalogItem> focusedItem;
    // Read before the old rows are hidden, because Qt moves the focus away from a widget that gets
    // hidden.
    QWidget* focus = QApplication::focusWidget();
    for (int i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i] == focus) {
            focusedIndex = i;
            focusedItem = m_rows[i]->item();
        }
    }
    const int rememberedOrigin = m_scroll->verticalScrollBar()->value();

    // Recorded so that a later searchChanged with the same text finds nothing to do.
    m_displayedQuery = m_search->text();
    const ShelfCatalogQuery query(m_displayedQuery, shelfCatalogSearchLocale());
    const QList<ShelfCatalogSection> sections = shelfCatalogSections(m_entries, query);

    // The old views may be running the handler that led here (a press that changed the
    // entries): they go at the next turn of the event loop.
    for (const ContentItem& item : m_content) {
        // The stored pointer may already be null if the widget was destroyed in the meantime.
        if (item.view) {
            item.view->hide();
            item.view->deleteLater();
        }
    }
    m_content.clear();
    m_rows.clear();

    // The handlers hold weak pointers to the view and the row, so one that runs after either is
    // gone does nothing. An old row waiting for deletion is no longer in m_rows, and moveFocus
    // ignores it.
    QPointer<ShelfCatalogView> weakSelf(this);
    for (const ShelfCatalogSection& section : sections) {
        auto* heading = new ShelfCatalogHeading(section.category.title(), m_list);
        // The same heights and gaps as in shelfCatalogContent: 20 for a heading with 12 above it
        // except at the top, and 34 for a row with 2 above it. Layout and preferred size are
        // computed from these copies.
        m_content.append({heading, 20, m_content.isEmpty() ? 0.0 : 12.0, true});
        for (const ShelfCatalogEntry& entry : section.entries) {
            auto* row = new ShelfCatalogRow(m_kind, entry, m_list);
            QPointer<ShelfCatalogRow> weakRow(row);
            row->setHandler([weakSelf, weakRow] {
                if (weakSelf && weakRow)
                    weakSelf->select(weakRow->item());
            });
            row->onMove = [weakSelf, weakRow](int step) {
                if (weakSelf && weakRow)
                    weakSelf->moveFocus(weakRow, step);
            };
            m_rows.append(row);
            m_content.append({row, 34, 2, false});
        }
    }
    // Children added to a parent that is already visible stay hidden until they are shown.
    for (const ContentItem& item : m_content)
        item.view->show();
    // The keyboard loop runs from the search field down the rows in list order.
    QWidget* previous = m_search;
    for (ShelfCatalogRow* row : m_rows) {
        QWidget::setTabOrder(previous, row);
        previous = row;
    }

    // The list and the empty text share the same area, so one is shown exactly when the other is
    // not.
    m_scroll->setVisible(!sections.isEmpty());
    m_empty->setVisible(sections.isEmpty());

    // Layout comes before the scroll position because the bar's range follows from the new list
    // size. A remembered 200 with a new maximum of 120 becomes 120.
    layoutSubviews();
    QScrollBar* bar = m_scroll->verticalScrollBar();
    bar->setValue(scrollToTop ? 0 : std::min(rememberedOrigin, bar->maximum()));

    // The row the keyboard was on was just added (it now reads "added" and takes no press): the
    // keyboard goes to the search field, which a press changes nothing in, never on to the next
    // row, which a press would add as well.
    const bool focusedAdded = focusedIndex >= 0 && focusedIndex < m_rows.size() && focusedItem &&
                              m_rows[focusedIndex]->item() == *focusedItem && !m_rows[focusedIndex]->isEnabled();
    if (focusedAdded && window()->isVisible()) {
        m_search->setFocus(Qt::OtherFocusReason);
    } else if (focusedIndex >= 0 && window()->isVisible()) {
        // Here the position counts and not the item: with focus on row 2 of three and two rows
        // left, the focus goes to row 1 if it is enabled. When the focus was not on a row, as
        // while typing, neither branch runs and it stays where it is.
        if (auto target = shelfCatalogFocusAfterRebuild(rowEnabledFlags(), focusedIndex))
            m_rows[*target]->setFocus(Qt::OtherFocusReason);
        else
            m_search->setFocus(Qt::OtherFocusReason);
    }

    // Compared with the height recorded at the start, so a rebuild that leaves the clamped size
    // alone does not make the host resize.
    const double height = preferredSize().height();
    if (height != rememberedHeight && onReadingSizeChange) {
        auto report = onReadingSizeChange;
        report(QSizeF(436, height));
    }
}

void ShelfCatalogView::paintEvent(QPaintEvent*) {
    // Qt sets this attribute on the window when the focus was moved by keyboard, so a mouse click
    // into the field draws no ring.
    if (!window()->testAttribute(Qt::WA_KeyboardFocusChange))
        return;
    // The list and the search field both carry their ring just outside them: the field's own
    // border is a faint line that no one finds the keyboard by.
    QWidget* focused = QApplication::focusWidget();
    QRectF ring;
    double radius = 6;
    if (focused == m_scroll && m_scroll->isVisible()) {
        ring = QRectF(m_scroll->geometry()).adjusted(-3, -3, 3, 3);
    } else if (focused == m_search && m_search->isVisible()) {
        ring = QRectF(m_search->geometry()).adjusted(-3, -3, 3, 3);
        // The field's corner radius of 8 plus the 3 by which the ring stands off, so both curves
        // run parallel.
        radius = 11;
    } else {
        return;
    }
    QPainter painter(this);
    KeyboardGuide::drawRing(painter, KeyboardGuide::ringColor(this), ring, radius);
}

// The field takes 4 to 32 and a notice 38 to 56; the list starts at 42, or at 64 below a notice,
// and ends 4 above the bottom edge. At a height of 268 without a notice the list gets 222.
void ShelfCatalogView::layoutSubviews() {
    const double w = width();
    const double h = height();
    const double notice = m_notice->isHidden() ? 0 : kNoticeHeight;
    setFrameFromTop(m_search, 12, 4, w - 24, 28);
    if (notice > 0)
        setFrameFromTop(m_notice, 14, 38, w - 28, 18);
    setFrameFromTop(m_scroll, 8, 42 + notice, w - 16, h - 46 - notice);
    setFrameFromTop(m_empty, 8, 60 + notice, w - 16, 22);
    layoutList();
}

// Sizes the list widget and places the items in it. It needs the scroll area's new geometry, so
// layoutSubviews calls it last.
void ShelfCatalogView::layoutList() {
    QList<ShelfCatalogContentItem> content;
    for (const ContentItem& item : m_content)
        content.append({item.isHeading, item.height, item.gap});
    const double listHeight = shelfCatalogListHeight(content);
    // The scroll bar overlays the list only while it is needed.
    const double viewportWidth = m_scroll->width();
    // At the greatest reading height of 388 without a notice the list area is 342 high: one
    // heading with 8 rows needs 316 and fits, with 9 rows it needs 352 and scrolls. The rows then
    // give up the bar's width, so their marks are not covered.
    const bool scrolls = listHeight > m_scroll->height();
    const double listWidth = scrolls ? viewportWidth - m_scroll->verticalScrollBar()->sizeHint().width() : viewportWidth;
    // The height is rounded up so that the last row is not cut off by a fraction. The frames below
    // use the widget's whole-number width, so they match its real edges.
    m_list->resize(static_cast<int>(std::max(listWidth, 0.0)), static_cast<int>(std::ceil(listHeight)));
    const QList<QRectF> frames = shelfCatalogContentFrames(content, m_list->width());
    // The frames were computed from m_content in the same order, so index i means the same item in
    // both lists.
    for (qsizetype i = 0; i < m_content.size(); ++i) {
        if (m_content[i].view)
            m_content[i].view->setGeometry(frames[i].toRect());
    }
}

void ShelfCatalogView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutSubviews();
}

// Colours are checked on each show, since the appearance may have changed while the view was
// hidden.
void ShelfCatalogView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refreshColors();
    if (!m_focusesOnMount || m_mountFocusPending)
        return;
    // Keeps a second show before the timer fires from queueing another focus request. The timer
    // clears it, so a later show can take the focus again.
    m_mountFocusPending = true;
    QPointer<ShelfCatalogView> weakSelf(this);
    // The focus waits for the next turn of the event loop, when the show has finished. By then the
    // view may be hidden again, so visibility is checked first.
    QTimer::singleShot(0, this, [weakSelf] {
        if (!weakSelf)
            return;
        weakSelf->m_mountFocusPending = false;
        if (weakSelf->isVisible())
            weakSelf->m_search->setFocus(Qt::OtherFocusReason);
    });
}

// An item that is no longer offered, or has been added since, is dropped silently. The host
// receives a local copy, and the callback is copied too, because the handler may call update and
// replace m_entries and the rows while it runs.
void ShelfCatalogView::select(const ShelfCatalogItem& item) {
    assertShelfMainThread();
    if (auto chosen = shelfCatalogSelection(m_entries, item)) {
        auto onSelect = m_onSelect;
        if (onSelect)
            onSelect(*chosen);
    }
}

// A row replaced by a rebuild is no longer in m_rows, so a late step from it is ignored.
void ShelfCatalogView::moveFocus(ShelfCatalogRow* row, int step) {
    const int index = static_cast<int>(m_rows.indexOf(row));
    if (index < 0)
        return;
    const ShelfCatalogFocusMove move = shelfCatalogFocusMove(rowEnabledFlags(), index, step);
    switch (move.target) {
    // At the last enabled row a step down leaves the focus where it is; it does not wrap to the
    // top.
    case ShelfCatalogFocusMove::Target::nothing:
        break;
    case ShelfCatalogFocusMove::Target::searchField:
        m_search->setFocus(Qt::OtherFocusReason);
        break;
    case ShelfCatalogFocusMove::Target::row:
        m_rows[move.row]->setFocus(Qt::OtherFocusReason);
        break;
    }
}

} // namespace brevold
