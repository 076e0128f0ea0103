#include "platform/location/PositionSource.h"

#include <QGeoPositionInfoSource>
#include <QPointer>
#include <QTimer>

#include <cmath>

namespace brevold {

struct QtPositionSource::Pending {
    std::unique_ptr<QGeoPositionInfoSource> source;
    std::unique_ptr<QTimer> limit;
    std::function<void(PositionAnswer)> done;
    bool active = true; // false once finished or cancelled (also when the owner is gone)
};

QtPositionSource::QtPositionSource(QString plugin, QVariantMap parameters, std::chrono::milliseconds timeLimit)
    : m_plugin(std::move(plugin)), m_parameters(std::move(parameters)), m_timeLimit(timeLimit) {}

QtPositionSource::~QtPositionSource() { cancel(); }

bool QtPositionSource::isAvailable() const {
    return QGeoPositionInfoSource::availableSources().contains(m_plugin);
}

void QtPositionSource::request(std::function<void(PositionAnswer)> done) {
    cancel();
    auto pending = std::make_shared<Pending>();
    pending->done = std::move(done);
    m_pending = pending;
    std::weak_ptr<Pending> weak = pending;
    // Ends the pending request once; later signals of its source find nothing to do.
    auto finish = [this, weak](PositionAnswer answer) {
        const auto current = weak.lock();
        if (!current || !current->active)
            return;
        current->active = false;
        auto done = std::move(current->done);
        m_pending.reset();
        // The source is released from the event loop, never inside its own signal.
        QTimer::singleShot(0, [keep = current] {});
        if (done)
            done(std::move(answer));
    };

    pending->source.reset(QGeoPositionInfoSource::createSource(m_plugin, m_parameters, nullptr));
    if (!pending->source) {
        QTimer::singleShot(0, [finish] { finish({}); });
        return;
    }
    QGeoPositionInfoSource* source = pending->source.get();
    source->setPreferredPositioningMethods(QGeoPositionInfoSource::NonSatellitePositioningMethods);
    QObject::connect(source, &QGeoPositionInfoSource::positionUpdated, source, [finish](const QGeoPositionInfo& info) {
        PositionAnswer answer;
        if (info.isValid()) {
            PositionReport report;
            report.latitude = info.coordinate().latitude();
            report.longitude = info.coordinate().longitude();
            report.horizontalAccuracy = info.hasAttribute(QGeoPositionInfo::HorizontalAccuracy)
                                            ? info.attribute(QGeoPositionInfo::HorizontalAccuracy)
                                            : std::nan("");
            report.timestamp = info.timestamp();
            answer.reports.push_back(report);
        }
        finish(std::move(answer));
    });
    QObject::connect(source, &QGeoPositionInfoSource::errorOccurred, source, [finish](QGeoPositionInfoSource::Error error) {
        PositionAnswer answer;
        answer.accessDenied = error == QGeoPositionInfoSource::AccessError;
        finish(std::move(answer));
    });
    // Our own limit as well: a service that hangs must not leave the request pending forever.
    pending->limit = std::make_unique<QTimer>();
    pending->limit->setSingleShot(true);
    QObject::connect(pending->limit.get(), &QTimer::timeout, [finish] { finish({}); });
    pending->limit->start(m_timeLimit);
    source->requestUpdate(static_cast<int>(m_timeLimit.count()));
}

void QtPositionSource::cancel() {
    if (!m_pending)
        return;
    auto pending = std::move(m_pending);
    m_pending.reset();
    pending->active = false;
    pending->done = nullptr;
    if (pending->limit)
        pending->limit->stop();
    if (pending->source)
        pending->source->disconnect();
    // Deleted from the event loop: cancel may be reached from one of the source's own signals.
    QTimer::singleShot(0, [pending] {});
}

} // namespace brevold
