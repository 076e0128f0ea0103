/*
 * Watches the default sink through libpulse's threaded main loop and reports a volume or mute
 * change while that sink is a built-in output. Once the context is ready it subscribes to server
 * and sink events and asks for the default sink. Server events look the default sink up again and
 * sink events re-read the watched one, so both paths end in the same reading, which is compared
 * with the last one stored. Callbacks run on the loop's thread with its lock held, so other
 * threads take that lock to read the stored sink. The report itself is queued to the observer's
 * own thread.
 */
#include "platform/audio/OutputVolumeObserver.h"

#include <QMetaObject>

#include <pulse/pulseaudio.h>

namespace brevold {

namespace {

void onContextState(pa_context*, void* userdata) {
    static_cast<OutputVolumeObserver*>(userdata)->contextStateChanged();
}

void onSubscription(pa_context*, pa_subscription_event_type_t type, uint32_t index, void* userdata) {
    auto* self = static_cast<OutputVolumeObserver*>(userdata);
    // The event type packs the facility and the kind of event into one integer, so each is masked
    // out before it is compared. A change of the default sink arrives as a server event, not as a
    // sink event.
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SERVER)
        self->serverChanged();
    else if (facility == PA_SUBSCRIPTION_EVENT_SINK && (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_CHANGE)
        self->sinkChanged(index);
}

struct SinkReading {
    QString name;
    unsigned index;
    unsigned volume;
    bool muted;
    bool builtIn;
};

} // namespace

// Bridges the C callbacks that need the observer's private state.
struct OutputVolumeObserverAccess {
    static void sinkInfo(pa_context*, const pa_sink_info* info, int eol, void* userdata);
    static void serverInfo(pa_context* context, const pa_server_info* info, void* userdata);
};

OutputVolumeObserver::OutputVolumeObserver(std::function<void()> changed, QObject* parent)
    : QObject(parent), m_changed(std::move(changed)) {}

OutputVolumeObserver::~OutputVolumeObserver() {
    // The callbacks hold a plain pointer to this object, so the loop's thread has to end before
    // the members go.
    stop();
}

bool OutputVolumeObserver::isBuiltInOutput(const QString& formFactor, const QString& bus, const QString& sinkName,
                                           const QString& activePort) {
    const auto isDisplayOutput = [](const QString& name) {
        return name.contains(QLatin1String("hdmi"), Qt::CaseInsensitive) ||
               name.contains(QLatin1String("displayport"), Qt::CaseInsensitive);
    };
    // Tested before the bus: an HDMI sink on the bus "pci" would otherwise pass the last test and
    // count as built in.
    if (isDisplayOutput(sinkName) || isDisplayOutput(activePort))
        return false;
    // An internal form factor decides before the bus does, so an internal device attached over USB
    // still counts.
    if (formFactor == QLatin1String("internal"))
        return true;
    // An empty bus, as for a sink that states none, counts as built in.
    return bus != QLatin1String("usb") && bus != QLatin1String("bluetooth");
}

bool OutputVolumeObserver::start(const QString& server) {
    // A second call does not connect again. It returns whether the connection is ready by now,
    // which is false while it is still being made.
    if (m_loop)
        return m_ready.load();
    m_loop = pa_threaded_mainloop_new();
    if (!m_loop)
        return false;
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(m_loop);
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Brevold");
    m_context = pa_context_new_with_proplist(api, "Brevold", props);
    pa_proplist_free(props);
    if (!m_context) {
        stop();
        return false;
    }
    // Both callbacks are set before the loop's thread starts, so no state change is missed and no
    // lock is needed here.
    pa_context_set_state_callback(m_context, onContextState, this);
    pa_context_set_subscribe_callback(m_context, onSubscription, this);
    const QByteArray serverName = server.toUtf8();
    if (pa_context_connect(m_context, server.isEmpty() ? nullptr : serverName.constData(), PA_CONTEXT_NOAUTOSPAWN,
                           nullptr) < 0) {
        stop();
        return false;
    }
    // The connection completes on libpulse's thread; the start never waits for the server.
    if (pa_threaded_mainloop_start(m_loop) < 0) {
        stop();
        return false;
    }
    // True means that the attempt has begun; isConnected() and hasFailed() tell later how it went.
    return true;
}

// Has to be called from a thread other than the loop's, because it waits for that thread to end. A
// further call finds no loop and returns.
void OutputVolumeObserver::stop() {
    if (!m_loop)
        return;
    pa_threaded_mainloop_lock(m_loop);
    if (m_context) {
        // The callbacks are cleared first, since disconnecting changes the context's state and
        // would otherwise mark the observer as failed.
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
        m_context = nullptr;
    }
    // The lock is given back before the loop is stopped: the loop's thread needs it to finish, and
    // stopping waits for that thread.
    pa_threaded_mainloop_unlock(m_loop);
    pa_threaded_mainloop_stop(m_loop);
    pa_threaded_mainloop_free(m_loop);
    m_loop = nullptr;
    // The sink name and last reading stay, so after a new start on the same sink a volume changed
    // in between is reported.
    m_ready = false;
    m_failed = false;
}

QString OutputVolumeObserver::observedSink() const {
    // Without a loop no other thread writes the name, so it is read without a lock.
    if (!m_loop)
        return m_sinkName;
    pa_threaded_mainloop_lock(m_loop);
    QString name = m_sinkName;
    pa_threaded_mainloop_unlock(m_loop);
    return name;
}

void OutputVolumeObserver::contextStateChanged() {
    const pa_context_state_t state = pa_context_get_state(m_context);
    if (state == PA_CONTEXT_READY) {
        m_ready = true;
        pa_operation* op = pa_context_subscribe(
            m_context, static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SERVER),
            nullptr, nullptr);
        // Releasing the reference does not cancel the request, which goes on in the context.
        if (op)
            pa_operation_unref(op);
        // Events tell of later changes alone, so the present default sink is asked for once here.
        serverChanged();
    } else if (!PA_CONTEXT_IS_GOOD(state)) {
        m_ready = false;
        m_failed = true;
    }
}

void OutputVolumeObserver::serverChanged() {
    pa_operation* op = pa_context_get_server_info(m_context, &OutputVolumeObserverAccess::serverInfo, this);
    if (op)
        pa_operation_unref(op);
}

void OutputVolumeObserver::sinkChanged(unsigned index) {
    // With no watched sink the index is the largest unsigned value, which no real sink has, so its
    // events end here.
    if (index != m_sinkIndex)
        return;
    pa_operation* op = pa_context_get_sink_info_by_index(m_context, index, &OutputVolumeObserverAccess::sinkInfo, this);
    if (op)
        pa_operation_unref(op);
}

void OutputVolumeObserverAccess::serverInfo(pa_context* context, const pa_server_info* info, void* userdata) {
    if (!info || !info->default_sink_name)
        return;
    pa_operation* op = pa_context_get_sink_info_by_name(context, info->default_sink_name, &sinkInfo, userdata);
    if (op)
        pa_operation_unref(op);
}

void OutputVolumeObserverAccess::sinkInfo(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
    // A lookup calls back once with the sink and once more with `eol` set to end the list; an
    // error also sets `eol`.
    if (eol || !info)
        return;
    auto* self = static_cast<OutputVolumeObserver*>(userdata);
    const char* formFactor = pa_proplist_gets(info->proplist, PA_PROP_DEVICE_FORM_FACTOR);
    const char* bus = pa_proplist_gets(info->proplist, PA_PROP_DEVICE_BUS);
    const QString name = QString::fromUtf8(info->name ? info->name : "");
    const QString port = info->active_port && info->active_port->name ? QString::fromUtf8(info->active_port->name)
                                                                       : QString();
    const bool builtIn = OutputVolumeObserver::isBuiltInOutput(QString::fromUtf8(formFactor ? formFactor : ""),
                                                              QString::fromUtf8(bus ? bus : ""), name, port);
    // The mean over the channels: 65536 and 32768 give 49152. A balance shift that keeps the mean
    // is no change.
    const unsigned volume = pa_cvolume_avg(&info->volume);
    const bool muted = info->mute != 0;
    if (!builtIn) {
        // Headphones, USB and Bluetooth outputs are not watched.
        self->m_sinkName.clear();
        self->m_sinkIndex = unsigned(-1);
        self->m_haveReading = false;
        return;
    }
    if (name != self->m_sinkName || !self->m_haveReading) {
        // A new default output: start from its current reading.
        self->m_sinkName = name;
        self->m_sinkIndex = info->index;
        self->m_volume = volume;
        self->m_muted = muted;
        self->m_haveReading = true;
        return;
    }
    // Sink events also come for other properties, so a report needs a real difference from the
    // stored reading.
    if (volume != self->m_volume || muted != self->m_muted) {
        self->m_volume = volume;
        self->m_muted = muted;
        self->postChanged();
    }
}

void OutputVolumeObserver::postChanged() {
    // Queued on the observer, so Qt drops the call if the observer is destroyed before it runs.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_changed)
                m_changed();
        },
        Qt::QueuedConnection);
}

} // namespace brevold
