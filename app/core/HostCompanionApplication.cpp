/*
 * Lists the companion products and maps each to its fixed web page; a value outside the
 * enumerators falls past the switch to an empty QUrl.
 */
#include "app/core/HostCompanionApplication.h"

namespace brevold {

const std::vector<HostCompanionApplication>& HostCompanionApplication::allCases() {
    static const std::vector<HostCompanionApplication> cases{claude, antigravity};
    return cases;
}

QUrl HostCompanionApplication::webPage() const {
    switch (m_case) {
    case claude: return QUrl(QStringLiteral("https://claude.ai/settings/usage"));
    case antigravity: return QUrl(QStringLiteral("https://antigravity.google/download"));
    }
    return {};
}

} // namespace brevold
