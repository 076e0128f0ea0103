/*
 * Converts the panel's provider choice to and from raw text, a display title and a shelf provider.
 * Reading raw text searches the list of cases, so a new case must be added to that list as well as
 * to the switches.
 */
#include "app/usage/model/ShelfUsageProvider.h"

#include "core/text/Localization.h"

namespace brevold {

// Starts as `all` so that m_case holds a valid value before the switch narrows it.
ShelfUsageProvider::ShelfUsageProvider(ShelfProvider provider) : m_case(all) {
    switch (provider) {
    case ShelfProvider::codex: m_case = codex; break;
    case ShelfProvider::claude: m_case = claude; break;
    case ShelfProvider::antigravity: m_case = antigravity; break;
    }
}

const QList<ShelfUsageProvider>& ShelfUsageProvider::allCases() {
    // The order matters: the details panel's picker lists its providers in this order.
    static const QList<ShelfUsageProvider> cases{all, codex, claude, antigravity};
    return cases;
}

std::optional<ShelfUsageProvider> ShelfUsageProvider::fromRawValue(const QString& raw) {
    // The comparison is exact and case-sensitive: "codex" is found, "Codex" gives none.
    for (const auto provider : allCases())
        if (provider.rawValue() == raw)
            return provider;
    return std::nullopt;
}

QString ShelfUsageProvider::rawValue() const {
    switch (m_case) {
    case all: return QStringLiteral("all");
    case codex: return QStringLiteral("codex");
    case claude: return QStringLiteral("claude");
    case antigravity: return QStringLiteral("antigravity");
    }
    return {};
}

QString ShelfUsageProvider::title() const {
    switch (m_case) {
    case all: return localized(QStringLiteral("전체"));
    case codex: return QStringLiteral("Codex");
    case claude: return QStringLiteral("Claude");
    case antigravity: return QStringLiteral("Antigravity");
    }
    return {};
}

// `all` stands for no single provider, so callers must handle none.
std::optional<ShelfProvider> ShelfUsageProvider::shelfProvider() const {
    switch (m_case) {
    case codex: return ShelfProvider::codex;
    case claude: return ShelfProvider::claude;
    case antigravity: return ShelfProvider::antigravity;
    case all: break;
    }
    return std::nullopt;
}

} // namespace brevold
