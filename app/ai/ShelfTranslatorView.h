#pragma once

// The translator tool panel and the language picker it shares with the translation settings.

#include <memory>
#include "app/ai/ShelfLanguageInput.h"
#include "app/ai/model/ShelfTranslatorPanel.h"

#include <QWidget>

#include <functional>

class QComboBox;
class QLabel;

namespace brevold {

class Announcer;
class Defaults;
class Pasteboard;

// Two language pop-ups with a swap button, bound to the stored pair. Loads the supported
// languages once, on a worker.
class ShelfTranslationLanguagePicker : public QWidget {
    Q_OBJECT
public:
    ShelfTranslationLanguagePicker(Defaults& defaults, std::shared_ptr<TranslationEngine> engine, bool stackedLabels,
                                   QWidget* parent = nullptr);
    void refresh();

private:
    Defaults& m_defaults;
    QStringList m_availableIDs;
    QComboBox* m_source;
    QComboBox* m_target;
    bool m_refreshing = false;
};

class ShelfTranslatorView : public QWidget {
    Q_OBJECT
public:
    ShelfTranslatorView(std::function<void()> openConnections, Defaults& defaults, std::shared_ptr<TranslationEngine> engine,
                        Pasteboard& pasteboard, Announcer& announcer, QWidget* parent = nullptr);
    ~ShelfTranslatorView() override;

    ShelfTranslatorPanel& panel() { return *m_panel; }
    ShelfLanguageEditor* editor() const { return m_input->editor(); }
    QWidget* busyIndicator() const { return m_progress; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refresh();
    void pressSubmit();

    std::function<void()> m_openConnections;
    Announcer& m_announcer;
    ShelfTranslatorPanel* m_panel;
    ShelfLanguageInputContext m_context;
    ShelfLanguageInputView* m_input;
    QWidget* m_progress;
    ShelfAskAIButton* m_cancel;
    QLabel* m_status;
    ShelfAskAIButton* m_connections;
    ShelfAskAIButton* m_submit;
    bool m_appeared = false;
};

} // namespace brevold
