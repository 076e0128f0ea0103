#pragma once

// The packing list panel's state over the tray model: building the list on a worker, staleness,
// the status text and copying the Markdown.

#include "app/files/model/ShelfPackingList.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace brevold {

class HostSessionModel;
class Pasteboard;

class ShelfPackingListModel : public QObject {
    Q_OBJECT
public:
    using RunInBackground = std::function<void(std::function<void()>)>;

    ShelfPackingListModel(HostSessionModel& model, Pasteboard& pasteboard, RunInBackground runInBackground = {},
                          QObject* parent = nullptr);
    ~ShelfPackingListModel() override;

    HostSessionModel& tray() const { return m_model; }
    const std::optional<ShelfPackingList>& report() const { return m_report; }
    // Rises each time a build sets a new report, so a view knows its rows are old.
    int reportNumber() const { return m_reportNumber; }
    bool generating() const { return m_generation != nullptr; }
    const std::optional<QString>& status() const { return m_status; }
    bool hasFiles() const;

    bool isStale(const ShelfPackingList& report) const;
    bool canGenerate() const;
    bool canCopy() const;
    void generate();
    void copyMarkdown();
    // The panel went away: a running build is dropped.
    void cancel();

signals:
    void changed();

private:
    HostSessionModel& m_model;
    Pasteboard& m_pasteboard;
    RunInBackground m_runInBackground;
    std::optional<ShelfPackingList> m_report;
    int m_reportNumber = 0;
    std::shared_ptr<std::stop_source> m_generation;
    std::optional<QString> m_status;
    std::vector<Uuid> m_fileIDs;
};

} // namespace brevold
