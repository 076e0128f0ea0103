#pragma once

#include "app/core/widgets/ShelfWorldClock.h"
#include "app/core/widgets/ShelfWorldClockCity.h"

#include <QListView>
#include <QSize>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;

namespace brevold {

class ShelfWorldClockCityModel;

// The list of the picker: Return or Enter without modifiers (never a key repeat) confirms.
class ShelfWorldClockTable : public QListView {
    Q_OBJECT
public:
    using QListView::QListView;
    std::function<void()> onConfirm;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// Chooses the zone or city of a world clock: a search field, the matching catalogue entries with
// a check mark on the selected one, a text when nothing matches, and a confirm button. It saves
// nothing: the chosen entry goes to `onChoose`. Main thread only.
class ShelfWorldClockPicker : public QWidget {
    Q_OBJECT
public:
    static constexpr QSize maximumSize{436, 384};
    static constexpr int rowHeight = 42;
    // The preferred height for n matches: min(max(n, 1) × 44 + 80 + 54, 384).
    static int readingHeight(std::size_t matches);

    ShelfWorldClockPicker(const std::optional<ShelfWorldClock>& clock, bool focusesOnMount,
                          std::function<void(const ShelfWorldClockCity&)> onChoose, QWidget* parent = nullptr);
    ~ShelfWorldClockPicker() override;

    QSize readingSize() const { return {maximumSize.width(), readingHeight(m_matches.size())}; }
    std::function<void(const ShelfWorldClockCity&)> onChoose;
    std::function<void(QSize)> onReadingSizeChange;

    void applyFilter();
    void choose();

    const std::vector<ShelfWorldClockCity>& matches() const { return m_matches; }
    std::optional<int> selectedRow() const;
    QLineEdit* searchField() const { return m_search; }
    ShelfWorldClockTable* table() const { return m_table; }
    QPushButton* confirmButton() const { return m_confirm; }
    QLabel* emptyLabel() const { return m_empty; }
    bool composing() const { return m_composing; }

    QSize sizeHint() const override { return readingSize(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void layoutParts();
    void selectionChanged();

    QLineEdit* m_search;
    ShelfWorldClockTable* m_table;
    QLabel* m_empty;
    QPushButton* m_confirm;
    ShelfWorldClockCityModel* m_model;
    std::vector<ShelfWorldClockCity> m_choices;
    std::optional<QString> m_initialIdentifier;
    bool m_focusesOnMount;
    std::vector<ShelfWorldClockCity> m_matches;
    std::optional<QString> m_displayedQuery;
    bool m_composing = false;
};

// The picker as the settings window's dashboard pane shows it: 330 points high, focus in the
// search field. A new `onChoose` replaces the old one; another clock does not rebuild it.
class ShelfSettingsWorldClockPicker : public QWidget {
    Q_OBJECT
public:
    ShelfSettingsWorldClockPicker(const std::optional<ShelfWorldClock>& clock,
                                  std::function<void(const ShelfWorldClockCity&)> onChoose, QWidget* parent = nullptr);
    void setOnChoose(std::function<void(const ShelfWorldClockCity&)> onChoose);
    ShelfWorldClockPicker* picker() const { return m_picker; }

private:
    ShelfWorldClockPicker* m_picker;
};

} // namespace brevold
