#pragma once

#include "app/weather/model/ShelfWeatherLocating.h"

#include <QMetaObject>

#include <functional>
#include <memory>

namespace brevold {

class ConsentStore;
class PositionSource;

// The computer's location for the weather: the user's answer for the "location" consent kind is
// the authorization status (3 after Allow, 2 after a refusal or when the location service refuses
// the app, 1 when no location service exists, 0 before the question), and one fix comes from the
// position source per request. Main thread only.
class ShelfWeatherDeviceLocation final : public ShelfWeatherLocating {
public:
    using Now = std::function<QDateTime()>;
    using SourceFactory = std::function<std::unique_ptr<PositionSource>()>;

    ShelfWeatherDeviceLocation(ConsentStore& consent, SourceFactory makeSource, Now now = &QDateTime::currentDateTimeUtc);
    ~ShelfWeatherDeviceLocation() override;

    int authorizationStatus() override;
    void setAuthorizationChanged(std::function<void()> action) override;
    void requestWhenInUseAuthorization() override;
    void requestLocation(std::function<void(std::optional<ShelfWeatherCoordinates>)> completion) override;
    void cancel() override;

private:
    ConsentStore& m_consent;
    SourceFactory m_makeSource;
    Now m_now;
    std::function<void()> m_authorizationChanged;
    QMetaObject::Connection m_consentConnection;
    std::unique_ptr<PositionSource> m_request; // the pending request's own source
    bool m_checkedAvailability = false;
    // Tells a question's late completion whether this object is still there.
    std::shared_ptr<int> m_lifetime = std::make_shared<int>(0);
};

} // namespace brevold
