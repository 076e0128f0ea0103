#pragma once

// The shelf's small enumerations. Each is used like an enumeration (`NotchShelfTheme::dark`,
// `switch (theme)`) and carries its per-case facts as members. Raw values compare exactly
// (case-sensitive, whole text); `fromRawValue` gives none for anything else; `allCases` is the
// order every picker and catalogue shows.

#include <QHashFunctions>
#include <QString>

#include <optional>
#include <vector>

namespace brevold {

class NotchShelfAction;

// The shelf's pages, in tab order. `codex` is the AI usage page of all providers.
class NotchShelfPage {
public:
    enum class Case { dashboard, tray, codex, tools };
    using enum Case;
    constexpr NotchShelfPage(Case value) : m_case(value) {}
    constexpr operator Case() const { return m_case; }

    static const std::vector<NotchShelfPage>& allCases();
    static std::optional<NotchShelfPage> fromRawValue(const QString& rawValue);
    QString rawValue() const;
    QString title() const; // looked up: "홈", "파일", "AI 사용량", "도구"

private:
    Case m_case;
};

// Which page a shelf opened with the opening-screen rule shows.
class ShelfOpeningScreen {
public:
    enum class Case { home, last };
    using enum Case;
    constexpr ShelfOpeningScreen(Case value) : m_case(value) {}
    constexpr operator Case() const { return m_case; }

    static const std::vector<ShelfOpeningScreen>& allCases();
    static std::optional<ShelfOpeningScreen> fromRawValue(const QString& rawValue);
    QString rawValue() const;

private:
    Case m_case;
};

class NotchShelfDensity {
public:
    enum class Case { compact, comfortable };
    using enum Case;
    constexpr NotchShelfDensity(Case value) : m_case(value) {}
    constexpr operator Case() const { return m_case; }

    static const std::vector<NotchShelfDensity>& allCases();
    static std::optional<NotchShelfDensity> fromRawValue(const QString& rawValue);
    QString rawValue() const;
    QString title() const; // looked up

private:
    Case m_case;
};

class NotchShelfTheme {
public:
    enum class Case { rivoze, system, light, dark };
    using enum Case;
    constexpr NotchShelfTheme(Case value) : m_case(value) {}
    constexpr operator Case() const { return m_case; }

    static const std::vector<NotchShelfTheme>& allCases();
    static std::optional<NotchShelfTheme> fromRawValue(const QString& rawValue);
    QString rawValue() const;
    QString title() const; // looked up

private:
    Case m_case;
};

// The accent colour. Its colour is resolved by the views (`system` is the desktop's accent, the
// palette's highlight); the model only names it.
class NotchShelfAccent {
public:
    enum class Case { system, blue, teal, purple, orange };
    using enum Case;
    constexpr NotchShelfAccent(Case value) : m_case(value) {}
    constexpr operator Case() const { return m_case; }

    static const std::vector<NotchShelfAccent>& allCases();
    static std::optional<NotchShelfAccent> fromRawValue(const QString& rawValue);
    QString rawValue() const;
    QString title() const; // looked up

private:
    Case m_case;
};

// The service the Music tool opens.
class ShelfMusicPlayer {
public:
    enum class Case { appleMusic, spotify, youTubeMusic };
    using enum Case;
    constexpr ShelfMusicPlayer(Case value) : m_case(value) {}
    constexpr operator Case() const { return m_case; }

    static const std::vector<ShelfMusicPlayer>& allCases();
    static std::optional<ShelfMusicPlayer> fromRawValue(const QString& rawValue);
    QString rawValue() const;
    QString title() const; // as written, never looked up
    // "com.apple.Music", "com.spotify.client"; none for YouTube Music.
    std::optional<QString> bundleIdentifier() const;
    // The service's public web player, opened when there is no app.
    QString webURL() const;

private:
    Case m_case;
};

// Columns of the Home grid (raw value = the column count).
class NotchShelfHomeColumns {
public:
    enum class Case { two = 2, three = 3 };
    using enum Case;
    constexpr NotchShelfHomeColumns(Case value) : m_case(value) {}
    constexpr operator Case() const { return m_case; }

    static const std::vector<NotchShelfHomeColumns>& allCases();
    static std::optional<NotchShelfHomeColumns> fromRawValue(qint64 rawValue);
    int rawValue() const { return static_cast<int>(m_case); }

private:
    Case m_case;
};

// Columns of the Tools grid (raw value = the column count).
class NotchShelfToolColumns {
public:
    enum class Case { three = 3, four = 4 };
    using enum Case;
    constexpr NotchShelfToolColumns(Case value) : m_case(value) {}
    constexpr operator Case() const { return m_case; }

    static const std::vector<NotchShelfToolColumns>& allCases();
    static std::optional<NotchShelfToolColumns> fromRawValue(qint64 rawValue);
    int rawValue() const { return static_cast<int>(m_case); }

private:
    Case m_case;
};

// The 18 tools of the Tools page.
class NotchShelfTool {
public:
    enum class Case {
        quickNote, prompter, checklist, mirror, calendar, reminders, shortcuts, clock, music, colorPicker,
        copyLastColor, unitConverter, packingList, map, translator, askAI, screenCapture, aiUsage
    };
    using enum Case;
    constexpr NotchShelfTool(Case value) : m_case(value) {}
    constexpr operator Case() const { return m_case; }

    static const std::vector<NotchShelfTool>& allCases();
    static std::optional<NotchShelfTool> fromRawValue(const QString& rawValue);
    QString rawValue() const;
    QString title() const; // looked up
    QString symbolName() const;
    // What choosing the tool asks for (include "app/core/NotchShelfAction.h" to use the result).
    NotchShelfAction action() const;

private:
    Case m_case;
};

// The AI providers whose quota the shelf shows. Raw values are their display names.
class ShelfProvider {
public:
    enum class Case { codex, claude, antigravity };
    using enum Case;
    constexpr ShelfProvider(Case value) : m_case(value) {}
    constexpr operator Case() const { return m_case; }

    static const std::vector<ShelfProvider>& allCases();
    static std::optional<ShelfProvider> fromRawValue(const QString& rawValue); // "Codex", "Claude", "Antigravity"
    QString rawValue() const;
    NotchShelfAction openAction() const;

private:
    Case m_case;
};

inline size_t qHash(NotchShelfTool tool, size_t seed = 0) { return ::qHash(static_cast<int>(NotchShelfTool::Case(tool)), seed); }
inline size_t qHash(ShelfProvider provider, size_t seed = 0) {
    return ::qHash(static_cast<int>(ShelfProvider::Case(provider)), seed);
}
inline size_t qHash(NotchShelfPage page, size_t seed = 0) { return ::qHash(static_cast<int>(NotchShelfPage::Case(page)), seed); }

} // namespace brevold

template <>
struct std::hash<brevold::NotchShelfTool> {
    std::size_t operator()(brevold::NotchShelfTool tool) const noexcept {
        return std::hash<int>()(static_cast<int>(brevold::NotchShelfTool::Case(tool)));
    }
};
template <>
struct std::hash<brevold::ShelfProvider> {
    std::size_t operator()(brevold::ShelfProvider provider) const noexcept {
        return std::hash<int>()(static_cast<int>(brevold::ShelfProvider::Case(provider)));
    }
};
