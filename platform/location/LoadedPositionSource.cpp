// The system's location service in the app: from the bundle's "location" plugin, loaded on first
// use.

#include "platform/location/PositionSource.h"
#include "platform/plugins/PluginLibrary.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace brevold {

namespace {

// Without the plugin there is no location service: requests end with no report.
class MissingPositionSource final : public PositionSource {
public:
    bool isAvailable() const override { return false; }
    void request(std::function<void(PositionAnswer)> done) override {
        m_current = std::make_shared<bool>(true);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [live = std::weak_ptr<bool>(m_current), done = std::move(done)] {
                if (live.lock())
                    done(PositionAnswer());
            },
            Qt::QueuedConnection);
    }
    void cancel() override { m_current.reset(); }

private:
    std::shared_ptr<bool> m_current; // the pending request; replaced or dropped to cancel it
};

} // namespace

std::unique_ptr<PositionSource> makeSystemPositionSource() {
    using Entry = PositionSource* (*)();
    static const auto entry = reinterpret_cast<Entry>(PluginLibrary::symbol("location", kPositionSourceEntry));
    if (entry)
        if (PositionSource* source = entry())
            return std::unique_ptr<PositionSource>(source);
    return std::make_unique<MissingPositionSource>();
}

} // namespace brevold
