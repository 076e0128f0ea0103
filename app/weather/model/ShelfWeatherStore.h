#pragma once

#include "app/core/widgets/NotchShelfWidgetContent.h"
#include "app/weather/model/ShelfWeatherAPI.h"
#include "app/weather/model/ShelfWeatherLocating.h"
#include "app/weather/model/ShelfWeatherRecords.h"

#include <QDateTime>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace brevold {

class Defaults;

// The current weather of one source: a chosen city, or the computer's approximate location. It
// decides when a fetch is due, runs one attempt at a time, keeps the last reading of each source,
// keeps the chosen city and its reading in the defaults, and drives the location permission.
// Main thread only. Every assignment of a published value is followed by one queued `changed()`.
class ShelfWeatherStore : public QObject {
    Q_OBJECT
public:
    enum class LocationState { permissionRequired, requestingPermission, denied, locating, unavailable, available };

    // What the weather views show.
    struct Display {
        enum class Kind { currentLocation, ready, needsLocation, loading, unavailable };
        Kind kind = Kind::loading;
        LocationState state = LocationState::permissionRequired; // currentLocation
        ShelfWeatherReading reading;                            // ready
        bool stale = false;                                     // ready
        bool operator==(const Display&) const = default;
    };

    struct DeviceWeather {
        ShelfWeatherCoordinates coordinates;
        CachedWeather snapshot;
        bool stale = false;
    };

    // Completes once on the main thread with a reading, or none for any failure.
    using Fetch = std::function<ShelfCancel(const ShelfWeatherCoordinates&,
                                            std::function<void(std::optional<ShelfWeatherReading>)>)>;
    using Now = std::function<QDateTime()>;

    static inline const QString locationKey = QStringLiteral("shelfWeatherLocation");
    static inline const QString readingKey = QStringLiteral("shelfWeatherReading");
    static inline const QString usesCurrentLocationKey = QStringLiteral("shelfWeatherUsesCurrentLocation");

    ShelfWeatherStore(Defaults& defaults, std::shared_ptr<ShelfWeatherLocating> locator, Fetch fetch,
                      Now now = &QDateTime::currentDateTimeUtc, QObject* parent = nullptr);
    ~ShelfWeatherStore() override;

    // Run just before the system's location prompt; returns what brings the app's window back.
    std::function<std::function<void()>()> beginPermissionRequest;

    void refresh(bool force, const QDateTime& now);
    void refresh(bool force = false) { refresh(force, m_now()); }
    void select(const std::optional<ShelfWeatherLocation>& location);
    void useCurrentLocation();
    void stopRefresh();

    Display display(const QDateTime& now) const;
    bool hasWeatherSource() const { return m_usesCurrentLocation || m_location.has_value(); }

    const std::optional<ShelfWeatherLocation>& location() const { return m_location; }
    bool usesCurrentLocation() const { return m_usesCurrentLocation; }
    LocationState locationState() const { return m_locationState; }
    bool refreshing() const { return m_refreshing; }
    const std::optional<CachedWeather>& cached() const { return m_cached; }
    const std::optional<DeviceWeather>& deviceCache() const { return m_deviceCache; }
    const std::optional<QDateTime>& lastAttempt() const { return m_lastAttempt; }

    // The weather tile of the Home dashboard.
    NotchShelfWidgetContent widgetContent(const QDateTime& now) const;
    static QString title(LocationState state);

    // Time rules (seconds): usable -900 <= reading age < 21600; stale when the fetch age is < 0 or
    // >= 900, or the reading age >= 1800; the back-off lasts 120 s after an attempt.
    static bool isUsable(const ShelfWeatherReading& reading, const QDateTime& now);
    static bool isStale(const CachedWeather& cache, const QDateTime& now);
    static bool isFresh(const CachedWeather& cache, const QDateTime& now);

signals:
    void changed();

private:
    std::optional<CachedWeather> cityCache() const;
    bool shouldRefresh(const std::optional<CachedWeather>& cache, bool force, const QDateTime& now) const;
    void refreshDeviceLocation(bool force, bool userInitiated, const QDateTime& now);
    void receiveDeviceLocation(const std::optional<ShelfWeatherCoordinates>& coordinates);
    void startRefresh(std::optional<std::int64_t> locationID, const ShelfWeatherCoordinates& coordinates);
    void finishRefresh(std::optional<std::int64_t> locationID, const ShelfWeatherCoordinates& coordinates,
                       const std::optional<ShelfWeatherReading>& reading);
    void setLocationState(LocationState state);
    void locatorAuthorizationChanged();

    void setPublishedLocation(const std::optional<ShelfWeatherLocation>& location);
    void setPublishedUsesCurrentLocation(bool value);
    void setPublishedLocationState(LocationState state);
    void setPublishedCached(const std::optional<CachedWeather>& cached);
    void setPublishedRefreshing(bool value);
    void notify();

    struct Task {
        bool cancelled = false;
        ShelfCancel cancel;
    };

    Defaults& m_defaults;
    std::shared_ptr<ShelfWeatherLocating> m_locator;
    Fetch m_fetch;
    Now m_now;
    std::optional<ShelfWeatherLocation> m_location;
    bool m_usesCurrentLocation = false;
    LocationState m_locationState = LocationState::permissionRequired;
    std::optional<CachedWeather> m_cached;
    std::optional<DeviceWeather> m_deviceCache;
    std::optional<int> m_authorization;
    std::function<void()> m_restoreAfterPermission;
    bool m_refreshing = false;
    std::optional<QDateTime> m_lastAttempt;
    std::shared_ptr<Task> m_refreshTask;
};

} // namespace brevold
