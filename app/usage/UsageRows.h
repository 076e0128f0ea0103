#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QCheckBox;
class QLabel;
class QPushButton;

namespace brevold {

// One usage window: what remains as a large percentage with a bar and the reset line.
class UsageQuotaMeter : public QWidget {
    Q_OBJECT

public:
    // `title` is a Korean source text (looked up here); `remaining` 0 to 1; dates in seconds since 2001.
    UsageQuotaMeter(const QString& title, double remaining, std::optional<double> reset,
                    std::optional<QString> resetDescription = std::nullopt, QWidget* parent = nullptr);

    QString titleText() const;
    QString percentText() const;
    QWidget* remainingLabel() const { return m_value; }
    // The reset line, empty when there is none.
    QString resetText() const;

private:
    QLabel* m_title = nullptr;
    QWidget* m_value = nullptr;
    QLabel* m_percent = nullptr;
    QLabel* m_reset = nullptr;
};

// When the shown reading was taken, and whether it is an earlier one.
class UsageObservationRow : public QWidget {
    Q_OBJECT

public:
    UsageObservationRow(double observedAt, bool previous, QWidget* parent = nullptr);
    QString labelText() const;
    QString valueText() const;

private:
    QLabel* m_label = nullptr;
    QLabel* m_value = nullptr;
};

// A provider's command-line usage switch and its refresh button.
class UsageHelperConnectionRow : public QWidget {
    Q_OBJECT

public:
    struct Fields {
        QString name;
        bool enabled = false;
        bool hasHelper = false;
        bool changing = false;
        bool refreshing = false;
        std::function<void(bool)> setEnabled;
        std::function<void()> refresh;
    };
    explicit UsageHelperConnectionRow(Fields fields, QWidget* parent = nullptr);

    // Shows new values on the same controls: the switch stays, the refresh button and the note
    // come and go. A refresh button that goes while it holds the keyboard hands it to the switch.
    void setFields(Fields fields);

    QCheckBox* toggle() const { return m_toggle; }
    QPushButton* refreshButton() const { return m_refresh; }  // null when not shown
    QLabel* note() const { return m_note; }                   // null when not shown

private:
    void applyFields();

    Fields m_fields;
    QCheckBox* m_toggle = nullptr;
    QPushButton* m_refresh = nullptr;
    QLabel* m_note = nullptr;
};

} // namespace brevold
