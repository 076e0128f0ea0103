/*
 * A map panel with a place search, a result list, a message line and a bar for the chosen place.
 * Handlers change the members and then call render(), which brings the widgets in line with them.
 * Searches answer through callbacks, and m_activeSearch tells which answer still counts: search()
 * sets it, startRetry() replaces it, and finishSearch(), cancelSearch() or a failed answer clears
 * it. A first answer may lead to one second search with a Latin query, whose results are merged
 * with the first.
 */
#include "app/weather/ShelfMap.h"

#include "app/shelf/ControlFocusKeeper.h"
#include "app/shelf/KeyboardGuide.h"
#include "app/shelf/ShelfAppearance.h"
#include "core/text/BVLanguage.h"
#include "core/text/Localization.h"
#include "app/shelf/ShelfControl.h"
#include "app/shelf/ShelfLabel.h"
#include "app/shelf/ShelfSymbols.h"
#include "app/weather/ShelfMapView.h"
#include "app/shelf/ShelfToolPalette.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QStyleOption>
#include <QThreadPool>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace brevold {

namespace {

// The search field's rounded box, which carries the keyboard's ring for the text field inside.
class SearchField : public QWidget {
public:
    explicit SearchField(QWidget* parent) : QWidget(parent) { KeyboardGuide::markRingFrame(this); }

protected:
    void paintEvent(QPaintEvent*) override {
        // A QWidget subclass does not draw its style sheet background by itself. Drawing PE_Widget
        // through the style does it, and without this the rounded grey box set in the constructor
        // would not appear. The ring comes last so that it lies on top.
        QStyleOption option;
        option.initFrom(this);
        QPainter painter(this);
        style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
        KeyboardGuide::paintRing(painter, this, QRectF(rect()), 8);
    }
};

// A search result: it carries the app's ring while the keyboard has it, drawn over the faint face
// the row takes under the pointer.
class ResultRow : public QPushButton {
public:
    using QPushButton::QPushButton;

protected:
    void paintEvent(QPaintEvent* event) override {
        QPushButton::paintEvent(event);
        QPainter painter(this);
        KeyboardGuide::paintRing(painter, this, QRectF(rect()), 6);
    }
};

} // namespace

// One running search. It is shared so that callbacks can hold it weakly and compare it with
// m_activeSearch. Region and origin are fixed at the start, so moving the map while waiting
// changes neither the retry's area nor the point its results are merged around.
struct ShelfMap::ActiveSearch {
    ShelfCancel cancel;
    QString query;
    ShelfMapCoordinate origin;
    ShelfMapRegion region;
};

const ShelfMapCoordinate ShelfMap::defaultCenter{37.5665, 126.978};

ShelfMapRegion ShelfMap::defaultRegion() { return ShelfMapGeometry::regionFromDistances(defaultCenter, 16000, 16000); }

namespace {

QLabel* secondaryAt(QLabel* label, double points) {
    tintShelfText(label, 0.55);
    label->setFont(shelfFont(points));
    return label;
}

QToolButton* symbolButton(const QString& symbol, const QString& label, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setIcon(QIcon::fromTheme(shelfSymbolThemeIconName(symbol)));
    // Without a theme icon the button falls back to a character. Every symbol other than the clear
    // one gets the reset arrow, so a third kind of button needs its own case here.
    if (button->icon().isNull())
        button->setText(symbol == QLatin1String("xmark.circle.fill") ? QStringLiteral("×") : QStringLiteral("↺"));
    button->setToolTip(plainToolTip(label));
    button->setAccessibleName(label);
    return button;
}

} // namespace

ShelfMap::ShelfMap(Services services, QWidget* parent)
    : QWidget(parent), m_services(std::move(services)), m_visibleRegion(defaultRegion()), m_searchOrigin(defaultCenter) {
    // Made before the map view, which is handed *m_tiles further down. m_services.defaults is
    // dereferenced here, so the caller must supply it.
    m_tiles = std::make_unique<ShelfMapTiles>(m_services.tiles, ShelfMapTiles::urlTemplate(*m_services.defaults),
                                              m_services.monotonicNow);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(6, 5, 6, 0);
    stack->setSpacing(8);

    // Search row.
    auto* searchRow = new QHBoxLayout;
    searchRow->setSpacing(8);
    auto* field = new SearchField(this);
    field->setObjectName(QStringLiteral("mapSearchField"));
    field->setFixedHeight(29);
    field->setStyleSheet(QStringLiteral("#mapSearchField { background: rgba(127,127,127,20); border-radius: 8px; }"));
    auto* fieldRow = new QHBoxLayout(field);
    fieldRow->setContentsMargins(10, 0, 10, 0);
    fieldRow->setSpacing(8);
    auto* glass = new ShelfSymbolView(QStringLiteral("magnifyingglass"), 12, ShelfSymbolWeight::regular, field);
    glass->setFixedSize(14, 14);
    glass->setObjectName(QStringLiteral("mapSearchGlass"));
    glass->setTint(resolveShelfColor(ShelfColorRole::secondaryLabel, field));
    fieldRow->addWidget(glass);
    m_query = new QLineEdit(field);
    m_query->setFrame(false);
    m_query->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
    m_query->setPlaceholderText(localized(QStringLiteral("장소 또는 주소 검색")));
    m_query->setAccessibleName(localized(QStringLiteral("장소 또는 주소 검색")));
    fieldRow->addWidget(m_query, 1);
    m_busy = new QProgressBar(field);
    // An empty range makes Qt draw a moving busy bar instead of a percentage; the search reports
    // no progress that could fill one.
    m_busy->setRange(0, 0);
    m_busy->setTextVisible(false);
    m_busy->setFixedSize(36, 6);
    m_busy->setAccessibleName(localized(QStringLiteral("장소 검색 중")));
    fieldRow->addWidget(m_busy);
    m_clear = symbolButton(QStringLiteral("xmark.circle.fill"), localized(QStringLiteral("검색어 지우기")), field);
    m_clear->setFixedSize(18, 18);
    ControlFocusKeeper::markDestructive(m_clear);
    fieldRow->addWidget(m_clear);
    searchRow->addWidget(field, 1);
    m_searchButton = new QPushButton(localized(QStringLiteral("검색")), this);
    searchRow->addWidget(m_searchButton);
    stack->addLayout(searchRow);

    // Results.
    m_resultsArea = new QScrollArea(this);
    m_resultsArea->setAccessibleName(localized(QStringLiteral("장소 검색 결과")));
    m_resultsArea->setWidgetResizable(true);
    m_resultsArea->setFrameShape(QFrame::NoFrame);
    m_resultsArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_resultsArea->setStyleSheet(QStringLiteral("QScrollArea { background: rgba(127,127,127,14); border-radius: 8px; }"));
    // The rows take the keyboard, each in turn; the area that scrolls them is no stop of its own.
    m_resultsArea->setFocusPolicy(Qt::NoFocus);
    m_resultsList = new QWidget;
    m_resultsList->setAutoFillBackground(false);
    auto* list = new QVBoxLayout(m_resultsList);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(0);
    m_resultsArea->setWidget(m_resultsList);
    // The rows sit on the area's faint wash over the shelf: neither the viewport nor the list
    // paints the desktop's (light) list colour under them.
    m_resultsArea->viewport()->setAutoFillBackground(false);
    m_resultsList->setAutoFillBackground(false);
    stack->addWidget(m_resultsArea);

    m_messageLabel = secondaryAt(plainLabel({}, this), 12);
    stack->addWidget(m_messageLabel);

    // Map with its notice.
    m_map = new ShelfMapView(*m_tiles, ShelfMapTiles::attribution(*m_services.defaults), this);
    // Just stored, without a render: the visible region feeds the next search and openInMaps(),
    // while render() hands the map the default region.
    m_map->onRegionChange = [this](const ShelfMapRegion& region) { m_visibleRegion = region; };
    m_map->onLoadFailure = [this](bool failed) {
        // Repeated reports of the same state are dropped, so a render follows only when the notice
        // has to appear or go.
        if (m_mapUnavailable != failed) {
            m_mapUnavailable = failed;
            render();
        }
    };
    stack->addWidget(m_map, 1);
    // A child of the map outside any layout, so render() sizes and places it by hand. It lets the
    // mouse through, so the map under it can still be dragged.
    m_notice = plainLabel(localized(QStringLiteral("지도 데이터를 불러올 수 없습니다.")), m_map);
    m_notice->setFont(shelfFont(11));
    m_notice->setStyleSheet(QStringLiteral("QLabel { background: rgba(250,250,250,230); color: #333; border-radius: 11px; padding: 5px 10px; }"));
    m_notice->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_notice->hide();

    // Place bar.
    auto* bar = new QHBoxLayout;
    bar->setSpacing(8);
    m_placePin = new ShelfSymbolView(QStringLiteral("mappin"), 13, ShelfSymbolWeight::medium, this);
    m_placePin->setFixedSize(15, 15);
    m_placePin->setTint(resolveShelfColor(ShelfColorRole::label, this));
    bar->addWidget(m_placePin);
    m_placeLabel = plainLabel({}, this);
    m_placeLabel->setFont(shelfFont(12, QFont::Medium));
    bar->addWidget(m_placeLabel);
    bar->addStretch(1);
    auto* reset = symbolButton(QStringLiteral("arrow.counterclockwise"), localized(QStringLiteral("처음 지도 보기로 돌아가기")), this);
    bar->addWidget(reset);
    auto* open = new QPushButton(QIcon::fromTheme(shelfSymbolThemeIconName(QStringLiteral("arrow.up.right.square"))),
                                 localized(QStringLiteral("지도 앱에서 열기")), this);
    bar->addWidget(open);
    stack->addLayout(bar);

    // Any edit drops the running search, the results and the message, so what is listed does not
    // stand beside a query it was not found for. Clearing the field in code takes this path too,
    // if it held text.
    connect(m_query, &QLineEdit::textChanged, this, [this] {
        cancelSearch();
        render();
    });
    connect(m_query, &QLineEdit::returnPressed, this, &ShelfMap::search);
    connect(m_searchButton, &QPushButton::clicked, this, &ShelfMap::search);
    connect(m_clear, &QToolButton::clicked, this, &ShelfMap::clearQuery);
    connect(reset, &QToolButton::clicked, this, &ShelfMap::resetMap);
    connect(open, &QPushButton::clicked, this, &ShelfMap::openInMaps);

    m_map->update(defaultRegion(), m_cameraRevision, std::nullopt);
    render();
}

// The map view is a child, which QWidget's destructor deletes after this class's members are gone.
// Its callbacks are cut here so that it cannot call into them in between.
ShelfMap::~ShelfMap() {
    cancelSearch();
    m_map->onLoadFailure = nullptr;
    m_map->onRegionChange = nullptr;
}

void ShelfMap::cancelSearch() {
    // Taken out of the member before cancel runs: should cancelling deliver an answer at once, the
    // callback finds its search no longer active and returns. This method does not render; the
    // handlers that need it do so afterwards.
    const auto taken = std::move(m_activeSearch);
    m_activeSearch.reset();
    if (taken && taken->cancel)
        taken->cancel();
    m_results.clear();
    m_message.reset();
}

void ShelfMap::clearQuery() {
    m_query->clear();
    // Clearing an already empty field emits no textChanged, so the search is cancelled here as
    // well. The field takes the keyboard before render() hides the clear button, which may be
    // holding it.
    cancelSearch();
    m_query->setFocus();
    render();
}

void ShelfMap::search() {
    const QString query = m_query->text().trimmed();
    // Blank text starts nothing, and neither does Return while a search or its retry is running,
    // so one search at most is active. Editing the text cancels it and makes room for the next.
    if (query.isEmpty() || m_activeSearch)
        return;
    m_results.clear();
    m_message.reset();
    auto active = std::make_shared<ActiveSearch>();
    active->query = query;
    active->region = m_visibleRegion;
    active->origin = m_visibleRegion.center;
    m_searchOrigin = active->origin;
    // Set before the request goes out, so that an answer arriving during the call would already be
    // recognised as current.
    m_activeSearch = active;
    // The callback holds the search weakly because the search owns its cancel function; a strong
    // capture could keep the two alive through each other.
    std::weak_ptr<ActiveSearch> weak = active;
    QPointer<ShelfMap> self(this);
    active->cancel = ShelfMapSearch::search(
        m_services.geocoder, *m_services.defaults, query, active->region, false, BVLanguage::current().resolvedCode(),
        [self, weak](ShelfWeatherResult<std::vector<ShelfMapPlace>> result) {
            const auto current = weak.lock();
            // The answer is dropped when the widget is gone, the search has been freed, or another
            // search has taken its place.
            if (!self || !current || self->m_activeSearch != current)
                return;
            auto* items = std::get_if<std::vector<ShelfMapPlace>>(&result);
            // A failure ends the search with its own message and no retry. An empty list is a
            // valid answer and goes on to the retry test below.
            if (!items) {
                self->m_activeSearch.reset();
                self->m_message = localized(QStringLiteral("장소를 검색할 수 없습니다. 다시 시도해 주세요."));
                self->render();
                return;
            }
            // An empty answer is the geocoder's "no place found": the retry rule still applies.
            if (const auto latin = ShelfMapSearch::retryQuery(current->query, *items, current->origin)) {
                self->startRetry(current, *latin, std::move(*items));
                return;
            }
            self->finishSearch(std::move(*items));
        });
    render();
}

void ShelfMap::startRetry(std::shared_ptr<ActiveSearch> first, const QString& latinQuery, std::vector<ShelfMapPlace> items) {
    // The copy keeps the region and origin of the first search. Since m_activeSearch goes straight
    // from one search to the other, the busy bar stays on and the search button stays unavailable.
    // The first search's callback can no longer match.
    auto retry = std::make_shared<ActiveSearch>(*first);
    retry->query = latinQuery;
    m_activeSearch = retry;
    std::weak_ptr<ActiveSearch> weak = retry;
    QPointer<ShelfMap> self(this);
    retry->cancel = ShelfMapSearch::search(
        m_services.geocoder, *m_services.defaults, latinQuery, retry->region, true, BVLanguage::current().resolvedCode(),
        [self, weak, latinQuery, items = std::move(items)](ShelfWeatherResult<std::vector<ShelfMapPlace>> result) {
            const auto current = weak.lock();
            if (!self || !current || self->m_activeSearch != current)
                return;
            const auto* retried = std::get_if<std::vector<ShelfMapPlace>>(&result);
            // A failed retry counts as an empty one, so the first answer still goes into the merge
            // and no error is shown. No further retry follows.
            self->finishSearch(ShelfMapSearch::mergedResults(items, retried ? *retried : std::vector<ShelfMapPlace>(),
                                                             latinQuery, current->origin));
        });
}

void ShelfMap::finishSearch(std::vector<ShelfMapPlace> results) {
    // Both the plain and the retried search end here. The active search is cleared before
    // render(), which would otherwise keep the busy bar on and the search button unavailable.
    m_activeSearch.reset();
    m_results = std::move(results);
    if (m_results.empty())
        m_message = localized(QStringLiteral("검색 결과가 없습니다."));
    render();
}

void ShelfMap::select(const ShelfMapPlace& place) {
    m_place = place;
    m_results.clear();
    m_query->clearFocus();
    // Raised here and in resetMap() alone. Any other render passes the map the same region and
    // revision as the one before, so the number marks a deliberate move of the view. The query
    // text stays, so the place can be searched again.
    ++m_cameraRevision;
    render();
}

void ShelfMap::resetMap() {
    m_query->clear();
    cancelSearch();
    m_place.reset();
    ++m_cameraRevision;
    render();
}

void ShelfMap::openInMaps() {
    // The chosen place wins; without one, the centre of the visible map is opened.
    const ShelfMapCoordinate at = m_place ? m_place->coordinate : m_visibleRegion.center;
    const QString uri = QStringLiteral("geo:%1,%2").arg(ShelfWeatherAPI::coordinateText(at.latitude),
                                                        ShelfWeatherAPI::coordinateText(at.longitude));
    QPointer<ShelfMap> self(this);
    // Copied so that the worker does not reach into this widget, which may be deleted while the
    // call is still running.
    auto open = m_services.openInMaps;
    QThreadPool::globalInstance()->start([self, open, uri] {
        // An unset function counts as a failure and leads to the same message as a call that
        // returns false.
        const bool opened = open && open(uri);
        if (opened)
            return;
        // Runs in the application object's thread, where widgets may be touched. `self` is tested
        // there and not on the worker, because the widget could go between a test on the worker
        // and its use.
        QMetaObject::invokeMethod(qApp, [self] {
            if (!self)
                return;
            self->m_message = localized(QStringLiteral("지도 앱을 열 수 없습니다."));
            self->render();
        });
    });
}

void ShelfMap::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    applyShelfPalette(this);
    applyFieldColors();
}

// The shelf's appearance is known only once the map sits in it. The search field (styled, so it
// keeps the palette it was polished with) and the symbols take its colours then.
void ShelfMap::applyFieldColors() {
    const ShelfColors& colors = shelfColors(effectiveShelfAppearance(this));
    // Changed on a copy of the current palette, so that the roles not named here keep their
    // colours.
    QPalette query = m_query->palette();
    query.setColor(QPalette::Text, colors.label);
    query.setColor(QPalette::PlaceholderText, colors.secondaryLabel);
    m_query->setPalette(query);
    // Found by its object name because no member keeps it; the name must match the one set in the
    // constructor, or the glass silently keeps its first tint.
    if (auto* glass = findChild<ShelfSymbolView*>(QStringLiteral("mapSearchGlass")))
        glass->setTint(colors.secondaryLabel);
    m_placePin->setTint(colors.label);
    QPalette place = m_placeLabel->palette();
    place.setColor(QPalette::WindowText, colors.label);
    m_placeLabel->setPalette(place);
}

void ShelfMap::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Hiding the map ends a running search, so no answer arrives for a closed shelf. The query
    // text, the chosen place and the camera revision are kept.
    cancelSearch();
}

// The result rows, made anew only when what they show changes (another answer, another
// appearance): a render for the map's sake leaves the rows, and the keyboard on one of them, as
// they are. Made anew, the row at the same place takes the keyboard the old one had.
void ShelfMap::renderResults() {
    const ShelfAppearance appearance = effectiveShelfAppearance(this);
    // The key to what the rows show: the appearance, then five strings for each result, so two
    // results give 11 strings. Missing details add empty strings, which keeps the positions fixed.
    QStringList shown{QString::number(int(appearance))};
    std::vector<ShelfMapSearch::DetailLine> details;
    for (const ShelfMapPlace& place : m_results) {
        // Kept in step with m_results, as the rows read both by the same index. The reference
        // holds until the next emplace_back, which may move the elements, so it is used within
        // this pass only.
        const ShelfMapSearch::DetailLine& detail = details.emplace_back(ShelfMapSearch::detailLine(place, m_searchOrigin));
        // The coordinates belong to the key although no row shows them: two places can read alike,
        // and each row's click handler keeps the place it was built with.
        shown << ShelfMapSearch::displayedName(place) << detail.detail.value_or(QString()) << detail.distance.value_or(QString())
              << QString::number(place.coordinate.latitude, 'g', 12) << QString::number(place.coordinate.longitude, 'g', 12);
    }
    if (shown == m_shownResults)
        return;
    m_shownResults = shown;

    QLayout* list = m_resultsList->layout();
    QList<QWidget*> old;
    int focused = -1;
    // Taking an item out leaves its widget alive under the same parent. The item is deleted here,
    // while the row waits in `old` until the new rows are ready.
    while (QLayoutItem* item = list->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            if (widget->hasFocus() || widget->isAncestorOf(QApplication::focusWidget()))
                focused = int(old.size());
            old << widget;
        }
        delete item;
    }
    QWidget* previous = m_searchButton;
    QList<QWidget*> rows;
    const ShelfColors& colors = shelfColors(appearance);
    for (std::size_t i = 0; i < m_results.size(); ++i) {
        const ShelfMapPlace& place = m_results[i];
        auto* row = new ResultRow(m_resultsList);
        row->setFlat(true);
        row->setFixedHeight(rowHeight);
        // Rows sit on the shelf's own surface: no button face, a faint one under the pointer.
        // The style sheet also gives the labels their colours: under it a label's palette is not
        // what it draws with.
        auto css = [](const QColor& c) {
            // Qt style sheets accept alpha from 0 to 255 in rgba(), so QColor's numbers go in
            // unscaled.
            return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
        };
        row->setStyleSheet(QStringLiteral("QPushButton { text-align: left; border: none; background: transparent; }"
                                          "QPushButton:hover { background: rgba(127,127,127,46); }"
                                          "QLabel { color: %1; background: transparent; }"
                                          "QLabel#mapResultDetail { color: %2; }")
                               .arg(css(colors.label), css(colors.secondaryLabel)));
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(10, 0, 10, 0);
        layout->setSpacing(9);
        auto* pin = new ShelfSymbolView(QStringLiteral("mappin.circle"), 14, ShelfSymbolWeight::regular, row);
        pin->setFixedSize(16, 16);
        pin->setTint(shelfSystemAccentColor());
        layout->addWidget(pin);
        auto* lines = new QVBoxLayout;
        lines->setSpacing(1);
        auto* name = plainLabel(ShelfMapSearch::displayedName(place), row);
        name->setFont(shelfFont(12, QFont::Medium));
        QPalette namePalette = name->palette();
        namePalette.setColor(QPalette::WindowText, colors.label);
        name->setPalette(namePalette);
        lines->addWidget(name);
        const ShelfMapSearch::DetailLine& detail = details[i];
        if (detail.detail || detail.distance) {
            auto* detailRow = new QHBoxLayout;
            detailRow->setSpacing(8);
            auto detailLabel = [row](const QString& text) {
                QLabel* label = secondaryAt(plainLabel(text, row), 11);
                // The name selects the secondary colour in the row's style sheet; without it the
                // label would take the plain QLabel colour.
                label->setObjectName(QStringLiteral("mapResultDetail"));
                return label;
            };
            if (detail.detail)
                detailRow->addWidget(detailLabel(*detail.detail), 1);
            if (detail.distance)
                detailRow->addWidget(detailLabel(*detail.distance));
            lines->addLayout(detailRow);
        }
        layout->addLayout(lines, 1);
        auto* chevron = new ShelfSymbolView(QStringLiteral("chevron.right"), 10, ShelfSymbolWeight::semibold, row);
        chevron->setFixedSize(10, 12);
        chevron->setTint(resolveShelfColor(ShelfColorRole::tertiaryLabel, row));
        layout->addWidget(chevron);
        // The row shows no text of its own: it is named by the lines it shows.
        QStringList spoken{ShelfMapSearch::displayedName(place)};
        if (detail.detail)
            spoken << *detail.detail;
        if (detail.distance)
            spoken << *detail.distance;
        row->setAccessibleName(spoken.join(QStringLiteral(", ")));
        // The place is captured by copy because select() empties m_results, which would leave a
        // reference into it dangling.
        connect(row, &QPushButton::clicked, this, [this, place] { select(place); });
        list->addWidget(row);
        // A child added to a visible parent starts hidden. Each row is shown here, before the
        // keyboard may move to one below.
        row->setVisible(true);
        // The results follow the search in the Tab order, ahead of the map and its bar.
        QWidget::setTabOrder(previous, row);
        previous = row;
        rows << row;
    }
    // The keyboard moves before the old rows go, so that it never passes on to what follows them.
    if (focused >= 0 && !rows.isEmpty())
        rows[std::min(focused, int(rows.size()) - 1)]->setFocus(Qt::OtherFocusReason);
    // Deletion waits for the event loop because the click on one of these rows may be what led
    // here, through select() and render(), and its handler is still running.
    for (QWidget* widget : old) {
        widget->hide();
        widget->deleteLater();
    }
}

void ShelfMap::render() {
    // The clear button goes by the raw text and the search button by the trimmed text: three
    // spaces can be cleared but not searched. The second test matches the guard in search().
    const bool hasQuery = !m_query->text().isEmpty();
    m_clear->setVisible(hasQuery);
    m_busy->setVisible(static_cast<bool>(m_activeSearch));
    ControlFocusKeeper::setAvailable(m_searchButton, !m_query->text().trimmed().isEmpty() && !m_activeSearch);

    renderResults();
    m_resultsArea->setFixedHeight(listHeight(m_results.size()));
    m_resultsArea->setVisible(!m_results.empty());
    m_messageLabel->setText(m_message.value_or(QString()));
    m_messageLabel->setVisible(m_message.has_value());

    m_notice->setVisible(m_mapUnavailable);
    // Sized before it is moved, since centring needs the final width: a 200 wide notice on a 400
    // wide map starts at x = 100.
    m_notice->adjustSize();
    m_notice->move((m_map->width() - m_notice->width()) / 2, 8);
    m_notice->raise();

    if (m_place) {
        m_placeLabel->setText(ShelfMapSearch::displayedName(*m_place));
        m_placeLabel->show();
    } else {
        m_placeLabel->hide();
    }
    m_placePin->setVisible(m_place.has_value());
    // Stays empty without a chosen place, which is how resetMap() takes the marker off the map.
    std::optional<ShelfMapView::Marker> marker;
    if (m_place)
        marker = ShelfMapView::Marker{m_place->coordinate, m_place->name};
    m_map->update(defaultRegion(), m_cameraRevision, marker);
}

} // namespace brevold
