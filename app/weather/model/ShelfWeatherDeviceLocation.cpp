/*
 * Answers the weather store's location questions from a consent setting and a position source.
 * Consent changes are forwarded to one registered action, and a location request gets a source of
 * its own whose reports are reduced to a single rounded fix. The source held in m_request
 * identifies the request that may still complete: cancelling or replacing it empties the member
 * first, so a late answer no longer matches.
 */
#include "app/weather/model/ShelfWeatherDeviceLocation.h"

#include "platform/consent/ConsentStore.h"
#include "platform/location/PositionSource.h"

namespace brevold {

ShelfWeatherDeviceLocation::ShelfWeatherDeviceLocation(ConsentStore& consent, SourceFactory makeSource, Now now)
    : m_consent(consent), m_makeSource(std::move(makeSource)), m_now(std::move(now)) {
    // The connection's context object is the consent store, so it would outlive this object and
    // call into freed memory without the disconnect in the destructor.
    m_consentConnection = QObject::connect(&m_consent, &ConsentStore::changed, &m_consent, [this](ConsentKind kind) {
        if (kind == ConsentKind::location && m_authorizationChanged)
            m_authorizationChanged();
    });
}

ShelfWeatherDeviceLocation::~ShelfWeatherDeviceLocation() {
    QObject::disconnect(m_consentConnection);
    cancel();
}

int ShelfWeatherDeviceLocation::authorizationStatus() {
    // Whether a location service exists is asked once, on first use.
    if (!m_checkedAvailability) {
        // Set before the probe, so a status read nested inside setRestricted does not probe a
        // second time.
        m_checkedAvailability = true;
        const auto probe = m_makeSource();
        m_consent.setRestricted(ConsentKind::location, !probe || !probe->isAvailable());
    }
    return static_cast<int>(m_consent.status(ConsentKind::location));
}

void ShelfWeatherDeviceLocation::setAuthorizationChanged(std::function<void()> action) {
    m_authorizationChanged = std::move(action);
}

void ShelfWeatherDeviceLocation::requestWhenInUseAuthorization() {
    // An answer arrives as a change of the consent store; a question closed without one changes
    // nothing there, and is reported here.
    std::weak_ptr<int> alive = m_lifetime;
    m_consent.requestAccess(ConsentKind::location, [this, alive](bool) {
        // An answered question is left to the consent connection, as reporting it here too would
        // run the action twice. The lifetime test comes first because m_consent is reached through
        // this object.
        if (alive.expired() || m_consent.status(ConsentKind::location) != ConsentStatus::notDetermined)
            return;
        if (m_authorizationChanged)
            m_authorizationChanged();
    });
}

void ShelfWeatherDeviceLocation::requestLocation(std::function<void(std::optional<ShelfWeatherCoordinates>)> completion) {
    cancel();
    m_request = m_makeSource();
    if (!m_request) {
        completion(std::nullopt);
        return;
    }
    PositionSource* source = m_request.get();
    source->request([this, source, completion = std::move(completion)](PositionAnswer answer) {
        if (m_request.get() != source)
            return;
        // Released after this call returns: the source is still on the stack.
        auto finished = std::move(m_request);
        // Recorded before the completion runs, so a completion that reads the authorization status
        // already sees the refusal.
        if (answer.accessDenied)
            m_consent.setStatus(ConsentKind::location, ConsentStatus::denied);
        std::vector<ShelfLocationFix> fixes;
        for (const PositionReport& report : answer.reports)
            fixes.push_back({report.latitude, report.longitude, report.horizontalAccuracy, report.timestamp});
        completion(usableCoordinates(fixes, m_now()));
        (void)finished;
    });
}

void ShelfWeatherDeviceLocation::cancel() {
    if (!m_request)
        return;
    // Emptied before the call, so an answer delivered from inside cancel() fails the pointer
    // comparison in requestLocation.
    auto pending = std::move(m_request);
    pending->cancel();
}

} // namespace brevold
