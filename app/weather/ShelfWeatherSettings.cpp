/*
 * Builds the settings section that lets the user take weather from the computer's location or from
 * a city found by name. Fixed widgets (header, city field, result area, links) are made once in
 * the constructor, while the location rows and search results are thrown away and rebuilt by
 * render(). Edits, search answers and the store's changed signal all end in render(), which reads
 * the store and the search state and keeps no state of its own beyond the new rows. Clicks go the
 * other way: they call the store or start a search. A shared generation counter ties each search
 * answer to the request it belongs to, and a late answer is dropped.
 */
#include "app/weather/ShelfWeatherSettings.h"

#include "core/text/BVLanguage.h"
#include "core/text/Localization.h"
#include "app/shelf/ControlFocusKeeper.h"
#include "app/shelf/KeyboardLinkLabel.h"
#include "app/shelf/DestructiveActionGuard.h"
#include "app/shelf/KeyboardPlace.h"
#include "app/shelf/ShelfControl.h"
#include "app/shelf/ShelfLabel.h"
#include "platform/apps/ApplicationDirectory.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QThreadPool>
#include <QVBoxLayout>

namespace brevold {

namespace {

// Used for both the look-up and the launch in desktop(), so the two must keep naming the same
// application.
const char* kSystemSettings = "com.apple.systempreferences";

// The secondary colour is resolved once, when the label is made. A points value of 0 keeps the
// font plainLabel() gave it, and word wrap lets long notes grow downwards instead of widening the
// section.
QLabel* secondaryLabel(const QString& text, QWidget* parent, double points = 0) {
    auto* label = plainLabel(text, parent);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, resolveShelfColor(ShelfColorRole::secondaryLabel, label));
    label->setPalette(palette);
    if (points > 0)
        label->setFont(shelfFont(points));
    label->setWordWrap(true);
    return label;
}

// The icon has a fixed 16 by 16 box and the text takes the remaining width, so texts of several
// such rows line up. The tint is read from the row's palette at creation.
QWidget* symbolLabel(const QString& symbol, const QString& text, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto* icon = new ShelfSymbolView(symbol, 13, ShelfSymbolWeight::regular, row);
    icon->setFixedSize(16, 16);
    icon->setTint(row->palette().color(QPalette::WindowText));
    layout->addWidget(icon);
    layout->addWidget(plainLabel(text, row), 1);
    return row;
}

// A row is named by what it is about, for the keyboard to find its place again once the rows are
// made anew.
QWidget* labelledRow(QWidget* label, QWidget* control, QWidget* parent, const QString& name) {
    auto* row = new QWidget(parent);
    row->setObjectName(name);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(label, 1);
    // A null control gives a row with the label alone. Otherwise the layout makes the control a
    // child of this row, whatever parent it was created with; render() relies on that when it
    // looks for the location button inside its named row.
    if (control)
        layout->addWidget(control);
    return row;
}

QWidget* progress(const QString& title, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QProgressBar(row);
    // An equal minimum and maximum of 0 puts QProgressBar into its busy mode, which moves without
    // reporting a share of work done.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(48, 8);
    layout->addWidget(bar);
    layout->addWidget(plainLabel(title, row), 1);
    return row;
}

} // namespace

ShelfWeatherSettings::SystemSettings ShelfWeatherSettings::SystemSettings::desktop() {
    // The two actions differ in threading: the look-up runs on the thread that calls it, so the
    // caller must already be off the main thread, while the launch hands itself to the pool and
    // returns at once.
    return {[] { return ApplicationDirectory::installedDesktopId(kSystemSettings).has_value(); },
            [] { QThreadPool::globalInstance()->start([] { ApplicationDirectory::launch(kSystemSettings); }); }};
}

// Defaults are kept by reference and must outlive this widget, whereas the store is held through a
// QPointer and may go first. The callbacks are moved in and kept for the widget's lifetime.
ShelfWeatherSettings::ShelfWeatherSettings(ShelfWeatherStore& weather, std::function<void()> beginSettingsHandoff,
                                           ShelfHttpGet get, const Defaults& defaults, SystemSettings systemSettings,
                                           QWidget* parent)
    : QWidget(parent), m_weather(&weather), m_beginSettingsHandoff(std::move(beginSettingsHandoff)), m_get(std::move(get)),
      m_defaults(defaults), m_systemSettings(std::move(systemSettings)) {
    auto* section = new QVBoxLayout(this);
    section->setContentsMargins(0, 0, 0, 0);
    section->setSpacing(8);
    auto* header = symbolLabel(QStringLiteral("cloud.sun"), localized(QStringLiteral("날씨 위치")), this);
    // The header comes back as a plain QWidget, so its text is reached by type. A further label
    // placed ahead of it in symbolLabel() would receive the bold font instead.
    header->findChild<QLabel*>()->setFont(shelfFont(13, QFont::DemiBold));
    section->addWidget(header);

    // This nested layout holds the place above the city field. render() adds each new set of rows
    // here, so they never end up below the search or the footer.
    m_rows = new QVBoxLayout;
    m_rows->setSpacing(8);
    section->addLayout(m_rows);

    auto* searchRow = new QHBoxLayout;
    m_query = new QLineEdit(this);
    m_query->setObjectName(queryName);
    m_query->setPlaceholderText(localized(QStringLiteral("예: 서울")));
    m_query->setAccessibleName(localized(QStringLiteral("도시 이름")));
    m_query->setToolTip(localized(QStringLiteral("도시 이름")));
    m_searchButton = new QPushButton(localized(QStringLiteral("도시 검색")), this);
    searchRow->addWidget(m_query, 1);
    searchRow->addWidget(m_searchButton);
    section->addLayout(searchRow);
    connect(m_query, &QLineEdit::textChanged, this, &ShelfWeatherSettings::queryChanged);
    connect(m_query, &QLineEdit::returnPressed, this, &ShelfWeatherSettings::search);
    connect(m_searchButton, &QPushButton::clicked, this, &ShelfWeatherSettings::search);

    m_resultArea = new QWidget(this);
    auto* results = new QVBoxLayout(m_resultArea);
    results->setContentsMargins(0, 0, 0, 0);
    results->setSpacing(2);
    section->addWidget(m_resultArea);

    auto* footer = new QVBoxLayout;
    footer->setSpacing(4);
    footer->addWidget(secondaryLabel(
        localized(QStringLiteral("도시 검색어와 선택한 도시의 좌표를 Open-Meteo에 보냅니다. 내 위치를 사용하면 대략적인 좌표를 보냅니다.")),
        this, 11));
    auto* links = new QHBoxLayout;
    links->setSpacing(10);
    links->addStretch(1);
    for (const auto& [text, url] : {std::pair{QStringLiteral("날씨 데이터 · Open-Meteo"), ShelfWeatherAPI::weatherAttributionURL()},
                                    std::pair{QStringLiteral("도시 데이터 · GeoNames"), ShelfWeatherAPI::cityAttributionURL()}}) {
        // Both values go in through one arg() call on purpose: a fully encoded URL can contain
        // sequences such as %2F, and a second chained arg() would take the %2 in it for a place
        // marker. The text is escaped because the label reads it as HTML.
        auto* link = new KeyboardLinkLabel(
            QStringLiteral("<a href=\"%1\">%2</a>").arg(url.toString(QUrl::FullyEncoded), localized(text).toHtmlEscaped()), this);
        link->setFont(shelfFont(11));
        link->setOpenExternalLinks(true);
        link->setAccessibleName(localized(text));
        links->addWidget(link);
    }
    links->addStretch(1);
    footer->addLayout(links);
    section->addLayout(footer);
    section->addStretch(1);

    connect(&weather, &ShelfWeatherStore::changed, this, &ShelfWeatherSettings::render);
    // The first render needs every widget above to exist, since it uses the field, the search
    // button, the result area and the links for state and Tab order.
    render();
}

// While this body runs, the QPointer held by the answer callback is still set, so it is the raised
// generation that rejects an answer delivered from within the cancel call.
ShelfWeatherSettings::~ShelfWeatherSettings() { cancelSearch(); }

bool ShelfWeatherSettings::canSearch(SearchState state, const QString& query) {
    if (state == SearchState::loading)
        return false;
    // Spaces at the ends don't count, so a single letter typed between blanks is refused. Both
    // limits, 2 and 100, are themselves accepted.
    const int count = ShelfWeatherAPI::characterCount(query.trimmed());
    return count >= 2 && count <= 100;
}

void ShelfWeatherSettings::cancelSearch() {
    // Raised before the task is cancelled and even when there is none, so an answer already on its
    // way, or one given during the cancel call, no longer matches.
    ++*m_searchGeneration;
    if (m_searchTask) {
        // The member is emptied before the call, so a cancel that leads back here finds no task
        // and the callable runs once. The explicit null is needed because a moved-from callable
        // need not be empty.
        auto cancel = std::move(m_searchTask);
        m_searchTask = nullptr;
        cancel();
    }
}

// Any edit makes the shown results stale, so they go together with a running search. The render
// also updates the search button, whose availability depends on the text.
void ShelfWeatherSettings::queryChanged() {
    cancelSearch();
    m_search = SearchState::idle;
    m_results.clear();
    render();
}

// The Return key arrives here directly, without passing the search button, so the conditions that
// govern the button are checked again.
void ShelfWeatherSettings::search() {
    if (m_search == SearchState::loading)
        return;
    const QString text = m_query->text().trimmed();
    if (!canSearch(m_search, text))
        return;
    cancelSearch();
    m_search = SearchState::loading;
    m_results.clear();
    // Rendered before the request goes out, so that the busy row shows and the button is
    // unavailable while the answer is awaited.
    render();
    std::weak_ptr<int> generation = m_searchGeneration;
    // The number this request must still match when it is answered. For example, typing "ab"
    // letter by letter raises 0 to 2 and the search itself raises it to 3; one more keystroke
    // makes it 4, and the answer carrying 3 is ignored.
    const int mine = *m_searchGeneration;
    QPointer<ShelfWeatherSettings> weak(this);
    m_searchTask = ShelfWeatherAPI::searchLocations(
        m_get, m_defaults, text, BVLanguage::current().resolvedCode(),
        [weak, generation, mine](ShelfWeatherResult<std::vector<ShelfWeatherLocation>> result) {
            const auto current = generation.lock();
            if (!weak || !current || *current != mine)
                return;
            // An empty list still counts as results and is shown as "no matching city"; only the
            // other alternative of the result, an error, leads to the failed state.
            if (auto* cities = std::get_if<std::vector<ShelfWeatherLocation>>(&result)) {
                weak->m_search = SearchState::results;
                weak->m_results = std::move(*cities);
            } else {
                weak->m_search = SearchState::failed;
            }
            weak->render();
        });
}

// Takes the keyboard off the results first, then hands the city to the store, then resets the
// search. The city is read only before the results are cleared, so a reference into that list is
// acceptable here.
void ShelfWeatherSettings::choose(const ShelfWeatherLocation& city) {
    if (!m_weather)
        return;
    // The chosen row goes with the results: the keyboard stays in the section, on the field.
    if (QWidget* focused = QApplication::focusWidget(); focused && m_resultArea->isAncestorOf(focused))
        m_query->setFocus(Qt::OtherFocusReason);
    m_weather->select(city);
    m_query->clear(); // the change sets the search back to idle
    // Clearing a field that is already empty emits no textChanged, so the reset is repeated by
    // hand for that case.
    m_search = SearchState::idle;
    m_results.clear();
    render();
}

// Runs in three steps: the look-up on a pool thread, a return to the main thread, then the
// hand-off and the launch. If no settings application is found, or no look-up was given, nothing
// happens and the hand-off isn't run.
void ShelfWeatherSettings::openSystemSettings() {
    // Looking through the desktop's application entries reads files: not on the main thread.
    QPointer<ShelfWeatherSettings> weak(this);
    // Copied out so that the pool thread works on its own callable and never reads a member of a
    // widget that may be destroyed meanwhile.
    auto locate = m_systemSettings.locate;
    QThreadPool::globalInstance()->start([weak, locate] {
        const bool found = locate && locate();
        // qApp lives on the main thread, so the call is queued there. The widget is checked and
        // used only inside it.
        QMetaObject::invokeMethod(qApp, [weak, found] {
            if (!weak || !found)
                return;
            // The hand-off comes before the launch, so the host can prepare before another
            // application opens.
            if (weak->m_beginSettingsHandoff)
                weak->m_beginSettingsHandoff();
            if (weak->m_systemSettings.open)
                weak->m_systemSettings.open();
        });
    });
}

void ShelfWeatherSettings::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (m_search == SearchState::loading) {
        // The section went away: the running search is dropped, its state left as it was.
        ++*m_searchGeneration;
        // The task is swapped for null before it is called, for the same reason as in
        // cancelSearch().
        if (m_searchTask)
            std::exchange(m_searchTask, nullptr)();
    }
}

// Shared by the chosen city's row and the search results. The region line is left out when empty,
// and the height given to result rows in render() follows the same condition.
QWidget* ShelfWeatherSettings::cityLabel(const ShelfWeatherLocation& city, QWidget* parent) const {
    auto* label = new QWidget(parent);
    auto* layout = new QVBoxLayout(label);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(plainLabel(city.name, label));
    const QString region = city.displayName();
    if (!region.isEmpty())
        layout->addWidget(secondaryLabel(region, label, 11));
    return label;
}

// Rebuilds all changing rows from the store and the search state. The order matters: note the
// keyboard's place, retire the old rows, build the new ones, set visibility, fix the Tab order,
// and only then give the keyboard back.
void ShelfWeatherSettings::render() {
    if (!m_weather)
        return;
    const ShelfWeatherStore& weather = *m_weather;
    using State = ShelfWeatherStore::LocationState;
    // The keyboard stays with the row of the same meaning (the location's row when the answer to
    // the location prompt came, the search a chosen city came from), not on whatever Qt finds next.
    const KeyboardPlace keyboard = KeyboardPlace::of(this);
    // The window's own focus widget is asked, which is also known while the window isn't active.
    // It must be read before the rows are hidden, because hiding a focused row moves the focus.
    QWidget* focused = window()->focusWidget();
    const bool inResults = focused && m_resultArea->isAncestorOf(focused);
    // Rows are replaced after the event that changed them: one of their buttons may be its sender.
    if (m_dynamic) {
        // Deletion waits for the event loop, so the old rows are hidden now; otherwise both sets
        // would show until then.
        m_dynamic->hide();
        m_dynamic->deleteLater();
    }
    m_dynamic = new QWidget(this);
    m_dynamic->setObjectName(QStringLiteral("weatherRows"));
    auto* rows = new QVBoxLayout(m_dynamic);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(8);
    m_rows->addWidget(m_dynamic);

    // Accepts a lambda or a member function. With this widget as the receiver, the connection ends
    // when the section is destroyed.
    auto button = [this](const QString& text, auto action) {
        auto* control = new QPushButton(localized(text), m_dynamic);
        connect(control, &QPushButton::clicked, this, action);
        return control;
    };
    // Captured by value in the click handlers, which can run after the store is gone and therefore
    // check it each time.
    QPointer<ShelfWeatherStore> store = m_weather;
    if (weather.usesCurrentLocation()) {
        rows->addWidget(labelledRow(symbolLabel(QStringLiteral("location"), localized(QStringLiteral("내 위치")), m_dynamic),
                                    button(QStringLiteral("내 위치 사용 중지"), [store] {
                                        // Selecting the city the store still holds ends the use of
                                        // the own location; with no city held, an empty selection
                                        // is passed.
                                        if (store)
                                            store->select(store->location());
                                    }),
                                    m_dynamic, QStringLiteral("weatherOwnLocation")));
        const auto retry = [store] {
            if (store)
                store->useCurrentLocation();
        };
        // Each state adds at most one row below the location's own row. Those with a button share
        // one object name, so the keyboard can stay on that row when the state changes, say from a
        // permission request to unavailable.
        switch (weather.locationState()) {
        case State::permissionRequired:
            rows->addWidget(labelledRow(plainLabel(ShelfWeatherStore::title(State::permissionRequired), m_dynamic),
                                        button(QStringLiteral("위치 권한 요청"), retry), m_dynamic, QStringLiteral("weatherLocationState")));
            break;
        case State::requestingPermission:
        case State::unavailable:
            rows->addWidget(labelledRow(plainLabel(ShelfWeatherStore::title(weather.locationState()), m_dynamic),
                                        button(QStringLiteral("다시 시도"), retry), m_dynamic, QStringLiteral("weatherLocationState")));
            break;
        case State::denied: {
            auto* label = new QWidget(m_dynamic);
            auto* lines = new QVBoxLayout(label);
            lines->setContentsMargins(0, 0, 0, 0);
            lines->setSpacing(2);
            lines->addWidget(plainLabel(ShelfWeatherStore::title(State::denied), label));
            lines->addWidget(secondaryLabel(localized(QStringLiteral("연결 › 권한 › 위치에서 Brevold를 허용하세요.")), label, 11));
            rows->addWidget(labelledRow(label, button(QStringLiteral("연결 설정 열기"), &ShelfWeatherSettings::openSystemSettings),
                                        m_dynamic, QStringLiteral("weatherLocationState")));
            break;
        }
        case State::locating:
            rows->addWidget(progress(ShelfWeatherStore::title(State::locating), m_dynamic));
            break;
        case State::available:
            break;
        }
    } else {
        rows->addWidget(labelledRow(symbolLabel(QStringLiteral("location"), localized(QStringLiteral("내 위치")), m_dynamic),
                                    button(QStringLiteral("내 위치 사용"), [store] {
                                        if (store)
                                            store->useCurrentLocation();
                                    }),
                                    m_dynamic, QStringLiteral("weatherOwnLocation")));
    }
    if (const auto& city = weather.location()) {
        // A copy, since the button's handler runs later, when the store may hold another city or
        // none.
        const ShelfWeatherLocation chosen = *city;
        // A held city stays listed while the own location is in use, but its button then switches
        // to it; only a city in use offers to be cleared.
        if (weather.usesCurrentLocation())
            rows->addWidget(labelledRow(cityLabel(chosen, m_dynamic), button(QStringLiteral("이 도시 사용"), [store, chosen] {
                                            if (store)
                                                store->select(chosen);
                                        }),
                                        m_dynamic, QStringLiteral("weatherChosenCity")));
        else {
            // Clearing the city moves the keyboard on to a control that destroys nothing.
            auto* clear = new QPushButton(localized(QStringLiteral("선택 해제")), m_dynamic);
            DestructiveActionGuard::connect(clear, [store] {
                if (store)
                    store->select(std::nullopt);
            });
            rows->addWidget(labelledRow(cityLabel(chosen, m_dynamic), clear, m_dynamic, QStringLiteral("weatherChosenCity")));
        }
    }

    // Results.
    QLayout* results = m_resultArea->layout();
    // takeAt() hands over only the layout item, which is deleted here. The widget remains a child
    // of the result area and is removed separately, later, because it may be the very row whose
    // click led here.
    while (QLayoutItem* item = results->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    switch (m_search) {
    case SearchState::idle: break;
    case SearchState::loading: results->addWidget(progress(localized(QStringLiteral("도시 검색 중…")), m_resultArea)); break;
    case SearchState::failed: results->addWidget(secondaryLabel(localized(QStringLiteral("도시를 검색할 수 없습니다.")), m_resultArea)); break;
    case SearchState::results: {
        if (m_results.empty())
            results->addWidget(secondaryLabel(localized(QStringLiteral("일치하는 도시가 없습니다.")), m_resultArea));
        QWidget* previous = m_searchButton;
        for (const ShelfWeatherLocation& city : m_results) {
            auto* row = new QPushButton(m_resultArea);
            row->setFlat(true);
            row->setObjectName(QStringLiteral("weatherCity-%1").arg(city.id));
            auto* layout = new QHBoxLayout(row);
            layout->setContentsMargins(6, 4, 6, 4);
            layout->addWidget(cityLabel(city, row), 1);
            // A city is marked only when it is the source in use. With the own location active, a
            // result with the held city's id gets no check mark.
            const bool chosen = !weather.usesCurrentLocation() && weather.location() && weather.location()->id == city.id;
            if (chosen) {
                auto* check = new ShelfSymbolView(QStringLiteral("checkmark"), 13, ShelfSymbolWeight::semibold, row);
                check->setFixedSize(16, 16);
                check->setAccessibleName(localized(QStringLiteral("선택됨")));
                check->setTint(row->palette().color(QPalette::Highlight));
                layout->addWidget(check);
            }
            row->setMinimumHeight(row->sizeHint().height() + (city.displayName().isEmpty() ? 8 : 22));
            // The row shows no text of its own: it is named by the city and the region it shows.
            const QString region = city.displayName();
            row->setAccessibleName(region.isEmpty() ? city.name : city.name + QStringLiteral(", ") + region);
            // The city is captured by value because choose() empties the result list the loop
            // variable refers to.
            connect(row, &QPushButton::clicked, this, [this, city] { choose(city); });
            results->addWidget(row);
            // The results follow the search in the Tab order, ahead of the links below them.
            QWidget::setTabOrder(previous, row);
            previous = row;
        }
        break;
    }
    }
    m_dynamic->setVisible(true);
    // New rows start out hidden but are in the layout, so they are shown. Rows awaiting deletion
    // are hidden and no longer in the layout, so they are passed over and stay hidden.
    for (QWidget* row : m_resultArea->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (!row->testAttribute(Qt::WA_WState_Hidden) || results->indexOf(row) >= 0)
            row->setVisible(results->indexOf(row) >= 0);
    m_resultArea->setVisible(m_search != SearchState::idle);
    // Worked out again at each render because it depends on both the state and the text: a running
    // search or a one-letter query makes the button unavailable.
    ControlFocusKeeper::setAvailable(m_searchButton, canSearch(m_search, m_query->text()));
    QWidget* own = m_dynamic->findChild<QWidget*>(QStringLiteral("weatherOwnLocation"));
    QWidget* ownButton = own ? own->findChild<QPushButton*>() : nullptr;
    orderTabStops();
    // Names the fallback for the keyboard: the city field if it was among the results, otherwise
    // the own-location button. It comes last because the target must already exist and be visible.
    keyboard.restore(this, inResults ? m_query : ownButton);
}

void ShelfWeatherSettings::orderTabStops() {
    // The Tab order follows the section as it reads: the location rows above the city field, then
    // the field, its search, the results and the links. Rows made anew join the window's chain at
    // its end, after every other control, so the whole section is placed again, right after the
    // control before it (when it stands alone, its first stop stays where it is).
    QList<QWidget*> stops;
    for (QPushButton* control : m_dynamic->findChildren<QPushButton*>())
        stops << control;
    stops << m_query << m_searchButton;
    // Retired rows are still children until the event loop deletes them, and the hidden flag is
    // what tells them apart. render() must therefore have shown the new rows before calling this.
    for (QWidget* row : m_resultArea->findChildren<QPushButton*>(QString(), Qt::FindDirectChildrenOnly))
        if (!row->testAttribute(Qt::WA_WState_Hidden))
            stops << row;
    for (KeyboardLinkLabel* link : findChildren<KeyboardLinkLabel*>())
        stops << link;
    // Qt leaves the order alone for a widget that takes no focus.
    stops.removeIf([](QWidget* stop) { return stop->focusPolicy() == Qt::NoFocus; });
    // Walks back to the nearest focusable control outside the section. Own children are skipped
    // because earlier calls can leave them ahead of this widget: from A, section, B, C the chain
    // becomes A, B, C, section. Coming round to this widget means there is no such control.
    QWidget* anchor = previousInFocusChain();
    while (anchor && anchor != this && (isAncestorOf(anchor) || anchor->focusPolicy() == Qt::NoFocus))
        anchor = anchor->previousInFocusChain();
    QWidget* previous = anchor && anchor != this ? anchor : nullptr;
    // Chains neighbours in pairs: with A before the section and stops B and C, it sets A to B,
    // then B to C. Without a control before it, the first stop is only a starting point and isn't
    // moved.
    for (QWidget* stop : stops) {
        if (previous)
            QWidget::setTabOrder(previous, stop);
        previous = stop;
    }
}

void ShelfWeatherSettings::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Placed in a window since the rows were made: the section's stops follow the control before it.
    orderTabStops();
}

QStringList ShelfWeatherSettings::visibleTexts() const {
    QStringList texts;
    for (QWidget* widget : findChildren<QWidget*>()) {
        // Asks whether the widget would show if the section did, so this also works before the
        // section is on screen. Rows hidden and awaiting deletion are left out.
        if (!widget->isVisibleTo(this))
            continue;
        // Result rows are buttons without text, so they contribute through the labels inside them.
        if (auto* label = qobject_cast<QLabel*>(widget); label && !label->text().isEmpty())
            texts << label->text();
        else if (auto* button = qobject_cast<QPushButton*>(widget); button && !button->text().isEmpty())
            texts << button->text();
    }
    return texts;
}

} // namespace brevold
