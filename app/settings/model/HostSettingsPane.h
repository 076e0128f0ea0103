#pragma once

#include "app/usage/model/ShelfUsageProvider.h"

#include <QObject>
#include <QString>

#include <optional>
#include <vector>

namespace brevold {

// The settings window's panes, in sidebar order. Raw values are the case names.
class HostSettingsPane {
public:
    enum class Case { general, appearance, dashboard, files, usage, tools, connections, labs, advanced, about };
    using enum Case;
    constexpr HostSettingsPane(Case value) : m_case(value) {}
    constexpr operator Case() const { return m_case; }

    static const std::vector<HostSettingsPane>& allCases();
    static std::optional<HostSettingsPane> fromRawValue(const QString& rawValue);
    QString rawValue() const;
    QString title() const; // looked up
    // The symbol-table name of the sidebar icon.
    QString symbolName() const;
    // One of the named colours "gray", "purple", "cyan", "orange", "teal", "blue", "indigo", "pink".
    QString tint() const;

private:
    Case m_case;
};

// The window's selected pane and usage provider, shared with the app delegate, which writes them
// to open the window on a pane. Not saved: a launch starts at `general` and `all`.
class HostSettingsSelection : public QObject {
    Q_OBJECT
public:
    explicit HostSettingsSelection(QObject* parent = nullptr) : QObject(parent) {}

    HostSettingsPane pane() const { return m_pane; }
    ShelfUsageProvider usageProvider() const { return m_usageProvider; }
    void setPane(HostSettingsPane pane);
    void setUsageProvider(ShelfUsageProvider provider);
    // A list selection: none (a cleared selection) leaves the pane as it is.
    void select(std::optional<HostSettingsPane> pane);

signals:
    // Either property was set.
    void changed();

private:
    HostSettingsPane m_pane = HostSettingsPane::general;
    ShelfUsageProvider m_usageProvider = ShelfUsageProvider::all;
};

} // namespace brevold
