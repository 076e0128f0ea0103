#pragma once

#include "app/weather/model/ShelfMapSearch.h"
#include "app/weather/model/ShelfMapTiles.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QProgressBar;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace brevold {

class Defaults;
class ShelfMapView;
class ShelfSymbolView;

// The map tool: searches places around the part of the map in view, lists them with an address or
// distance line, marks the chosen one and opens it in the desktop's maps app. For a short
// all-Hangul query that finds nothing nearby it searches once more in Latin letters. Nothing is
// kept between openings. Main thread only.
class ShelfMap : public QWidget {
    Q_OBJECT
public:
    struct Services {
        ShelfHttpGet geocoder;
        ShelfHttpGet tiles;
        const Defaults* defaults = nullptr;
        std::function<double()> monotonicNow;
        // Opens a "geo:" URI; runs off the main thread; whether a handler took it.
        std::function<bool(const QString&)> openInMaps;
    };

    static const ShelfMapCoordinate defaultCenter;
    static ShelfMapRegion defaultRegion();
    static constexpr int rowHeight = 36;
    // min(n, 3) × 36.
    static int listHeight(std::size_t results) { return static_cast<int>(std::min<std::size_t>(results, 3)) * rowHeight; }

    explicit ShelfMap(Services services, QWidget* parent = nullptr);
    ~ShelfMap() override;

    void search();
    void cancelSearch();
    void clearQuery();
    void select(const ShelfMapPlace& place);
    void resetMap();
    void openInMaps();

    // State, for the view and tests.
    bool searching() const { return static_cast<bool>(m_activeSearch); }
    const std::vector<ShelfMapPlace>& results() const { return m_results; }
    const std::optional<QString>& message() const { return m_message; }
    const std::optional<ShelfMapPlace>& place() const { return m_place; }
    bool mapUnavailable() const { return m_mapUnavailable; }
    int cameraRevision() const { return m_cameraRevision; }
    ShelfMapRegion visibleRegion() const { return m_visibleRegion; }
    ShelfMapCoordinate searchOrigin() const { return m_searchOrigin; }
    QLineEdit* queryField() const { return m_query; }
    QPushButton* searchButton() const { return m_searchButton; }
    ShelfMapView* mapView() const { return m_map; }
    ShelfMapTiles& tiles() { return *m_tiles; }

protected:
    void showEvent(QShowEvent* event) override;
    void applyFieldColors();
    void hideEvent(QHideEvent* event) override;

private:
    struct ActiveSearch;
    void startRetry(std::shared_ptr<ActiveSearch> first, const QString& latinQuery, std::vector<ShelfMapPlace> items);
    void finishSearch(std::vector<ShelfMapPlace> results);
    void render();
    void renderResults();

    Services m_services;
    std::unique_ptr<ShelfMapTiles> m_tiles;
    std::shared_ptr<ActiveSearch> m_activeSearch;
    std::vector<ShelfMapPlace> m_results;
    std::optional<QString> m_message;
    bool m_mapUnavailable = false;
    std::optional<ShelfMapPlace> m_place;
    ShelfMapRegion m_visibleRegion;
    ShelfMapCoordinate m_searchOrigin;
    int m_cameraRevision = 0;
    // What the result rows show (see renderResults).
    QStringList m_shownResults;

    QLineEdit* m_query;
    QProgressBar* m_busy;
    QToolButton* m_clear;
    QPushButton* m_searchButton;
    QScrollArea* m_resultsArea;
    QWidget* m_resultsList;
    QLabel* m_messageLabel;
    ShelfMapView* m_map;
    QLabel* m_notice;
    ShelfSymbolView* m_placePin;
    QLabel* m_placeLabel;
};

} // namespace brevold
