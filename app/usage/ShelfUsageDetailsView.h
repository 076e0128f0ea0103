#pragma once

#include "app/usage/UsageRows.h"
#include "app/usage/model/UsageDetailsModel.h"

#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QBoxLayout;
class QButtonGroup;
class QComboBox;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class QWindow;

namespace brevold {

class Clock;

// The AI usage details panel: a provider picker, the overview of all providers or one
// provider's section, the background-service rows (settings variant) and a footer with the
// settings opener and a refresh button (shelf variant). Owns no data: it draws what
// UsageDetailsModel decides from the stores and redraws at each of their change notices and
// every 60 s. A redraw keeps the controls it still shows and updates them in place, so the
// keyboard stays where it is; a control made anew takes the keyboard over from the one it
// replaces, and a control that goes hands it to the control now at its place in Tab order.
// Main thread only.
class ShelfUsageDetailsView : public QWidget {
    Q_OBJECT

public:
    struct Options {
        ShelfUsageProvider initialProvider = ShelfUsageProvider::all;
        std::optional<ShelfUsageProviderSet> providerFilter;
        std::function<void(ShelfUsageProvider)> openSettings;  // the shelf variant's settings opener
        std::optional<UsageDetailsVisibility> visibility;      // present: the settings variant
        std::function<ShelfUsageProvider()> selectionGet;      // the host's selection, when it keeps one
        std::function<void(ShelfUsageProvider)> selectionSet;
        std::function<std::function<void()>()> beginSettingsReturn;
        std::function<void()> beginSettingsHandoff;
        BundledUsageService* background = nullptr;  // the shared service when null
        const Clock* wall = nullptr;                // the system's clock when null
        std::function<bool()> hasLegacyHelpers;     // the product's check when empty
    };

    ShelfUsageDetailsView(CodexUsageStore& codex, ClaudeUsageStore& claude, AntigravityUsageStore& antigravity,
                          Options options, QWidget* parent = nullptr);
    ~ShelfUsageDetailsView() override;

    UsageDetailsModel& model() { return *m_model; }
    UsageOverviewPeriod comparisonPeriod() const { return m_period; }
    void setComparisonPeriod(UsageOverviewPeriod period);
    // Writes the selection and gives the picker focus (an overview row's action).
    void selectProvider(ShelfUsageProvider provider);
    // Rebuilds at once (tests; otherwise rebuilds are queued).
    void rebuildNow();
    QSize sizeHint() const override;

    // Told after each redraw that changed what the view shows: "<settings|shelf> <provider>
    // <what the rows say>" (the app's trace installs it).
    static std::function<void(const QString&)>& drawnHook();
    // Tells whether a window is the settings window; the settings window's host installs it.
    static std::function<bool(QWindow*)>& settingsWindowTest();
    // Opens web pages (the Claude link); tests replace it.
    static std::function<void(const QUrl&)>& urlOpener();
    // The Claude account's usage settings page.
    static QUrl claudeUsagePage();

    // For tests: the buttons the panel shows now.
    QPushButton* refreshButton() const { return m_refreshButton; }
    QPushButton* settingsButton() const { return m_settingsButton; }
    QList<QWidget*> pickerSegments() const;
    QWidget* formContent() const { return m_form; }

signals:
    void rebuilt();

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct Slot;

    void scheduleRebuild();
    void applyAppearancePalette();
    void selectionChanged();
    void focusWindowChanged(QWindow* window);
    double now() const;

    void updatePicker();
    void updateForm();
    void updateFooter();
    void place(QWidget* parent, QBoxLayout* layout, const QList<Slot>& parts);
    QList<Slot> itemSlots(const QList<UsageSectionItem>& items);
    Slot sectionSlot(const QString& key, const QList<UsageSectionItem>& items);
    Slot overviewSlot();
    QWidget* makeItem(const UsageSectionItem& item, QWidget* parent);
    bool updateItem(QWidget* widget, const UsageSectionItem& item);
    UsageHelperConnectionRow::Fields helperFields(const UsageSectionItem& item);
    QPushButton* makeDisconnectButton(QWidget* parent);
    QWidget* providerHeader(ShelfUsageProvider provider, QWidget* parent);
    UsageFlagBinding* visibilityBinding(ShelfUsageProvider provider);
    void settleFocus(QWidget* focused, const QList<QPointer<QWidget>>& stopsBefore);
    void orderTabStops();
    QString drawnSummary() const;

    CodexUsageStore& m_codex;
    ClaudeUsageStore& m_claude;
    AntigravityUsageStore& m_antigravity;
    Options m_options;
    std::unique_ptr<UsageDetailsModel> m_model;
    UsageOverviewPeriod m_period = UsageOverviewPeriod::automatic;
    ShelfUsageProvider m_lastSelection = ShelfUsageProvider::all;
    bool m_focusPicker = false;
    // The folder button opened the folder panel: it takes the keyboard back once the panel is gone.
    bool m_focusFolderButton = false;
    bool m_rebuildPending = false;
    bool m_applyingPalette = false;
    // The look or the language changed: the next redraw makes every part anew.
    bool m_remake = true;
    // Of the redraw under way: the parts that go, what replaces each, and the parts made.
    QList<QWidget*> m_gone;
    QList<QPair<QWidget*, QWidget*>> m_replaced;
    QList<QWidget*> m_made;
    QList<ShelfUsageProvider> m_pickerProviders;
    QString m_lastDrawn;

    QVBoxLayout* m_layout = nullptr;
    QWidget* m_picker = nullptr;
    QButtonGroup* m_pickerGroup = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_form = nullptr;
    QWidget* m_footer = nullptr;
    QPushButton* m_refreshButton = nullptr;
    QPushButton* m_settingsButton = nullptr;
    QTimer m_timeline;
};

} // namespace brevold
