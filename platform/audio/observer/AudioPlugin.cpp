// The app's "audio" plugin: libpulse behind its one entry point.

#include "platform/audio/OutputVolumeWatch.h"

extern "C" __attribute__((visibility("default"))) QObject* brevold_output_volume_watch_v1(std::function<void()>* changed) {
    return brevold::startOutputVolumeWatch(std::move(*changed)).release();
}
