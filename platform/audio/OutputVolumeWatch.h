#pragma once

// The app's watch of the output volume and mute state: an OutputVolumeObserver of the default
// sound server. The app takes the observer from the bundle's "audio" plugin, loaded on a worker
// thread, so that launching does not map libpulse and the codec libraries it pulls in; tests link
// it.

#include <QObject>

#include <functional>
#include <memory>

namespace brevold {

// Begins watching; `changed` runs on the calling thread (which has an event loop) at every change.
// The watch ends when the returned object goes. Null when there is no sound support at all.
std::unique_ptr<QObject> startOutputVolumeWatch(std::function<void()> changed);

// The plugin's entry point: a started observer owned by the caller, or null.
inline constexpr const char* kOutputVolumeWatchEntry = "brevold_output_volume_watch_v1";

} // namespace brevold
