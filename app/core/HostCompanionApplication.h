#pragma once

#include <QUrl>

#include <vector>

namespace brevold {

// The AI products whose usage the app reports that have a web page to send the user to.
class HostCompanionApplication {
public:
    enum class Case { claude, antigravity };
    using enum Case;
    constexpr HostCompanionApplication(Case value) : m_case(value) {}
    constexpr operator Case() const { return m_case; }

    static const std::vector<HostCompanionApplication>& allCases();
    // The fixed page: the Claude account's usage settings, Antigravity's download page.
    QUrl webPage() const;

private:
    Case m_case;
};

} // namespace brevold
