#pragma once

// GStreamer's plugins the mirror's capture uses, loaded by their files from GStreamer's installed
// folder. The app lets GStreamer keep no registry and scan no folder (app/main/ToolkitPlugins.h):
// a registry is a file whoever writes it fills with any plugin for any feature, and a scan runs
// every installed plugin's start-up, some of which load code from the user's folders. So these
// are the only plugins GStreamer knows in the app, and a camera lookup loads nothing else.
namespace brevold {

// Starts GStreamer and loads the capture's plugins (the video device source and its device
// provider, the core elements, conversion and scaling, JPEG decoding, the application sink),
// once per process, before Qt Multimedia first asks for a camera. A plugin that cannot be loaded
// is left out (the mirror then finds no camera, or cannot show one).
void loadCapturePlugins();

} // namespace brevold
