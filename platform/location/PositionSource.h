#pragma once

#include <QDateTime>
#include <QString>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace brevold {

// One position report of the system's location service.
struct PositionReport {
    double latitude = 0;
    double longitude = 0;
    double horizontalAccuracy = -1; // metres; negative or NaN when unknown
    QDateTime timestamp;
};

// How a one-shot position request ended.
struct PositionAnswer {
    std::vector<PositionReport> reports; // oldest first; empty when no position came
    bool accessDenied = false;           // the location service refused this app
};

// The system's location service, one request at a time. Main thread only.
class PositionSource {
public:
    virtual ~PositionSource() = default;
    // Whether a location service exists on this system at all.
    virtual bool isAvailable() const = 0;
    // Asks for one position. `done` runs once, later, on the main thread, unless the request is
    // replaced by a newer one or cancelled. A service that never answers ends with no report
    // after the time limit.
    virtual void request(std::function<void(PositionAnswer)> done) = 0;
    virtual void cancel() = 0;
};

// The system's location service (QtPositionSource over GeoClue2). The app takes it from the
// bundle's "location" plugin, loaded on first use, so that launching does not map Qt Positioning;
// tests link it. Without the plugin the source is unavailable and answers every request with
// nothing.
std::unique_ptr<PositionSource> makeSystemPositionSource();

// The plugin's entry point: a new QtPositionSource for GeoClue2, owned by the caller.
inline constexpr const char* kPositionSourceEntry = "brevold_position_source_v1";

// Positions from Qt Positioning: the "geoclue2" plugin (GeoClue 2 on the system bus) unless a
// plugin is named, e.g. "nmea" with {"nmea.source": "file:///path/log.nmea"} for a recorded log.
class QtPositionSource final : public PositionSource {
public:
    explicit QtPositionSource(QString plugin = QStringLiteral("geoclue2"), QVariantMap parameters = QVariantMap(),
                              std::chrono::milliseconds timeLimit = std::chrono::seconds(60));
    ~QtPositionSource() override;

    bool isAvailable() const override;
    void request(std::function<void(PositionAnswer)> done) override;
    void cancel() override;

private:
    struct Pending;
    QString m_plugin;
    QVariantMap m_parameters;
    std::chrono::milliseconds m_timeLimit;
    std::shared_ptr<Pending> m_pending;
};

// A source whose answers the test gives.
class FakePositionSource final : public PositionSource {
public:
    bool isAvailable() const override { return available; }
    void request(std::function<void(PositionAnswer)> done) override {
        ++requests;
        m_done = std::move(done);
    }
    void cancel() override {
        ++cancels;
        m_done = nullptr;
    }
    bool pending() const { return static_cast<bool>(m_done); }
    // Answers the pending request; false when none is pending.
    bool answer(PositionAnswer answer) {
        if (!m_done)
            return false;
        auto done = std::move(m_done);
        m_done = nullptr;
        done(std::move(answer));
        return true;
    }

    bool available = true;
    int requests = 0;
    int cancels = 0;

private:
    std::function<void(PositionAnswer)> m_done;
};

} // namespace brevold
