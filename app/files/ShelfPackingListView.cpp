/*
 * Shows the checklist that its own ShelfPackingListModel generates, or a placeholder while there
 * is none. The buttons call the model, the model's changed signal leads to render(), and render()
 * sets every changing part from the model's state, so no widget holds state of its own. Rows are
 * the exception: they are built in batches by ensureRows(), first when a new report appears and
 * then as the scroll bar moves. Hiding the view cancels the model's work.
 */
#include "app/files/ShelfPackingListView.h"

#include "app/files/ShelfFileSymbols.h"

#include "core/text/Localization.h"
#include "core/text/ShownName.h"
#include "app/shelf/ControlFocusKeeper.h"
#include "app/shelf/KeyboardGuide.h"
#include "app/shelf/ShelfLabel.h"
#include "app/shelf/ShelfSymbols.h"
#include "app/shelf/ShelfToolPalette.h"
#include "app/tray/HostSessionModel.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

namespace brevold {

namespace {

// The colour is baked into the pixmap here, so this label does not follow a later palette change
// as shelfRoleSymbol() does.
QLabel* symbolLabel(const QString& symbol, const QColor& color, int size, QWidget* parent) {
    auto* label = plainLabel({}, parent);
    label->setPixmap(symbolIcon(symbol, color, size).pixmap(size, size));
    return label;
}

// Needs a font sized in points: pointSizeF() is -1 for one sized in pixels.
QFont scaled(QFont font, double factor) {
    font.setPointSizeF(font.pointSizeF() * factor);
    return font;
}

// Entries are at least this tall; only those in view (and a few ahead) are made.
constexpr int kEntryHeight = 38;
// The first batch, made before the viewport's real height matters; scrolling asks for the rest.
constexpr int kRowsInView = 8;
constexpr int kEntriesAhead = 3;

// Builds one row of fixed height, which the scroll arithmetic in the constructor and in
// ensureRows() relies on. The row copies what it shows from the entry and keeps no reference to
// it.
QWidget* entryRow(const ShelfPackingList::Entry& entry, QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("packingRow"));
    row->setFixedHeight(kEntryHeight);
    row->setToolTip(plainToolTip(entry.name));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(9);
    line->addWidget(shelfRoleSymbol(QStringLiteral("doc"), ShelfColorRole::secondaryLabel, 14, row));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* name = plainLabel({}, row);
    // The name is shortened once, to 220 points, and does not grow with the panel; the row's
    // tooltip carries the full name.
    name->setText(
        name->fontMetrics().elidedText(shownFileName(entry.name), Qt::ElideMiddle, 220));
    texts->addWidget(name);
    auto* kind = plainLabel(entry.extensionLabel(), row);
    kind->setFont(scaled(kind->font(), 0.85));
    kind->setForegroundRole(QPalette::WindowText);
    texts->addWidget(kind);
    line->addLayout(texts);
    line->addSpacing(8);
    line->addStretch(1);
    // The triangle marks an entry whose size is not known; the label beside it says what is the
    // case.
    if (entry.size.kind != ShelfPackingList::Entry::Size::Kind::known)
        line->addWidget(shelfRoleSymbol(QStringLiteral("exclamationmark.triangle"), ShelfColorRole::secondaryLabel, 12, row));
    auto* size = plainLabel(entry.size.label(), row);
    size->setObjectName(QStringLiteral("sizeLabel"));
    size->setForegroundRole(QPalette::WindowText);
    line->addWidget(size);
    return row;
}

} // namespace

// The order matters at the end: render() touches the summary, list, placeholder, buttons and
// status line, so the first call comes after all of them exist.
ShelfPackingListView::ShelfPackingListView(HostSessionModel& model, Pasteboard& pasteboard, bool embedded, QWidget* parent)
    : QWidget(parent), m_model(std::make_unique<ShelfPackingListModel>(model, pasteboard)), m_embedded(embedded) {
    setObjectName(QStringLiteral("packingList"));
    // One face with the shelf, set before any part copies the font (see the file browser).
    QFont face = font();
    face.setFamilies(shelfFont(13).families());
    setFont(face);
    auto* stack = new QVBoxLayout(this);
    stack->setSpacing(12);
    if (embedded) {
        // Under the panel header's divider, which is drawn 6 points inside the panel's content
        // on each side.
        stack->setContentsMargins(6, 0, 6, 0);
    } else {
        stack->setContentsMargins(16, 16, 16, 16);
        // Only the standalone form has a size and a title of its own; embedded, the panel around
        // it provides both.
        setFixedSize(396, 304);
        auto* header = new QHBoxLayout;
        header->addWidget(symbolLabel(QStringLiteral("list.bullet.clipboard"), palette().color(QPalette::WindowText), 16, this));
        auto* title = plainLabel(localized(QStringLiteral("보관함 체크리스트")), this);
        QFont font = title->font();
        font.setBold(true);
        title->setFont(font);
        title->setAccessibleName(title->text());
        header->addWidget(title);
        header->addStretch(1);
        stack->addLayout(header);
    }
    m_summary = plainLabel({}, this);
    m_summary->setObjectName(QStringLiteral("summary"));
    m_summary->setForegroundRole(QPalette::WindowText);
    stack->addWidget(m_summary);
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The area and its viewport both leave their background unpainted, so that the surface behind
    // the list shows through.
    m_scroll->setAutoFillBackground(false);
    m_scroll->viewport()->setAutoFillBackground(false);
    // The list takes the keyboard to scroll; it is named as the checklist it holds, and its rows
    // fill it to the edge: the view draws its ring just outside it.
    m_scroll->setAccessibleName(localized(QStringLiteral("보관함 체크리스트")));
    KeyboardGuide::markRingFrame(this);
    stack->addWidget(m_scroll, 1);
    // A row and its separator take 39 points. Scrolled to 200 with a viewport 190 high, the last
    // visible position is 390, which gives 390 / 39 + 3 = 13 rows to have ready.
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        ensureRows((value + m_scroll->viewport()->height()) / (kEntryHeight + 1) + kEntriesAhead);
    });
    m_stale = plainLabel(localized(QStringLiteral("보관함이 바뀌었습니다. 체크리스트를 다시 만드세요.")), this);
    m_stale->setObjectName(QStringLiteral("staleNotice"));
    m_stale->setWordWrap(true);
    m_stale->setFont(scaled(m_stale->font(), 0.85));
    m_stale->setForegroundRole(QPalette::WindowText);
    stack->addWidget(m_stale);

    m_placeholder = new QWidget(this);
    auto* placeholder = new QVBoxLayout(m_placeholder);
    placeholder->setContentsMargins(0, 0, 0, 0);
    placeholder->setSpacing(6);
    m_placeholderTitle = plainLabel({}, m_placeholder);
    m_placeholderTitle->setWordWrap(true);
    m_placeholderTitle->setForegroundRole(QPalette::WindowText);
    placeholder->addWidget(m_placeholderTitle);
    m_placeholderDetail = plainLabel({}, m_placeholder);
    m_placeholderDetail->setWordWrap(true);
    m_placeholderDetail->setForegroundRole(QPalette::WindowText);
    placeholder->addWidget(m_placeholderDetail);
    placeholder->addStretch(1);
    // The placeholder has the same stretch as the list. render() shows exactly one of them, so the
    // controls below stay at the bottom in both cases.
    stack->addWidget(m_placeholder, 1);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setForegroundRole(QPalette::Mid);
    stack->addWidget(divider);
    auto* controls = new QHBoxLayout;
    m_generate = new QPushButton(this);
    m_generate->setObjectName(QStringLiteral("generate"));
    connect(m_generate, &QPushButton::clicked, m_model.get(), &ShelfPackingListModel::generate);
    controls->addWidget(m_generate);
    m_progress = new QProgressBar(this);
    // An empty range makes the bar a busy indicator: the view shows that work goes on, not how far
    // it is.
    m_progress->setRange(0, 0);
    m_progress->setFixedWidth(40);
    m_progress->setTextVisible(false);
    m_progress->setAccessibleName(localized(QStringLiteral("파일 크기 확인 중")));
    controls->addWidget(m_progress);
    controls->addStretch(1);
    m_copy = new QPushButton(localized(QStringLiteral("Markdown 복사")), this);
    m_copy->setObjectName(QStringLiteral("copyMarkdown"));
    connect(m_copy, &QPushButton::clicked, m_model.get(), &ShelfPackingListModel::copyMarkdown);
    controls->addWidget(m_copy);
    stack->addLayout(controls);
    m_status = plainLabel({}, this);
    m_status->setObjectName(QStringLiteral("status"));
    m_status->setFont(scaled(m_status->font(), 0.85));
    m_status->setForegroundRole(QPalette::WindowText);
    stack->addWidget(m_status);

    // The model announces that something changed, not what; render() therefore reads everything
    // again.
    connect(m_model.get(), &ShelfPackingListModel::changed, this, &ShelfPackingListView::render);
    render();
}

ShelfPackingListView::~ShelfPackingListView() = default;

// Makes sure the first count rows exist, building only those still missing. It may be asked for
// more rows than there are entries, and does nothing without a report. The host's minimum height
// counts all entries: ten give 10 * 39 - 1 = 389, as the last one has no separator.
void ShelfPackingListView::ensureRows(int count) {
    if (!m_model->report() || !m_rows)
        return;
    const auto& entries = m_model->report()->entries();
    const int target = std::min<int>(count, int(entries.size()));
    QWidget* host = m_scroll->widget();
    for (int i = m_builtRows; i < target; ++i) {
        auto* item = new QWidget(host);
        auto* column = new QVBoxLayout(item);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        column->addWidget(entryRow(entries[std::size_t(i)], item));
        if (std::size_t(i) + 1 < entries.size())
            column->addWidget(separatorLine(item));
        // Index i puts the row after those already built and before the stretch that ends the
        // layout.
        m_rows->insertWidget(i, item);
    }
    // Scrolling back up asks for fewer rows than exist; the count must not fall, or the next
    // scroll down would build the same rows twice.
    m_builtRows = std::max(m_builtRows, target);
    // Rows not made yet still take their place, so the scroll bar shows the whole list.
    host->setMinimumHeight(int(entries.size()) * (kEntryHeight + 1) - 1);
}

// Can be called at any time and as often as needed: it depends on the model's state alone, and
// repeating it for the same report keeps the rows and the scroll position.
void ShelfPackingListView::render() {
    const std::optional<ShelfPackingList>& report = m_model->report();
    const bool hasReport = report.has_value();
    m_summary->setVisible(hasReport);
    m_scroll->setVisible(hasReport);
    m_placeholder->setVisible(!hasReport);
    // The order of the test matters: the report is dereferenced only when there is one.
    m_stale->setVisible(hasReport && m_model->isStale(*report));
    if (hasReport) {
        m_summary->setText(report->summary());
        // Rows are rebuilt only for another report number. A change of status or staleness leaves
        // the built rows alone.
        if (m_shownReport != m_model->reportNumber() || !m_scroll->widget()) {
            auto* host = new QWidget;
            m_rows = new QVBoxLayout(host);
            m_rows->setContentsMargins(0, 0, 0, 0);
            m_rows->setSpacing(0);
            // The stretch takes the spare height, so a short list stays at the top instead of
            // spreading out.
            m_rows->addStretch(1);
            m_builtRows = 0;
            // setWidget() deletes the previous host with its rows and layout. m_rows and
            // m_builtRows already describe the new host by then, so neither refers to what is
            // deleted.
            m_scroll->setWidget(host);
            // Has to follow setWidget(), which turns the widget's background filling on.
            host->setAutoFillBackground(false);
            m_shownReport = m_model->reportNumber();
            ensureRows(kRowsInView);
        }
    } else {
        // Starts from the view's own font each time, so that the medium weight of the empty state
        // does not stay for the next message.
        QFont title = font();
        m_placeholderDetail->setVisible(false);
        // A storage error comes first, whether there are files or not; the detail line appears
        // only for an empty tray.
        if (const std::optional<QString>& error = m_model->tray().storageError()) {
            m_placeholderTitle->setText(*error);
        } else if (m_model->hasFiles()) {
            m_placeholderTitle->setText(localized(QStringLiteral("현재 보관함의 파일 이름, 종류와 크기를 체크리스트로 만듭니다.")));
        } else {
            title.setWeight(QFont::Medium);
            m_placeholderTitle->setText(localized(QStringLiteral("보관함이 비어 있습니다")));
            m_placeholderDetail->setText(localized(QStringLiteral("선반의 파일 탭에서 ‘파일 선택…’으로 보관함에 담으세요.")));
            m_placeholderDetail->setVisible(true);
        }
        m_placeholderTitle->setFont(title);
    }
    m_generate->setText(hasReport ? localized(QStringLiteral("다시 만들기")) : localized(QStringLiteral("체크리스트 만들기")));
    ControlFocusKeeper::setAvailable(m_generate, m_model->canGenerate());
    m_progress->setVisible(m_model->generating());
    ControlFocusKeeper::setAvailable(m_copy, m_model->canCopy());
    m_status->setVisible(m_model->status().has_value());
    m_status->setText(m_model->status().value_or(QString()));
}

void ShelfPackingListView::showEvent(QShowEvent* event) {
    // In the shelf, text and buttons take the shelf's colours, known once the panel sits there.
    if (m_embedded)
        applyShelfPalette(this);
    QWidget::showEvent(event);
}

// Work started for this view does not go on while it is hidden. render() follows at once, so the
// progress bar and buttons match the cancelled state without waiting for a signal, and are right
// when the view is shown again.
void ShelfPackingListView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    m_model->cancel();
    render();
}

// The ring lies 3 points outside the scroll area, where that widget cannot paint, so the view
// draws it. It appears only if the list has the focus and the window's focus last moved by
// keyboard, so a click on the list shows none.
void ShelfPackingListView::paintEvent(QPaintEvent*) {
    if (QApplication::focusWidget() != m_scroll || !m_scroll->isVisible() || !window()->testAttribute(Qt::WA_KeyboardFocusChange))
        return;
    QPainter painter(this);
    KeyboardGuide::drawRing(painter, KeyboardGuide::ringColor(this), QRectF(m_scroll->geometry()).adjusted(-3, -3, 3, 3), 6);
}

} // namespace brevold
