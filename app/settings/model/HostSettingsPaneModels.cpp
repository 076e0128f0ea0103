/*
 * Builds the option lists of the settings pickers and the text of the general pane's shelf
 * section. Titles are looked up during the call and kept as plain strings, so a list or footer
 * built before a language change has to be built again.
 */
#include "app/settings/model/HostSettingsPaneModels.h"

#include "app/core/ShelfVocabulary.h"
#include "core/text/BVLanguage.h"
#include "core/text/Localization.h"

namespace brevold {

namespace HostSettingsOptions {

namespace {

// Values and order come from allCases(), the same source the bindings use for their permitted raw
// values, so an option listed here is one that write accepts.
template <class Enumeration>
std::vector<HostSettingsOption> titled() {
    std::vector<HostSettingsOption> options;
    for (auto value : Enumeration::allCases())
        options.push_back({value.rawValue(), value.title()});
    return options;
}

} // namespace

std::vector<HostSettingsOption> language() { return titled<BVLanguage>(); }
std::vector<HostSettingsOption> density() { return titled<NotchShelfDensity>(); }
std::vector<HostSettingsOption> theme() { return titled<NotchShelfTheme>(); }
std::vector<HostSettingsOption> accent() { return titled<NotchShelfAccent>(); }

// Order and titles are written out by hand, so a new placement stays out of the picker until it is
// added here. P(P::notch) wraps the enumerator in its class to reach rawValue().
std::vector<HostSettingsOption> hoverPlacement() {
    using P = ShelfHoverPlacement;
    return {{P(P::belowMenuBar).rawValue(), localized(QStringLiteral("아일랜드와 바로 아래"))},
            {P(P::notch).rawValue(), localized(QStringLiteral("아일랜드"))},
            {P(P::wideRivoze).rawValue(), localized(QStringLiteral("넓은 아일랜드"))},
            {P(P::manual).rawValue(), localized(QStringLiteral("수동으로 열기"))}};
}

std::vector<HostSettingsOption> openingScreen() {
    using S = ShelfOpeningScreen;
    return {{S(S::home).rawValue(), localized(QStringLiteral("홈"))},
            {S(S::last).rawValue(), localized(QStringLiteral("마지막 탭"))}};
}

} // namespace HostSettingsOptions

// Starts with no button and no footer, and the placement adds what it needs.
HostShelfOpeningSection HostShelfOpeningSection::make(ShelfHoverPlacement placement, bool showsMenuBarIcon,
                                                      bool trayHost) {
    HostShelfOpeningSection section;
    switch (placement) {
    case ShelfHoverPlacement::manual:
        section.showsOpenShelfButton = true;
        // trayHost matters only while the icon is switched on. Manual placement with the icon on
        // but no tray gives the second text, and the button shows in all three cases.
        if (showsMenuBarIcon && trayHost)
            section.footer = localized(QStringLiteral("시스템 트레이의 Brevold에서 선반 열기를 선택하세요."));
        else if (showsMenuBarIcon)
            section.footer = localized(QStringLiteral("이 데스크톱에는 아이콘을 표시할 시스템 트레이가 없습니다. 파일 관리자 또는 "
                                                      "애플리케이션 메뉴에서 Brevold를 열면 이 설정이 열립니다."));
        else
            section.footer = localized(QStringLiteral("파일 관리자 또는 애플리케이션 메뉴에서 Brevold를 여세요. 선반에서는 "
                                                      "톱니바퀴나 Ctrl+,로 설정을 엽니다."));
        break;
    case ShelfHoverPlacement::wideRivoze:
        section.footer = localized(QStringLiteral("시스템 활동으로 아일랜드가 넓어질 때를 위한 고정된 포인터 범위입니다. "
                                                  "클릭으로 열려면 아일랜드 자체를 누르세요."));
        break;
    // These placements keep the empty section; naming them instead of using a default lets a
    // compiler warn about an unhandled new one.
    case ShelfHoverPlacement::notch:
    case ShelfHoverPlacement::belowMenuBar:
        break;
    }
    return section;
}

} // namespace brevold
