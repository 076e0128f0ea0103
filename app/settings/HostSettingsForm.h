#pragma once

#include "app/settings/model/HostSettingsPaneModels.h"

#include <QObject>
#include <QString>

#include <functional>
#include <vector>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QScrollArea;
class QVBoxLayout;
class QWidget;

namespace brevold {

class Defaults;
class HostSettingsChangeRouter;

// Builds the controls of the settings panes and keeps each in step with its key: a control writes
// its key when the user changes it, and shows the key's value again whenever it changes, whoever
// wrote it. Filling a control from code never writes.
class HostSettingsForm : public QObject {
    Q_OBJECT
public:
    HostSettingsForm(Defaults& defaults, HostSettingsChangeRouter& router, QObject* parent = nullptr);

    Defaults& defaults() const { return m_defaults; }

    // A pane: a scroll area around a column of sections; `column` receives the sections.
    static QScrollArea* makePane(QVBoxLayout** column);
    // A grouped section with an optional header; its rows go into the returned box's layout (a
    // QVBoxLayout). A footer is set once the rows are in (setFooter).
    static QGroupBox* makeSection(QVBoxLayout* column, const QString& header = {});
    // A section whose header is a label with a symbol (the symbol table's name) before its text.
    static QGroupBox* makeSection(QVBoxLayout* column, const QString& header, const QString& symbol);
    // Puts a section built elsewhere into the column under such a header (its own title goes).
    static void addSection(QVBoxLayout* column, QGroupBox* section, const QString& header, const QString& symbol);
    // The section's footer label (made on demand), for footers that change.
    static QLabel* footerLabel(QGroupBox* section);
    static void setFooter(QGroupBox* section, const std::optional<QString>& text);

    // A picker row "title  [choices]" bound to `key`.
    QComboBox* addPicker(QGroupBox* section, const QString& title, const QString& key,
                         const std::vector<HostSettingsOption>& options);
    // A switch bound to the Bool of `key`.
    QCheckBox* addToggle(QGroupBox* section, const QString& title, const QString& key);
    // Runs `refresh` after each change of `key` while `context` lives.
    void onChange(const QString& key, QObject* context, std::function<void()> refresh);

private:
    Defaults& m_defaults;
    HostSettingsChangeRouter& m_router;
};

} // namespace brevold
