#pragma once

// The packing-list panel: builds the checklist of the tray's files, shows it and copies it as
// Markdown. Embedded in the shelf's tool panel, or stand-alone (396 × 304) for the settings window.

#include "app/files/model/ShelfPackingListModel.h"

#include <QWidget>

#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace brevold {

class ShelfPackingListView : public QWidget {
    Q_OBJECT
public:
    ShelfPackingListView(HostSessionModel& model, Pasteboard& pasteboard, bool embedded, QWidget* parent = nullptr);
    ~ShelfPackingListView() override;

    ShelfPackingListModel& model() { return *m_model; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void render();
    void ensureRows(int count);

    std::unique_ptr<ShelfPackingListModel> m_model;
    bool m_embedded;
    QLabel* m_summary = nullptr;
    QScrollArea* m_scroll = nullptr;
    QVBoxLayout* m_rows = nullptr;
    QLabel* m_stale = nullptr;
    QWidget* m_placeholder = nullptr;
    QLabel* m_placeholderTitle = nullptr;
    QLabel* m_placeholderDetail = nullptr;
    QPushButton* m_generate = nullptr;
    QProgressBar* m_progress = nullptr;
    QPushButton* m_copy = nullptr;
    QLabel* m_status = nullptr;
    int m_shownReport = 0;
    int m_builtRows = 0;
};

} // namespace brevold
