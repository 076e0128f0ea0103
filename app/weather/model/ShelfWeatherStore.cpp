/*
 * Keeps the current weather for a chosen city or for the computer's own location and decides what
 * to show and when to fetch. A city refresh goes straight to the fetch; an own-location refresh
 * first passes through authorization and a position lookup, then joins the same path and ends in
 * finishRefresh. The city, its last reading and the mode are saved in the defaults, while the
 * own-location reading lives in memory. m_refreshing admits one refresh at a time, so it has to be
 * cleared on each way out. Setters change a field first and announce it later through the event
 * loop.
 */
#include "app/weather/model/ShelfWeatherStore.h"

#include "core/text/Localization.h"
#include "platform/defaults/Defaults.h"

#include <QPointer>

namespace brevold {

namespace {

// Negative when `earlier` is in fact the later one, as after the clock was set back; the age
// checks below rely on that sign.
double secondsBetween(const QDateTime& earlier, const QDateTime& later) {
    return static_cast<double>(later.toMSecsSinceEpoch() - earlier.toMSecsSinceEpoch()) / 1000.0;
}

} // namespace

ShelfWeatherStore::ShelfWeatherStore(Defaults& defaults, std::shared_ptr<ShelfWeatherLocating> locator, Fetch fetch,
                                     Now now, QObject* parent)
    : QObject(parent), m_defaults(defaults), m_locator(std::move(locator)), m_fetch(std::move(fetch)), m_now(std::move(now)) {
    // Saved data that no longer decodes leaves the member empty, just as if nothing had been
    // saved.
    if (const auto data = m_defaults.dataValue(locationKey))
        m_location = decodeLocation(*data);
    if (const auto data = m_defaults.dataValue(readingKey))
        m_cached = decodeCachedWeather(*data);
    m_usesCurrentLocation = m_defaults.boolValue(usesCurrentLocationKey).value_or(false);
    // The locator is shared and may outlive this store, so the action holds a guarded pointer.
    QPointer<ShelfWeatherStore> weak(this);
    m_locator->setAuthorizationChanged([weak] {
        if (weak)
            weak->locatorAuthorizationChanged();
    });
}

ShelfWeatherStore::~ShelfWeatherStore() {
    if (m_refreshTask) {
        // The flag is set before the cancel call, so a completion running during it is ignored.
        m_refreshTask->cancelled = true;
        if (m_refreshTask->cancel)
            m_refreshTask->cancel();
    }
    m_locator->setAuthorizationChanged({});
    m_locator->cancel();
}

// Accepts an observation up to 15 minutes ahead of the local clock, for clocks that disagree, and
// less than 6 hours old.
bool ShelfWeatherStore::isUsable(const ShelfWeatherReading& reading, const QDateTime& now) {
    const double age = secondsBetween(reading.time, now);
    return age >= -900 && age < 21600;
}

// Governs the display mark alone. A reading fetched 10 minutes ago but observed 35 minutes ago is
// stale here and still fresh for isFresh.
bool ShelfWeatherStore::isStale(const CachedWeather& cache, const QDateTime& now) {
    const double fetchAge = secondsBetween(cache.fetchedAt, now);
    return fetchAge < 0 || fetchAge >= 900 || secondsBetween(cache.reading.time, now) >= 1800;
}

// Leaves out the observation time on purpose of refetching: if the service keeps returning a
// 35-minute-old observation, asking again at once would bring nothing new.
bool ShelfWeatherStore::isFresh(const CachedWeather& cache, const QDateTime& now) {
    const double fetchAge = secondsBetween(cache.fetchedAt, now);
    return fetchAge >= 0 && fetchAge < 900;
}

// The saved city and reading are separate entries, so the IDs are compared before a reading is
// shown under a city's name. A reading without an ID never matches.
std::optional<CachedWeather> ShelfWeatherStore::cityCache() const {
    if (m_location && m_cached && m_cached->locationID && *m_cached->locationID == m_location->id)
        return m_cached;
    return std::nullopt;
}

ShelfWeatherStore::Display ShelfWeatherStore::display(const QDateTime& now) const {
    Display result;
    if (!hasWeatherSource()) {
        result.kind = Display::Kind::needsLocation;
        return result;
    }
    std::optional<CachedWeather> candidate;
    if (m_usesCurrentLocation) {
        if (m_deviceCache)
            candidate = m_deviceCache->snapshot;
    } else {
        candidate = cityCache();
    }
    // A usable reading wins over any location problem, so old weather stays visible while a new
    // position is sought or after a lookup failed.
    if (candidate && isUsable(candidate->reading, now)) {
        result.kind = Display::Kind::ready;
        result.reading = candidate->reading;
        // m_deviceCache is set here, because in this mode the candidate can come from nowhere
        // else.
        if (m_usesCurrentLocation)
            result.stale = m_locationState == LocationState::locating || m_deviceCache->stale || isStale(*candidate, now);
        else
            result.stale = isStale(*candidate, now);
        return result;
    }
    if (m_usesCurrentLocation && m_locationState != LocationState::available) {
        result.kind = Display::Kind::currentLocation;
        result.state = m_locationState;
        return result;
    }
    // Before the first attempt there is no failure to report, so the state counts as loading.
    result.kind = (m_refreshing || !m_lastAttempt) ? Display::Kind::loading : Display::Kind::unavailable;
    return result;
}

// `force` overrides the cache and the retry pause, but not a refresh that is already running.
bool ShelfWeatherStore::shouldRefresh(const std::optional<CachedWeather>& cache, bool force, const QDateTime& now) const {
    if (m_refreshing)
        return false;
    if (force)
        return true;
    if (m_lastAttempt) {
        const double attemptAge = secondsBetween(*m_lastAttempt, now);
        // Attempts are spaced at least 120 s apart, failed ones included. A negative age, after
        // the clock was set back, does not block.
        if (attemptAge >= 0 && attemptAge < 120)
            return false;
    }
    if (!cache)
        return true;
    if (!isFresh(*cache, now))
        return true;
    // Catches a recent fetch whose observation has since expired: observed 5 h 55 min before it
    // arrived, a reading is fresh for 15 minutes but usable for just 5.
    return display(now).kind != Display::Kind::ready;
}

void ShelfWeatherStore::refresh(bool force, const QDateTime& now) {
    if (m_usesCurrentLocation) {
        refreshDeviceLocation(force, false, now);
        return;
    }
    if (!m_location)
        return;
    if (!shouldRefresh(cityCache(), force, now))
        return;
    m_lastAttempt = now;
    // Must precede startRefresh. A fetch that completes inside the call clears the flag, and
    // setting it afterwards would leave it on and block later refreshes.
    setPublishedRefreshing(true);
    startRefresh(m_location->id, {m_location->latitude, m_location->longitude});
}

void ShelfWeatherStore::refreshDeviceLocation(bool force, bool userInitiated, const QDateTime& now) {
    const int status = m_locator->authorizationStatus();
    // Remembered so that receiveDeviceLocation and locatorAuthorizationChanged can tell whether
    // the status has moved since this pass.
    m_authorization = status;
    if (status == static_cast<int>(ShelfLocationAuthorization::notDetermined)) {
        if (userInitiated) {
            // The optional hook returns an action to be run once the question is over; an empty
            // one is skipped.
            m_restoreAfterPermission = beginPermissionRequest ? beginPermissionRequest() : std::function<void()>();
            // Set before asking, so an answer arriving inside the call finds the matching state.
            setLocationState(LocationState::requestingPermission);
            // Reached for a user's own request alone. An automatic refresh shows that permission
            // is needed, and leaves a question already open as it is.
            m_locator->requestWhenInUseAuthorization();
        } else if (m_locationState != LocationState::requestingPermission) {
            setLocationState(LocationState::permissionRequired);
        }
        return;
    }
    if (m_restoreAfterPermission) {
        // Moved out and cleared before it runs, so a refresh triggered from inside it cannot run
        // it again.
        const auto restore = std::move(m_restoreAfterPermission);
        m_restoreAfterPermission = nullptr;
        restore();
    }
    switch (status) {
    case static_cast<int>(ShelfLocationAuthorization::restricted):
    case static_cast<int>(ShelfLocationAuthorization::denied):
        setLocationState(LocationState::denied);
        return;
    case static_cast<int>(ShelfLocationAuthorization::authorizedAlways): {
        std::optional<CachedWeather> cache;
        // A reading marked stale is passed as no cache, so it is refetched once the retry pause is
        // over, even if it arrived minutes ago.
        if (m_deviceCache && !m_deviceCache->stale)
            cache = m_deviceCache->snapshot;
        if (!shouldRefresh(cache, force, now))
            return;
        m_lastAttempt = now;
        setPublishedRefreshing(true);
        // setLocationState would not do here: it stops the refresh just begun and drops the
        // reading still on display. The state must also be set before the request, because
        // receiveDeviceLocation ignores a position in any other state and the locator may answer
        // inside the call.
        setPublishedLocationState(LocationState::locating);
        QPointer<ShelfWeatherStore> weak(this);
        m_locator->requestLocation([weak](std::optional<ShelfWeatherCoordinates> coordinates) {
            if (weak)
                weak->receiveDeviceLocation(coordinates);
        });
        return;
    }
    default:
        setLocationState(LocationState::unavailable);
        return;
    }
}

void ShelfWeatherStore::receiveDeviceLocation(const std::optional<ShelfWeatherCoordinates>& coordinates) {
    // Drops a position that arrives after a city was chosen or the location state moved on.
    if (!m_usesCurrentLocation || m_locationState != LocationState::locating)
        return;
    if (!m_authorization || *m_authorization != m_locator->authorizationStatus()) {
        // Cleared first, since shouldRefresh turns down even a forced refresh while the flag is
        // on. The new pass then acts on the changed status.
        setPublishedRefreshing(false);
        refresh(true, m_now());
        return;
    }
    if (!coordinates) {
        // The last reading is kept and shown as old data for as long as isUsable accepts it.
        if (m_deviceCache)
            m_deviceCache->stale = true;
        setPublishedLocationState(LocationState::unavailable);
        setPublishedRefreshing(false);
        return;
    }
    // Exact comparison works because the locator delivers coordinates rounded to two decimals. A
    // move from 37.57 to 37.58 drops the reading of the former place, while smaller movements
    // usually keep it.
    if (m_deviceCache && !(m_deviceCache->coordinates == *coordinates))
        m_deviceCache.reset();
    setPublishedLocationState(LocationState::available);
    // No ID marks the result as the computer's own location. The refreshing flag is still on from
    // refreshDeviceLocation.
    startRefresh(std::nullopt, *coordinates);
}

// The store owns the task and the completion holds it weakly. A completion is therefore ignored
// once its task was released or cancelled, even when a newer fetch is running.
void ShelfWeatherStore::startRefresh(std::optional<std::int64_t> locationID, const ShelfWeatherCoordinates& coordinates) {
    auto task = std::make_shared<Task>();
    m_refreshTask = task;
    QPointer<ShelfWeatherStore> weak(this);
    std::weak_ptr<Task> weakTask = task;
    ShelfCancel cancel = m_fetch(coordinates, [weak, weakTask, locationID, coordinates](std::optional<ShelfWeatherReading> reading) {
        const auto task = weakTask.lock();
        if (!weak || !task || task->cancelled)
            return;
        weak->finishRefresh(locationID, coordinates, reading);
    });
    // A fetch that completed inside the call has already cleared the task.
    if (m_refreshTask == task)
        task->cancel = std::move(cancel);
}

void ShelfWeatherStore::finishRefresh(std::optional<std::int64_t> locationID, const ShelfWeatherCoordinates& coordinates,
                                      const std::optional<ShelfWeatherReading>& reading) {
    const QDateTime now = m_now();
    // A reading outside the usable age range is treated like a failed fetch and never replaces the
    // cached one.
    if (reading && isUsable(*reading, now)) {
        CachedWeather record{locationID, *reading, now};
        if (!locationID) {
            m_deviceCache = DeviceWeather{coordinates, record, false};
        } else {
            setPublishedCached(record);
            m_defaults.setValue(readingKey, encodeCachedWeather(record));
        }
    } else if (!locationID && m_deviceCache) {
        // After a failed city fetch nothing is marked; the age of the cached reading alone decides
        // how it is shown.
        m_deviceCache->stale = true;
    }
    setPublishedRefreshing(false);
    // Tells startRefresh that the fetch has already ended, so it does not store a cancel action
    // for it.
    m_refreshTask.reset();
}

void ShelfWeatherStore::select(const std::optional<ShelfWeatherLocation>& location) {
    if (!m_usesCurrentLocation && location == m_location)
        return;
    // Must run while m_usesCurrentLocation still has its old value, because that decides whether
    // the locator is cancelled. It also clears the last attempt, so the refresh at the end is not
    // held back by the 120 s pause.
    stopRefresh();
    if (m_usesCurrentLocation) {
        setPublishedUsesCurrentLocation(false);
        m_defaults.remove(usesCurrentLocationKey);
        setPublishedLocationState(LocationState::permissionRequired);
        m_authorization.reset();
        m_restoreAfterPermission = nullptr;
        m_deviceCache.reset();
    }
    const std::optional<std::int64_t> oldID = m_location ? std::optional(m_location->id) : std::nullopt;
    const std::optional<std::int64_t> newID = location ? std::optional(location->id) : std::nullopt;
    // The reading belongs to the ID, so it survives a changed name or a return from own-location
    // mode to the same city.
    if (oldID != newID) {
        setPublishedCached(std::nullopt);
        m_defaults.remove(readingKey);
    }
    setPublishedLocation(location);
    if (location)
        m_defaults.setValue(locationKey, encodeLocation(*location));
    else
        m_defaults.remove(locationKey);
    refresh(false, m_now());
}

void ShelfWeatherStore::useCurrentLocation() {
    if (!m_usesCurrentLocation) {
        stopRefresh();
        setPublishedUsesCurrentLocation(true);
        m_defaults.setValue(usesCurrentLocationKey, true);
    }
    // Passing userInitiated is what allows the permission question to open; refresh() never does
    // so.
    refreshDeviceLocation(true, true, m_now());
}

void ShelfWeatherStore::stopRefresh() {
    if (m_refreshTask) {
        // Taken out of the member and flagged before the cancel action runs, so neither a late
        // completion nor a nested call finds an active task.
        const auto task = std::move(m_refreshTask);
        m_refreshTask.reset();
        task->cancelled = true;
        if (task->cancel)
            task->cancel();
    }
    if (m_usesCurrentLocation)
        m_locator->cancel();
    setPublishedRefreshing(false);
    // Lets the next refresh start at once instead of waiting out the pause of an abandoned
    // attempt.
    m_lastAttempt.reset();
}

// For changes that end the current lookup: work is cancelled and the own-location reading dropped.
// Setting the same state again returns early and disturbs nothing.
void ShelfWeatherStore::setLocationState(LocationState state) {
    if (m_locationState == state)
        return;
    stopRefresh();
    m_deviceCache.reset();
    setPublishedLocationState(state);
}

void ShelfWeatherStore::locatorAuthorizationChanged() {
    if (!m_usesCurrentLocation)
        return;
    const int status = m_locator->authorizationStatus();
    // A status that differs from the remembered one, such as 0 turning into 3 after Allow, starts
    // a forced pass. An unchanged status falls through to the unanswered question below.
    if (!m_authorization || *m_authorization != status) {
        refresh(true, m_now());
        return;
    }
    // The question was closed without an answer: nothing is being asked any more, and the user
    // may ask again.
    if (m_locationState == LocationState::requestingPermission &&
        status == static_cast<int>(ShelfLocationAuthorization::notDetermined)) {
        if (m_restoreAfterPermission) {
            const auto restore = std::move(m_restoreAfterPermission);
            m_restoreAfterPermission = nullptr;
            restore();
        }
        setLocationState(LocationState::permissionRequired);
    }
}

QString ShelfWeatherStore::title(LocationState state) {
    switch (state) {
    case LocationState::permissionRequired: return localized(QStringLiteral("위치 권한 필요"));
    case LocationState::requestingPermission: return localized(QStringLiteral("위치 권한 확인 중…"));
    case LocationState::denied: return localized(QStringLiteral("위치 접근이 꺼져 있음"));
    case LocationState::locating: return localized(QStringLiteral("내 위치 확인 중…"));
    case LocationState::unavailable: return localized(QStringLiteral("내 위치를 확인할 수 없음"));
    case LocationState::available: return localized(QStringLiteral("내 위치"));
    }
    return QString();
}

// Built from the state and the given time without starting a fetch, so a caller sees a reading age
// by passing a later time.
NotchShelfWidgetContent ShelfWeatherStore::widgetContent(const QDateTime& now) const {
    std::optional<QString> source;
    if (m_usesCurrentLocation)
        source = localized(QStringLiteral("내 위치"));
    else if (m_location)
        source = m_location->name;
    NotchShelfWidgetContent content;
    const Display shown = display(now);
    switch (shown.kind) {
    case Display::Kind::ready: {
        const ShelfWeatherCondition condition = shown.reading.condition();
        content.title = shown.reading.temperatureText();
        // A stale clear sky reads "맑음 · 지난 데이터" in the source language.
        content.subtitle = shown.stale ? localizedFormat(QStringLiteral("%@ · 지난 데이터"), {condition.title}) : condition.title;
        content.caption = source;
        content.symbol = condition.symbol;
        break;
    }
    case Display::Kind::currentLocation:
        content.title = title(shown.state);
        content.caption = source;
        break;
    case Display::Kind::needsLocation:
        content.title = localized(QStringLiteral("날씨 위치 선택"));
        break;
    case Display::Kind::loading:
        content.title = localized(QStringLiteral("날씨 확인 중…"));
        content.caption = source;
        break;
    case Display::Kind::unavailable:
        content.title = localized(QStringLiteral("날씨를 불러올 수 없음"));
        content.caption = source;
        break;
    }
    return content;
}

// Queued, so listeners run after the current method has finished and see its final state instead
// of a half-made change. Several setters in one method send several signals.
void ShelfWeatherStore::notify() { QMetaObject::invokeMethod(this, &ShelfWeatherStore::changed, Qt::QueuedConnection); }

void ShelfWeatherStore::setPublishedLocation(const std::optional<ShelfWeatherLocation>& location) {
    m_location = location;
    notify();
}
void ShelfWeatherStore::setPublishedUsesCurrentLocation(bool value) {
    m_usesCurrentLocation = value;
    notify();
}
void ShelfWeatherStore::setPublishedLocationState(LocationState state) {
    m_locationState = state;
    notify();
}
void ShelfWeatherStore::setPublishedCached(const std::optional<CachedWeather>& cached) {
    m_cached = cached;
    notify();
}
void ShelfWeatherStore::setPublishedRefreshing(bool value) {
    m_refreshing = value;
    notify();
}

} // namespace brevold
