#pragma once

#include "app/core/ShelfVocabulary.h"

#include <QList>
#include <QString>

#include <optional>
#include <set>

namespace brevold {

// The provider choice of the usage details panel: `all` or one provider.
class ShelfUsageProvider {
public:
    enum class Case { all, codex, claude, antigravity };
    using enum Case;

    constexpr ShelfUsageProvider(Case value) : m_case(value) {}
    constexpr operator Case() const { return m_case; }
    // The same-named case of a shelf provider.
    explicit ShelfUsageProvider(ShelfProvider provider);

    static const QList<ShelfUsageProvider>& allCases();
    static std::optional<ShelfUsageProvider> fromRawValue(const QString& raw);  // "all", "codex", ...
    QString rawValue() const;
    // "전체" looked up; the provider names as written.
    QString title() const;
    std::optional<ShelfProvider> shelfProvider() const;

private:
    Case m_case;
};

using ShelfUsageProviderSet = std::set<ShelfUsageProvider::Case>;

} // namespace brevold
