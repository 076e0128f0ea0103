#pragma once

#include "app/core/ShelfVocabulary.h"

#include <QList>
#include <QString>

#include <optional>

namespace brevold {

class Defaults;

// One pinned tool as the tools pane lists it.
struct HostToolRow {
    NotchShelfTool tool;
    // Why the shelf does not show it now ("실험실에서 꺼짐", "파일 설정에서 꺼짐"); it stays pinned.
    std::optional<QString> note;
    // The copy-last-colour tool while no colour was sampled: "최근 색상 없음" follows its label.
    bool lacksSampledColor = false;
    bool choosesMusicService = false;
    bool canMoveEarlier = false;
    bool canMoveLater = false;
};

// The tools pane's view of the pinned tools. It keeps no list: each action reads the saved list
// (the legacy key while the current one is absent), changes it and writes "shelfControlTools"; it
// never writes the legacy key. Main thread only.
class HostToolsPaneModel {
public:
    explicit HostToolsPaneModel(Defaults& defaults) : m_defaults(defaults) {}

    QList<NotchShelfTool> tools() const;
    // The tools the catalogue may add: every tool except copy-last-colour without a sampled
    // colour and the packing list, map and Ask AI while their feature is off.
    QList<NotchShelfTool> availableTools() const;
    std::optional<QString> availabilityNote(NotchShelfTool tool) const;
    QList<HostToolRow> rows() const;
    // The list differs from the default three (order counts).
    bool showsRestore() const;

    // Appends an available tool; false (nothing written) for one that is not available.
    bool addTool(NotchShelfTool tool);
    void removeTool(NotchShelfTool tool);
    // Swaps the tool with its neighbour (offset -1 or +1); nothing at either end.
    void moveTool(NotchShelfTool tool, int offset);
    void restoreDefaultTools();

private:
    void write(const QList<NotchShelfTool>& tools);
    bool flag(const QString& key) const;

    Defaults& m_defaults;
};

} // namespace brevold
