#pragma once

#include "app/weather/model/ShelfWeatherAPI.h"
#include "app/weather/model/ShelfWeatherStore.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace brevold {

class Defaults;

// The weather source section of the settings window: the computer's location or a city found by
// name. The settings window hosts it as a widget (it sizes itself to its rows) and passes the
// action it runs before sending the user to the desktop's settings. Main thread only.
class ShelfWeatherSettings : public QWidget {
    Q_OBJECT
public:
    enum class SearchState { idle, loading, failed, results };
    // The object name of the city field, where a hand-over to the weather's place lands.
    static inline const QString queryName = QStringLiteral("weatherCityQuery");

    // Finds and opens the desktop's settings app: `locate` runs off the main thread and tells
    // whether there is one; `open` launches it.
    struct SystemSettings {
        std::function<bool()> locate;
        std::function<void()> open;
        static SystemSettings desktop();
    };

    ShelfWeatherSettings(ShelfWeatherStore& weather, std::function<void()> beginSettingsHandoff, ShelfHttpGet get,
                         const Defaults& defaults, SystemSettings systemSettings = SystemSettings::desktop(),
                         QWidget* parent = nullptr);
    ~ShelfWeatherSettings() override;

    // Whether a search may start: none running and the trimmed query is 2 to 100 characters.
    static bool canSearch(SearchState state, const QString& query);

    void search();
    void openSystemSettings();

    SearchState searchState() const { return m_search; }
    const std::vector<ShelfWeatherLocation>& results() const { return m_results; }
    QLineEdit* queryField() const { return m_query; }
    QPushButton* searchButton() const { return m_searchButton; }
    // The texts of the section's buttons and labels in order; for tests.
    QStringList visibleTexts() const;
    // Presses the result row of a city.
    void choose(const ShelfWeatherLocation& city);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void queryChanged();
    void cancelSearch();
    void render();
    void orderTabStops();
    QWidget* cityLabel(const ShelfWeatherLocation& city, QWidget* parent) const;

    QPointer<ShelfWeatherStore> m_weather;
    std::function<void()> m_beginSettingsHandoff;
    ShelfHttpGet m_get;
    const Defaults& m_defaults;
    SystemSettings m_systemSettings;
    SearchState m_search = SearchState::idle;
    std::vector<ShelfWeatherLocation> m_results;
    ShelfCancel m_searchTask;
    std::shared_ptr<int> m_searchGeneration = std::make_shared<int>(0);

    QVBoxLayout* m_rows;
    QWidget* m_dynamic = nullptr;
    QLineEdit* m_query;
    QPushButton* m_searchButton;
    QWidget* m_resultArea;
};

} // namespace brevold
