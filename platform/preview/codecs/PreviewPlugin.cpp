// The app's "preview" plugin: the linked decoders behind its one entry point.

#include "platform/preview/PreviewCodecs.h"

extern "C" __attribute__((visibility("default"))) const brevold::PreviewCodecs* brevold_preview_codecs_v1() {
    return &brevold::previewCodecs();
}
