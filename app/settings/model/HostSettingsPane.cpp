/*
 * Describes the panes through one constant table and holds the window's current selection. The
 * text getters go through facts, which uses the pane's enum value as the row index, while
 * fromRawValue searches the cases for a matching raw text. The selection setters store the value
 * first and then emit changed(), so listeners read the new state.
 */
#include "app/settings/model/HostSettingsPane.h"

#include "core/text/Localization.h"

#include <array>

namespace brevold {

namespace {

struct PaneFacts {
    const char* raw;
    const char* title;
    const char* symbol;
    const char* tint;
};

// Rows must stand in the order of HostSettingsPane::Case: usage has the value 4 and so reads the
// fifth row. A new case needs a row at the same position, a larger array size and an entry in
// allCases().
constexpr std::array<PaneFacts, 10> kPanes{{
    {"general", "일반", "gearshape", "gray"},
    {"appearance", "모양", "paintbrush.pointed", "purple"},
    {"dashboard", "대시보드", "widget.small", "cyan"},
    {"files", "파일", "tray.full.fill", "orange"},
    {"usage", "AI 사용량", "chart.bar.fill", "teal"},
    {"tools", "도구", "square.grid.2x2.fill", "blue"},
    {"connections", "연결", "link", "indigo"},
    {"labs", "실험실", "flask.fill", "pink"},
    {"advanced", "고급", "slider.horizontal.3", "gray"},
    {"about", "앱 정보", "info.circle", "gray"},
}};

const PaneFacts& facts(HostSettingsPane pane) {
    return kPanes[static_cast<std::size_t>(static_cast<HostSettingsPane::Case>(pane))];
}

} // namespace

const std::vector<HostSettingsPane>& HostSettingsPane::allCases() {
    static const std::vector<HostSettingsPane> cases{general, appearance, dashboard, files, usage,
                                                     tools,   connections, labs,    advanced, about};
    return cases;
}

std::optional<HostSettingsPane> HostSettingsPane::fromRawValue(const QString& rawValue) {
    for (HostSettingsPane pane : allCases())
        if (pane.rawValue() == rawValue)
            return pane;
    return std::nullopt;
}

QString HostSettingsPane::rawValue() const { return QString::fromLatin1(facts(*this).raw); }
QString HostSettingsPane::title() const { return localized(QString::fromUtf8(facts(*this).title)); }
QString HostSettingsPane::symbolName() const { return QString::fromLatin1(facts(*this).symbol); }
QString HostSettingsPane::tint() const { return QString::fromLatin1(facts(*this).tint); }

// The signal is emitted even when the pane stays the same.
void HostSettingsSelection::setPane(HostSettingsPane pane) {
    m_pane = pane;
    emit changed();
}

void HostSettingsSelection::setUsageProvider(ShelfUsageProvider provider) {
    m_usageProvider = provider;
    emit changed();
}

void HostSettingsSelection::select(std::optional<HostSettingsPane> pane) {
    if (pane)
        setPane(*pane);
}

} // namespace brevold
