#pragma once

// The checklist panel: the entry field with its plus button, and the rows (check box, title,
// delete) with struck-through removed rows that can be undone while the panel is open.

#include "app/tools/ShelfToolParts.h"
#include "app/tools/model/ShelfChecklistModel.h"

#include <QAbstractButton>
#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace brevold {

class ShelfAskAIButton;

// Room round a check box's box for its focus ring (two points) and a gap inside it.
inline constexpr double kShelfCheckBoxRingRoom = 4;

// A check box drawn in the shelf's colours.
class ShelfCheckBox : public QAbstractButton {
public:
    explicit ShelfCheckBox(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {16 + 2 * int(kShelfCheckBoxRingRoom), 16 + 2 * int(kShelfCheckBoxRingRoom)}; }
    // The focus ring's colour.
    QColor ringColor() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

class ShelfChecklist : public ShelfToolPanel {
    Q_OBJECT
public:
    // `resize` is told the content height whenever the number of rows changes.
    ShelfChecklist(Defaults& defaults, std::function<void(double)> resize, QWidget* parent = nullptr);

    ShelfChecklistModel& model() { return m_model; }
    QLineEdit* field() const { return m_field; }
    ShelfAskAIButton* addButton() const { return m_add; }
    QScrollArea* list() const { return m_scroll; }
    QLabel* emptyLabel() const { return m_empty; }
    // The row widget of an item (none when it is not shown).
    QWidget* row(const QString& title) const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    // Up and Down on a row's check box go to the check box of the row above or below, as in any
    // list (the row's delete button is reached by Tab).
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    void rebuildRows();
    QWidget* makeRow(const ShelfChecklistModel::Item& item, bool removed);
    // The control of a rebuilt row that takes the keyboard back from `part` of the old row.
    static QWidget* focusTarget(QWidget* row, const QString& part);

    ShelfChecklistModel m_model;
    std::function<void(double)> m_resize;
    QLineEdit* m_field;
    ShelfAskAIButton* m_add;
    QLabel* m_empty;
    QScrollArea* m_scroll;
    QWidget* m_rows;
    QVBoxLayout* m_rowLayout;
    int m_reportedCount = -1;
};

} // namespace brevold
