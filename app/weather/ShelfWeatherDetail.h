#pragma once

#include "app/weather/model/ShelfWeatherStore.h"

#include <QDateTime>
#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class QVBoxLayout;
class QToolButton;

namespace brevold {

class ShelfSymbolView;

// The weather tool's page: the place, the current conditions (asked again once a minute from
// the opening on), a link to the data's terms, the way to the weather settings and a refresh
// button. Main thread only.
class ShelfWeatherDetail : public QWidget {
    Q_OBJECT
public:
    ShelfWeatherDetail(ShelfWeatherStore& weather, std::function<void()> chooseSource,
                       ShelfWeatherStore::Now now = &QDateTime::currentDateTimeUtc, QWidget* parent = nullptr);

    QDateTime openedAt() const { return m_openedAt; }
    // Whether the refresh button may be pressed in the store's state.
    static bool canRefresh(const ShelfWeatherStore& weather);

    // One tick of the minute schedule: a non-forced refresh at the current time.
    void tick();
    // The refresh button.
    void refreshNow();

    // For tests: what the status block shows.
    QString statusText() const;
    QPushButton* settingsButton() const { return m_settings; }
    QToolButton* refreshButton() const { return m_refresh; }
    QLabel* attributionLabel() const { return m_attribution; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void render();
    void setAttributionText();
    void scheduleTick();

    QPointer<ShelfWeatherStore> m_weather;
    std::function<void()> m_chooseSource;
    ShelfWeatherStore::Now m_now;
    QDateTime m_openedAt;
    int m_ticks = 0;
    QTimer* m_timer;

    QLabel* m_title;
    QLabel* m_region;
    ShelfSymbolView* m_headerSymbol;
    QWidget* m_header;
    QWidget* m_ready;
    ShelfSymbolView* m_conditionSymbol;
    QLabel* m_temperature;
    QLabel* m_condition;
    QWidget* m_message;
    QProgressBar* m_busy;
    ShelfSymbolView* m_messageSymbol;
    QLabel* m_messageText;
    QPushButton* m_settings;
    QLabel* m_attribution = nullptr;
    QToolButton* m_refresh;
};

} // namespace brevold
