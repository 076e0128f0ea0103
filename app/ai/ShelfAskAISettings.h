#pragma once

// The three settings sections of the language tools, as widgets the settings window hosts: the
// Ask AI switch (labs pane), and the translation languages and the AI connection (connections
// pane). Each keeps its state in the standard preferences and the keychain only, so a change
// shows in an open tool panel at once.

#include <memory>
#include "app/ai/model/ShelfAskAISettingsModels.h"

#include <QGroupBox>
#include <QWidget>

#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace brevold {

class Defaults;
class ShelfAskAIButton;
class ShelfTextEditor;
class ShelfBusySpinner;

class ShelfAskAILabSettings : public QGroupBox {
    Q_OBJECT
public:
    // `openAskAI` opens the Ask AI tool on the shelf; `openConnections` shows the connections pane.
    ShelfAskAILabSettings(Defaults& defaults, std::function<void()> openAskAI, std::function<void()> openConnections,
                          QWidget* parent = nullptr);

private:
    void refresh();
    Defaults& m_defaults;
    QCheckBox* m_enabled;
    QPushButton* m_open;
};

class ShelfTranslationConnectionSettings : public QGroupBox {
    Q_OBJECT
public:
    ShelfTranslationConnectionSettings(Defaults& defaults, std::shared_ptr<TranslationEngine> engine, QWidget* parent = nullptr);
    // The section as the app hosts it: the standard preferences and the system's engine.
    static ShelfTranslationConnectionSettings* makeStandard(QWidget* parent = nullptr);
    // The section's object name, for a hand-over to its first control (the language picker).
    static inline const QString sectionName = QStringLiteral("translationConnection");
    ShelfTranslationConnectionSettingsModel& model() { return *m_model; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refresh();
    ShelfTranslationConnectionSettingsModel* m_model;
    QWidget* m_picker;
    QLabel* m_status;
    QWidget* m_downloadRow;
    ShelfBusySpinner* m_progress;
    QPushButton* m_download;
    QPushButton* m_refreshInRow;
    QPushButton* m_refreshAlone;
    QLabel* m_footer;
};

class ShelfAskAIConnectionSettings : public QWidget {
    Q_OBJECT
public:
    explicit ShelfAskAIConnectionSettings(ShelfAskAIConnectionSettingsModel::Services services, QWidget* parent = nullptr);
    // The section as the app hosts it: the standard preferences, keychain and HTTP client.
    static ShelfAskAIConnectionSettings* makeStandard(QWidget* parent = nullptr);
    ShelfAskAIConnectionSettingsModel& model() { return *m_model; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refresh();
    void showSaveProblems();
    ShelfAskAIConnectionSettingsModel* m_model;
    QComboBox* m_provider;
    QWidget* m_presetRows;
    QLabel* m_presetModel;
    QWidget* m_appleRows;
    QLabel* m_appleStatus;
    QPushButton* m_openSystemSettings;
    QWidget* m_customRows;
    QComboBox* m_format;
    QLineEdit* m_address;
    QLineEdit* m_modelName;
    QLabel* m_connectionProblem;
    QWidget* m_discoveryRow;
    QPushButton* m_loadModels;
    ShelfBusySpinner* m_discovering;
    QPushButton* m_cancelDiscovery;
    QWidget* m_installedRow;
    QComboBox* m_installed;
    QWidget* m_keyRows;
    QLabel* m_keyTitle;
    QLineEdit* m_key;
    QPushButton* m_saveKey;
    QPushButton* m_deleteKey;
    QLabel* m_message;
    QLabel* m_footer;
    ShelfTextEditor* m_context;
    QLabel* m_contextLimit;
    QLabel* m_contextSaveProblem;
    ShelfTextEditor* m_instructions;
    QLabel* m_instructionsLimit;
    QLabel* m_instructionsSaveProblem;
    // Why the text in each editor is not saved; while it is not, the editor keeps what was typed.
    std::optional<QString> m_contextProblem;
    std::optional<QString> m_instructionsProblem;
    bool m_refreshing = false;
};

} // namespace brevold
