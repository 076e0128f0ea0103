#pragma once

#include <QIcon>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QHBoxLayout;
class QToolButton;
class QVBoxLayout;

namespace brevold {

// The rows of a pinned list (Home widgets or tools) in a settings pane, made again by `fill`
// whenever the list changes. A button that had keyboard focus keeps it across the rebuild when
// its row is still there (else the row's first enabled button that destroys nothing takes it), so
// moving a row with the keyboard can go on. A row's remove button hands the keyboard to the next
// row (after the last row, to the control after the list) and removes one row per press.
class HostSettingsPinnedRows : public QWidget {
    Q_OBJECT
public:
    explicit HostSettingsPinnedRows(std::function<void(HostSettingsPinnedRows&)> fill, QWidget* parent = nullptr);

    void rebuild();

    // One labelled row: the symbol, the title with an optional caption note under it, an optional
    // secondary text after it, then the returned layout for the row's controls. `rowName` names
    // the row (its controls are named "<rowName>/<role>").
    QHBoxLayout* addRow(const QString& rowName, const QString& symbol, const QString& title,
                        const std::optional<QString>& note, const std::optional<QString>& trailing = std::nullopt);
    // A borderless 24 x 24 symbol button at the end of `row`.
    QToolButton* addButton(QHBoxLayout* row, const QString& role, const QString& symbol, const QString& help,
                           const QString& accessibleName, bool enabled, std::function<void()> action);

    // The help texts and accessibility labels of a row's move and remove buttons.
    struct EditTexts {
        QString earlierHelp, earlierLabel, laterHelp, laterLabel, removeHelp, removeLabel;
    };
    // The move-earlier, move-later and remove buttons at the end of `row` ("moveEarlier",
    // "moveLater", "remove"); `move` gets -1 or +1.
    void addEditButtons(QHBoxLayout* row, const EditTexts& texts, bool canMoveEarlier, bool canMoveLater,
                        std::function<void(int)> move, std::function<void()> remove);

    // A symbol drawn in the palette's text colour.
    static QIcon symbolIcon(const QString& symbol, const QPalette& palette, int side = 16);

private:
    std::function<void(HostSettingsPinnedRows&)> m_fill;
    QWidget* m_body = nullptr;
    QVBoxLayout* m_rows = nullptr;
};

} // namespace brevold
