/*
 * Supplies the rows of the catalogue screens and their titles, symbols, categories and search
 * words. ShelfCatalogKind::entries() reads the shelf state and, for tools and widgets, hands its
 * lists to the ShelfCatalogEntry builders, which wrap each one in a ShelfCatalogItem with a flag
 * for being on the shelf already. An item is a tagged value: m_kind decides which payload counts,
 * and the accessors check it first. A search joins an item's texts into one string and tests the
 * query against that.
 */
#include "app/shelf/ShelfCatalogItem.h"

#include "app/core/NotchShelfState.h"
#include "core/text/Localization.h"
#include "app/shelf/ShelfCatalogSearch.h"

namespace brevold {

namespace {

// Shared by the world clock item and world clock widgets, so the same words find both. English and
// Korean terms stand side by side, whatever the display language.
const QString worldClockKeywords = QStringLiteral(
    "world clock international city region time zone timezone 세계 시각 시계 세계시각 세계시계 도시 지역 시간대");
const QString photoKeywords = QStringLiteral("photo image picture 사진 이미지 그림");

struct ToolFacts {
    ShelfCatalogCategory category;
    const char* keywords;
};

ToolFacts toolFacts(NotchShelfTool tool) {
    using C = ShelfCatalogCategory;
    // Without a default branch, compilers that check enum switches can point out a tool missing
    // here; at run time it would land in utilities with no keywords.
    switch (tool) {
    case NotchShelfTool::quickNote: return {C::productivity, "quick note memo 메모"};
    case NotchShelfTool::prompter: return {C::productivity, "teleprompter script 대본 프롬프터"};
    case NotchShelfTool::checklist: return {C::productivity, "task checklist 할 일 체크리스트"};
    case NotchShelfTool::mirror: return {C::capture, "camera mirror 카메라 거울"};
    case NotchShelfTool::calendar: return {C::productivity, "calendar date event schedule 일정 달력 캘린더"};
    case NotchShelfTool::reminders: return {C::productivity, "reminders tasks 알림 할 일"};
    case NotchShelfTool::shortcuts: return {C::utilities, "shortcuts automation 단축어 자동화"};
    case NotchShelfTool::clock: return {C::utilities, "clock time alarm 시계 시간 알람"};
    case NotchShelfTool::music: return {C::utilities, "music audio 음악 오디오"};
    case NotchShelfTool::colorPicker: return {C::capture, "screen color picker eyedropper rgb hex 화면 색상 스포이드"};
    case NotchShelfTool::copyLastColor: return {C::capture, "copy clipboard color rgb hex 복사 클립보드 색상"};
    case NotchShelfTool::unitConverter: return {C::utilities, "unit convert measurement 단위 변환"};
    case NotchShelfTool::packingList: return {C::files, "packing file checklist 보관함 파일 체크리스트"};
    case NotchShelfTool::map: return {C::labs, "maps places addresses 지도 장소 주소"};
    case NotchShelfTool::translator: return {C::intelligence, "translate translation language 번역 언어"};
    case NotchShelfTool::askAI:
        return {C::intelligence, "question answer Apple Intelligence on-device 질문 답변 애플 인텔리전스"};
    case NotchShelfTool::screenCapture:
        return {C::capture,
                "screenshot screen capture screen recording record video 스크린샷 화면 캡처 화면 녹화 동영상"};
    case NotchShelfTool::aiUsage:
        return {C::intelligence, "usage limits quota codex claude antigravity AI 사용량 한도 코덱스 클로드"};
    }
    return {C::utilities, ""};
}

// Facts of a plain widget; none for world clocks and photos.
std::optional<ToolFacts> widgetFacts(NotchShelfWidget::Kind kind) {
    using C = ShelfCatalogCategory;
    using W = NotchShelfWidget;
    // Grouping can differ from the matching tool: the clock and AI usage widgets are under glance,
    // their tools under utilities and intelligence.
    switch (kind) {
    case W::agenda: return ToolFacts{C::productivity, "calendar date event schedule 일정 달력 캘린더"};
    case W::tray: return ToolFacts{C::files, "tray drop files 보관함 파일"};
    case W::quickNote: return ToolFacts{C::productivity, "quick note memo 메모"};
    case W::reminders: return ToolFacts{C::productivity, "reminders tasks 알림 할 일"};
    case W::aiUsage:
        return ToolFacts{C::glance, "usage limits quota codex claude antigravity AI 사용량 한도 코덱스 클로드"};
    case W::packingList: return ToolFacts{C::files, "packing file checklist 보관함 파일 체크리스트"};
    case W::weather: return ToolFacts{C::glance, "weather temperature forecast 날씨 기온 예보"};
    case W::date: return ToolFacts{C::glance, "date today 날짜 오늘"};
    case W::clock: return ToolFacts{C::glance, "clock time alarm 시계 시간 알람"};
    case W::worldClock:
    case W::photo:
        // category() and searchKeywords() resolve these two kinds themselves.
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace

// MARK: Kind

QString ShelfCatalogKind::title() const {
    switch (m_case) {
    case tools: return localized(QStringLiteral("도구 추가"));
    case widgets: return localized(QStringLiteral("위젯 추가"));
    case toolFinder: return localized(QStringLiteral("도구 찾기"));
    }
    return {};
}

QString ShelfCatalogKind::symbol() const {
    switch (m_case) {
    case tools: return QStringLiteral("square.grid.2x2");
    case widgets: return QStringLiteral("widget.small");
    case toolFinder: return QStringLiteral("magnifyingglass");
    }
    return {};
}

QString ShelfCatalogKind::searchPrompt() const {
    switch (m_case) {
    case tools:
    case toolFinder:
        return localized(QStringLiteral("도구 검색"));
    case widgets:
        return localized(QStringLiteral("위젯 검색"));
    }
    return {};
}

// The finder opens tools instead of adding them, so isAdded plays no part there. Keep the cases in
// step with rowAccessibilityLabel(), or a row's mark and its spoken label would disagree.
QString ShelfCatalogKind::rowMark(bool isAdded) const {
    if (m_case == toolFinder)
        return QStringLiteral("chevron.forward");
    return isAdded ? QStringLiteral("checkmark") : QStringLiteral("plus.circle");
}

QString ShelfCatalogKind::rowAccessibilityLabel(const QString& itemTitle, bool isAdded) const {
    if (m_case == toolFinder)
        return localizedFormat(QStringLiteral("%@ 열기"), {itemTitle});
    if (isAdded)
        return itemTitle;
    return localizedFormat(QStringLiteral("%@ 추가"), {itemTitle});
}

QList<ShelfCatalogEntry> ShelfCatalogKind::entries(const NotchShelfState& state) const {
    switch (m_case) {
    case tools:
        // Takes both lists because a pinned tool is shown even when it is no longer available; the
        // finder below lists available ones only.
        return ShelfCatalogEntry::toolEntries(state.availableTools(), state.tools);
    case widgets:
        return ShelfCatalogEntry::widgetEntries(state.availableWidgets(), state.widgets, state.showsPhotoWidgets);
    case toolFinder: {
        QList<ShelfCatalogEntry> entries;
        // Keeps the order availableTools() gives, while toolEntries() follows allCases(). The flag
        // can stay false, as rowMark() and rowAccessibilityLabel() ignore it for this kind.
        for (NotchShelfTool tool : state.availableTools())
            entries.append({ShelfCatalogItem::makeTool(tool), false});
        return entries;
    }
    }
    return {};
}

// MARK: Category

const QList<ShelfCatalogCategory>& ShelfCatalogCategory::allCases() {
    // A new category has to be added here and in title(), which returns an empty string for one it
    // does not know.
    static const QList<ShelfCatalogCategory> cases{productivity, capture, glance, files, utilities, intelligence, labs};
    return cases;
}

QString ShelfCatalogCategory::title() const {
    switch (m_case) {
    case productivity: return localized(QStringLiteral("생산성"));
    case capture: return localized(QStringLiteral("캡처 및 색상"));
    case glance: return localized(QStringLiteral("한눈에 보기"));
    case files: return localized(QStringLiteral("파일"));
    case utilities: return localized(QStringLiteral("유틸리티"));
    case intelligence: return localized(QStringLiteral("AI 및 언어"));
    case labs: return localized(QStringLiteral("실험실"));
    }
    return {};
}

// MARK: Item

namespace {
// These fill the payload an item does not use, since its constructor takes both a tool and a
// widget. The methods below look at m_kind before either payload, so the values do not show.
const NotchShelfTool placeholderTool = NotchShelfTool::quickNote;
const NotchShelfWidget::Kind placeholderWidget = NotchShelfWidget::agenda;
} // namespace

ShelfCatalogItem ShelfCatalogItem::makeTool(NotchShelfTool tool) {
    return ShelfCatalogItem(Kind::tool, tool, placeholderWidget);
}

ShelfCatalogItem ShelfCatalogItem::makeWidget(const NotchShelfWidget& widget) {
    return ShelfCatalogItem(Kind::widget, placeholderTool, widget);
}

ShelfCatalogItem ShelfCatalogItem::makeWorldClock() {
    return ShelfCatalogItem(Kind::worldClock, placeholderTool, placeholderWidget);
}

ShelfCatalogItem ShelfCatalogItem::makePhoto() {
    return ShelfCatalogItem(Kind::photo, placeholderTool, placeholderWidget);
}

std::optional<NotchShelfTool> ShelfCatalogItem::tool() const {
    if (m_kind != Kind::tool)
        return std::nullopt;
    return m_tool;
}

// The pointer leads into this item and must not outlive it; taken from a temporary item it
// dangles. It is null for world clock and photo items too, as they carry no widget of their own.
const NotchShelfWidget* ShelfCatalogItem::widget() const {
    return m_kind == Kind::widget ? &m_widget : nullptr;
}

QString ShelfCatalogItem::title() const {
    switch (m_kind) {
    case Kind::tool: return m_tool.title();
    case Kind::widget: return m_widget.title();
    case Kind::worldClock: return localized(QStringLiteral("세계 시계"));
    case Kind::photo: return localized(QStringLiteral("사진"));
    }
    return {};
}

QString ShelfCatalogItem::symbol() const {
    switch (m_kind) {
    case Kind::tool: return m_tool.symbolName();
    case Kind::widget: return m_widget.symbolName();
    case Kind::worldClock: return QStringLiteral("globe");
    case Kind::photo: return QStringLiteral("photo");
    }
    return {};
}

// The raw value carries no mark of the kind, so a tool and a widget with equal raw values would
// share an id; operator== still tells them apart.
QString ShelfCatalogItem::id() const {
    switch (m_kind) {
    case Kind::tool: return m_tool.rawValue();
    case Kind::widget: return m_widget.rawValue();
    case Kind::worldClock: return QStringLiteral("worldClock");
    case Kind::photo: return QStringLiteral("photo");
    }
    return {};
}

ShelfCatalogCategory ShelfCatalogItem::category() const {
    switch (m_kind) {
    case Kind::tool:
        return toolFacts(m_tool).category;
    case Kind::widget:
        if (auto facts = widgetFacts(m_widget.kind()))
            return facts->category;
        // Only photo and world clock widgets get here. The results agree with Kind::photo and
        // Kind::worldClock below, so a widget and its generic row fall in one category.
        return m_widget.kind() == NotchShelfWidget::photo ? ShelfCatalogCategory::labs : ShelfCatalogCategory::glance;
    case Kind::worldClock:
        return ShelfCatalogCategory::glance;
    case Kind::photo:
        return ShelfCatalogCategory::labs;
    }
    return ShelfCatalogCategory::utilities;
}

QString ShelfCatalogItem::searchKeywords() const {
    switch (m_kind) {
    case Kind::tool:
        return QString::fromUtf8(toolFacts(m_tool).keywords);
    case Kind::widget:
        if (auto facts = widgetFacts(m_widget.kind()))
            return QString::fromUtf8(facts->keywords);
        // Anything without facts that is not a photo gets the world clock words, so a new kind
        // left out of widgetFacts() would be found as a world clock.
        return m_widget.kind() == NotchShelfWidget::photo ? photoKeywords : worldClockKeywords;
    case Kind::worldClock:
        return worldClockKeywords;
    case Kind::photo:
        return photoKeywords;
    }
    return {};
}

QString ShelfCatalogItem::searchText() const {
    // The spaces keep neighbouring parts from running together. For the photo item the text holds
    // "photo", "image" and "그림" alike, next to the localized title and category.
    return title() + u' ' + id() + u' ' + category().title() + u' ' + searchKeywords();
}

bool ShelfCatalogItem::matches(const QString& query) const {
    // Builds a query on every call; to filter a whole list, build one ShelfCatalogQuery and use
    // the overload below.
    return matches(ShelfCatalogQuery(query, shelfCatalogSearchLocale()));
}

bool ShelfCatalogItem::matches(const ShelfCatalogQuery& query) const {
    // An empty query accepts every item without assembling its search text.
    return query.isEmpty() || query.matches(searchText());
}

bool ShelfCatalogItem::operator==(const ShelfCatalogItem& other) const {
    // A world clock item and an item wrapping a world clock widget are therefore unequal.
    if (m_kind != other.m_kind)
        return false;
    switch (m_kind) {
    case Kind::tool: return m_tool == other.m_tool;
    case Kind::widget: return m_widget == other.m_widget;
    case Kind::worldClock:
    case Kind::photo:
        return true;
    }
    return false;
}

// MARK: Entry

QList<ShelfCatalogEntry> ShelfCatalogEntry::toolEntries(const QList<NotchShelfTool>& available,
                                                        const QList<NotchShelfTool>& pinned) {
    QList<ShelfCatalogEntry> entries;
    // Walking allCases() fixes the order and lists a tool once even when it is in both lists. With
    // map pinned and only clock available, both appear, map flagged and clock not.
    for (NotchShelfTool tool : NotchShelfTool::allCases()) {
        const bool isPinned = pinned.contains(tool);
        if (isPinned || available.contains(tool))
            entries.append({ShelfCatalogItem::makeTool(tool), isPinned});
    }
    return entries;
}

QList<ShelfCatalogEntry> ShelfCatalogEntry::widgetEntries(const QList<NotchShelfWidget>& available,
                                                          const QList<NotchShelfWidget>& current, bool showsPhotos) {
    QList<ShelfCatalogEntry> entries;
    for (const NotchShelfWidget& widget : NotchShelfWidget::allCases()) {
        const bool isCurrent = current.contains(widget);
        if (isCurrent || available.contains(widget))
            entries.append({ShelfCatalogItem::makeWidget(widget), isCurrent});
    }
    // Left unflagged even when such a widget is already on the shelf, so the row keeps offering to
    // add one.
    entries.append({ShelfCatalogItem::makeWorldClock(), false});
    if (showsPhotos)
        entries.append({ShelfCatalogItem::makePhoto(), false});
    return entries;
}

QString shelfCatalogSearchLocale() {
    // Asked anew on each call, so a change of language applies to the next query built.
    return BVLanguage::current().formattingLocale();
}

} // namespace brevold
