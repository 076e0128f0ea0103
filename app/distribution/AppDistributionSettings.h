#pragma once

// The two settings sections of the release channel, self-contained so that any settings pane can
// place them: software update (automatic checks, check now, the status line) and privacy (the
// statistics switch with its explanation).

#include <QGroupBox>

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QToolButton;
class QWidget;

namespace brevold {

class AppDistribution;
class Defaults;

class AppUpdateSettings : public QGroupBox {
    Q_OBJECT

public:
    // The shared service and the standard defaults.
    explicit AppUpdateSettings(QWidget* parent = nullptr);
    AppUpdateSettings(AppDistribution& service, Defaults& defaults, QWidget* parent = nullptr);

    QCheckBox* automaticSwitch() const { return m_automatic; }
    QPushButton* checkButton() const { return m_check; }
    QProgressBar* progress() const { return m_progress; }
    QLabel* statusLabel() const { return m_status; }
    // Says that this build has no release service (shown only then).
    QLabel* unavailableLabel() const { return m_unavailable; }

private:
    void refresh();

    AppDistribution& m_service;
    Defaults& m_defaults;
    QCheckBox* m_automatic;
    QPushButton* m_check;
    QProgressBar* m_progress;
    QLabel* m_status;
    QLabel* m_unavailable;
};

class AppStatisticsSettings : public QGroupBox {
    Q_OBJECT

public:
    explicit AppStatisticsSettings(QWidget* parent = nullptr);
    AppStatisticsSettings(AppDistribution& service, Defaults& defaults, QWidget* parent = nullptr);

    QCheckBox* shareSwitch() const { return m_share; }
    QToolButton* disclosure() const { return m_disclosure; }
    QWidget* details() const { return m_details; }
    QLabel* footer() const { return m_footer; }
    // Says that this build has no release service (shown only then).
    QLabel* unavailableLabel() const { return m_unavailable; }

private:
    AppDistribution& m_service;
    Defaults& m_defaults;
    QCheckBox* m_share;
    QToolButton* m_disclosure;
    QWidget* m_details;
    QLabel* m_footer;
    QLabel* m_unavailable;
};

} // namespace brevold
