/*
 * Backs the shelf's enumeration classes with constant tables, one row per case, holding the stored
 * text, the Korean title and, for tools, a symbol and an action. Reading stored text searches a
 * table by raw value and wraps the case found; the accessors go the other way, from the held case
 * to its row. The column counts have no table because their raw value is the enumerator's number,
 * and provider actions and music player addresses come from switches. Row order is also the order
 * of allCases(), and the first row is the fallback for a case that has no row.
 */
#include "app/core/ShelfVocabulary.h"

#include "app/core/NotchShelfAction.h"
#include "core/text/Localization.h"

namespace brevold {

namespace {

// One case of a text-valued enumeration: its raw value and its Korean title.
template <typename Case>
struct Row {
    Case value;
    const char* rawValue;
    // Left null in kOpeningScreens and kProviders, whose types have no title(); a type that gains
    // one needs this filled in every row.
    const char* title = nullptr;
};

// Enum must be named by the caller, as in casesOf<NotchShelfPage>(kPages), because only Case and N
// can be deduced from the table. Each row's value goes through Enum's constructor, in row order.
template <typename Enum, typename Case, std::size_t N>
std::vector<Enum> casesOf(const Row<Case> (&rows)[N]) {
    std::vector<Enum> cases;
    for (const auto& row : rows)
        cases.push_back(Enum(row.value));
    return cases;
}

// Returns a reference into the table, so the result outlives the call. A value with no row
// silently gets the first one: a page case added to the enumeration but not to kPages would report
// the raw value and title of the dashboard. Add the row together with the case.
template <typename Case, std::size_t N>
const Row<Case>& rowOf(const Row<Case> (&rows)[N], Case value) {
    for (const auto& row : rows)
        if (row.value == value)
            return row;
    return rows[0];
}

// The first row with equal text wins, so raw values must differ within a table. The comparison
// respects case: "tray" finds a page, "Tray" finds none.
template <typename Case, std::size_t N>
std::optional<Case> caseOf(const Row<Case> (&rows)[N], const QString& rawValue) {
    for (const auto& row : rows)
        if (rawValue == QLatin1String(row.rawValue))
            return row.value;
    return std::nullopt;
}

// The Korean text itself is the lookup key, so editing a title in a table also changes the key. It
// is decoded as UTF-8 because Latin-1 would garble Hangul. The lookup runs on each call and
// nothing is cached here.
QString lookedUp(const char* korean) { return localized(QString::fromUtf8(korean)); }

using Page = NotchShelfPage::Case;
// Moving a row reorders the tabs, and changing a raw value makes text saved under the old one
// unreadable. The `codex` page keeps that raw value although its title speaks of AI usage in
// general.
constexpr Row<Page> kPages[] = {
    {Page::dashboard, "dashboard", "홈"},
    {Page::tray, "tray", "파일"},
    {Page::codex, "codex", "AI 사용량"},
    {Page::tools, "tools", "도구"},
};

using Opening = ShelfOpeningScreen::Case;
// These rows have no titles, so only the raw value may be read from them.
constexpr Row<Opening> kOpeningScreens[] = {{Opening::home, "home"}, {Opening::last, "last"}};

using Density = NotchShelfDensity::Case;
constexpr Row<Density> kDensities[] = {
    {Density::compact, "compact", "촘촘하게"},
    {Density::comfortable, "comfortable", "여유롭게"},
};

using Theme = NotchShelfTheme::Case;
constexpr Row<Theme> kThemes[] = {
    {Theme::rivoze, "rivoze", "아일랜드 블랙"},
    {Theme::system, "system", "시스템 설정"},
    {Theme::light, "light", "라이트"},
    {Theme::dark, "dark", "다크"},
};

using Accent = NotchShelfAccent::Case;
constexpr Row<Accent> kAccents[] = {
    {Accent::system, "system", "시스템 설정"},
    {Accent::blue, "blue", "파랑"},
    {Accent::teal, "teal", "청록"},
    {Accent::purple, "purple", "보라"},
    {Accent::orange, "orange", "주황"},
};

using Music = ShelfMusicPlayer::Case;
// These titles are read as Latin-1 and shown without a lookup, so they must stay plain ASCII.
constexpr Row<Music> kMusicPlayers[] = {
    {Music::appleMusic, "appleMusic", "Apple Music"},
    {Music::spotify, "spotify", "Spotify"},
    {Music::youTubeMusic, "youTubeMusic", "YouTube Music"},
};

// Carries a symbol and an action besides the three columns of Row. The Row templates therefore
// don't accept it, and the tool methods run their own loops over kTools.
struct ToolRow {
    NotchShelfTool::Case value;
    const char* rawValue;
    const char* title;
    const char* symbol;
    NotchShelfAction::Kind action;
};
using Tool = NotchShelfTool::Case;
using Act = NotchShelfAction::Kind;
// The action can't be derived from the raw value: "map" asks for openShelfMap and "colorPicker"
// for sampleColor. Each row has to state its own.
constexpr ToolRow kTools[] = {
    {Tool::quickNote, "quickNote", "빠른 메모", "square.and.pencil", Act::openQuickNote},
    {Tool::prompter, "prompter", "프롬프터", "text.alignleft", Act::openPrompter},
    {Tool::checklist, "checklist", "체크리스트", "checklist", Act::openChecklist},
    {Tool::mirror, "mirror", "거울", "camera", Act::openMirror},
    {Tool::calendar, "calendar", "캘린더", "calendar", Act::openCalendar},
    {Tool::reminders, "reminders", "미리 알림", "list.bullet.circle", Act::openReminders},
    {Tool::shortcuts, "shortcuts", "단축어", "square.on.square", Act::openShortcuts},
    {Tool::clock, "clock", "시계", "clock", Act::openClock},
    {Tool::music, "music", "음악", "music.note", Act::openMusic},
    {Tool::colorPicker, "colorPicker", "화면 색상 추출", "eyedropper", Act::sampleColor},
    {Tool::copyLastColor, "copyLastColor", "색상 복사", "document.on.document", Act::copyLastColor},
    {Tool::unitConverter, "unitConverter", "단위 변환", "ruler", Act::convertUnits},
    {Tool::packingList, "packingList", "보관함 체크리스트", "list.bullet.clipboard", Act::openPackingList},
    {Tool::map, "map", "지도", "map", Act::openShelfMap},
    {Tool::translator, "translator", "번역기", "translate", Act::openTranslator},
    {Tool::askAI, "askAI", "AI에게 묻기", "questionmark.bubble", Act::openAskAI},
    {Tool::screenCapture, "screenCapture", "화면 캡처", "camera.viewfinder", Act::openSystemCapture},
    {Tool::aiUsage, "aiUsage", "AI 사용량", "gauge.with.dots.needle.67percent", Act::openUsageSummary},
};

// A tool without a row falls back to quickNote, including its action, so choosing that tool would
// ask for the quick note.
const ToolRow& toolRow(Tool value) {
    for (const auto& row : kTools)
        if (row.value == value)
            return row;
    return kTools[0];
}

using Provider = ShelfProvider::Case;
// The raw values are capitalised, unlike those of the other tables: "Codex" is read back, "codex"
// is not.
constexpr Row<Provider> kProviders[] = {
    {Provider::codex, "Codex"},
    {Provider::claude, "Claude"},
    {Provider::antigravity, "Antigravity"},
};

} // namespace

// NotchShelfPage
const std::vector<NotchShelfPage>& NotchShelfPage::allCases() {
    // Built on the first call and kept until the program ends, so callers may hold the reference.
    // The other allCases() methods work the same way.
    static const auto cases = casesOf<NotchShelfPage>(kPages);
    return cases;
}
std::optional<NotchShelfPage> NotchShelfPage::fromRawValue(const QString& rawValue) {
    if (auto c = caseOf(kPages, rawValue))
        return NotchShelfPage(*c);
    return std::nullopt;
}
QString NotchShelfPage::rawValue() const { return QLatin1String(rowOf(kPages, m_case).rawValue); }
QString NotchShelfPage::title() const { return lookedUp(rowOf(kPages, m_case).title); }

// ShelfOpeningScreen
const std::vector<ShelfOpeningScreen>& ShelfOpeningScreen::allCases() {
    static const auto cases = casesOf<ShelfOpeningScreen>(kOpeningScreens);
    return cases;
}
std::optional<ShelfOpeningScreen> ShelfOpeningScreen::fromRawValue(const QString& rawValue) {
    if (auto c = caseOf(kOpeningScreens, rawValue))
        return ShelfOpeningScreen(*c);
    return std::nullopt;
}
QString ShelfOpeningScreen::rawValue() const { return QLatin1String(rowOf(kOpeningScreens, m_case).rawValue); }

// NotchShelfDensity
const std::vector<NotchShelfDensity>& NotchShelfDensity::allCases() {
    static const auto cases = casesOf<NotchShelfDensity>(kDensities);
    return cases;
}
std::optional<NotchShelfDensity> NotchShelfDensity::fromRawValue(const QString& rawValue) {
    if (auto c = caseOf(kDensities, rawValue))
        return NotchShelfDensity(*c);
    return std::nullopt;
}
QString NotchShelfDensity::rawValue() const { return QLatin1String(rowOf(kDensities, m_case).rawValue); }
QString NotchShelfDensity::title() const { return lookedUp(rowOf(kDensities, m_case).title); }

// NotchShelfTheme
const std::vector<NotchShelfTheme>& NotchShelfTheme::allCases() {
    static const auto cases = casesOf<NotchShelfTheme>(kThemes);
    return cases;
}
std::optional<NotchShelfTheme> NotchShelfTheme::fromRawValue(const QString& rawValue) {
    if (auto c = caseOf(kThemes, rawValue))
        return NotchShelfTheme(*c);
    return std::nullopt;
}
QString NotchShelfTheme::rawValue() const { return QLatin1String(rowOf(kThemes, m_case).rawValue); }
QString NotchShelfTheme::title() const { return lookedUp(rowOf(kThemes, m_case).title); }

// NotchShelfAccent
const std::vector<NotchShelfAccent>& NotchShelfAccent::allCases() {
    static const auto cases = casesOf<NotchShelfAccent>(kAccents);
    return cases;
}
std::optional<NotchShelfAccent> NotchShelfAccent::fromRawValue(const QString& rawValue) {
    if (auto c = caseOf(kAccents, rawValue))
        return NotchShelfAccent(*c);
    return std::nullopt;
}
QString NotchShelfAccent::rawValue() const { return QLatin1String(rowOf(kAccents, m_case).rawValue); }
QString NotchShelfAccent::title() const { return lookedUp(rowOf(kAccents, m_case).title); }

// ShelfMusicPlayer
const std::vector<ShelfMusicPlayer>& ShelfMusicPlayer::allCases() {
    static const auto cases = casesOf<ShelfMusicPlayer>(kMusicPlayers);
    return cases;
}
std::optional<ShelfMusicPlayer> ShelfMusicPlayer::fromRawValue(const QString& rawValue) {
    if (auto c = caseOf(kMusicPlayers, rawValue))
        return ShelfMusicPlayer(*c);
    return std::nullopt;
}
QString ShelfMusicPlayer::rawValue() const { return QLatin1String(rowOf(kMusicPlayers, m_case).rawValue); }
QString ShelfMusicPlayer::title() const { return QLatin1String(rowOf(kMusicPlayers, m_case).title); }
// An empty result means there is no app to look for, which leaves webURL() as the way to open the
// service.
std::optional<QString> ShelfMusicPlayer::bundleIdentifier() const {
    switch (m_case) {
    case appleMusic:
        return QStringLiteral("com.apple.Music");
    case spotify:
        return QStringLiteral("com.spotify.client");
    case youTubeMusic:
        return std::nullopt;
    }
    // Reached only by a value outside the enumerators. With no default in the switch, compilers
    // can warn when a new case is left out.
    return std::nullopt;
}
QString ShelfMusicPlayer::webURL() const {
    switch (m_case) {
    case appleMusic:
        return QStringLiteral("https://music.apple.com/");
    case spotify:
        return QStringLiteral("https://open.spotify.com/");
    case youTubeMusic:
        return QStringLiteral("https://music.youtube.com/");
    }
    return {};
}

// NotchShelfHomeColumns, NotchShelfToolColumns
const std::vector<NotchShelfHomeColumns>& NotchShelfHomeColumns::allCases() {
    // Listed by hand, and fromRawValue() searches this list, so a new column count must be added
    // here as well as to the enumeration.
    static const std::vector<NotchShelfHomeColumns> cases{two, three};
    return cases;
}
// The parameter stays 64 bits wide and rawValue() is widened for the comparison. A stored
// 4294967298 therefore matches nothing, whereas cut to 32 bits it would become 2 and pass as two
// columns.
std::optional<NotchShelfHomeColumns> NotchShelfHomeColumns::fromRawValue(qint64 rawValue) {
    for (NotchShelfHomeColumns c : allCases())
        if (c.rawValue() == rawValue)
            return c;
    return std::nullopt;
}
const std::vector<NotchShelfToolColumns>& NotchShelfToolColumns::allCases() {
    static const std::vector<NotchShelfToolColumns> cases{three, four};
    return cases;
}
// Accepts 3 and 4 only. A 2 is valid for the Home grid but gives none here, so the two settings
// can't share a stored number unchecked.
std::optional<NotchShelfToolColumns> NotchShelfToolColumns::fromRawValue(qint64 rawValue) {
    for (NotchShelfToolColumns c : allCases())
        if (c.rawValue() == rawValue)
            return c;
    return std::nullopt;
}

// NotchShelfTool
const std::vector<NotchShelfTool>& NotchShelfTool::allCases() {
    // The lambda fills the list once, during the static's initialisation. Each row.value turns
    // into a NotchShelfTool through the implicit constructor.
    static const std::vector<NotchShelfTool> cases = [] {
        std::vector<NotchShelfTool> list;
        for (const auto& row : kTools)
            list.push_back(row.value);
        return list;
    }();
    return cases;
}
std::optional<NotchShelfTool> NotchShelfTool::fromRawValue(const QString& rawValue) {
    for (const auto& row : kTools)
        if (rawValue == QLatin1String(row.rawValue))
            return NotchShelfTool(row.value);
    return std::nullopt;
}
QString NotchShelfTool::rawValue() const { return QLatin1String(toolRow(m_case).rawValue); }
QString NotchShelfTool::title() const { return lookedUp(toolRow(m_case).title); }
QString NotchShelfTool::symbolName() const { return QLatin1String(toolRow(m_case).symbol); }
// The table keeps just the action's kind, and the full action is built anew for each call.
NotchShelfAction NotchShelfTool::action() const { return NotchShelfAction(toolRow(m_case).action); }

// ShelfProvider
const std::vector<ShelfProvider>& ShelfProvider::allCases() {
    static const auto cases = casesOf<ShelfProvider>(kProviders);
    return cases;
}
std::optional<ShelfProvider> ShelfProvider::fromRawValue(const QString& rawValue) {
    if (auto c = caseOf(kProviders, rawValue))
        return ShelfProvider(*c);
    return std::nullopt;
}
QString ShelfProvider::rawValue() const { return QLatin1String(rowOf(kProviders, m_case).rawValue); }
// Each enumerator returned here converts to a NotchShelfAction. A new provider needs a case here
// besides its row in kProviders, otherwise it would open Codex.
NotchShelfAction ShelfProvider::openAction() const {
    switch (m_case) {
    case codex:
        return NotchShelfAction::openCodex;
    case claude:
        return NotchShelfAction::openClaude;
    case antigravity:
        return NotchShelfAction::openAntigravity;
    }
    return NotchShelfAction::openCodex;
}

} // namespace brevold
