#pragma once

// The app is the one program the usage agent serves, so no code may enter it from a place that
// whoever starts it chooses. The toolkit would otherwise load plugins from folders named by
// QT_PLUGIN_PATH, QT_QPA_PLATFORM_PLUGIN_PATH or -platformpluginpath, from the folder the
// program's file lies in (a copy or a hard link of it lies anywhere) and from the plugin folder
// of a qt.conf found there; the libraries below the toolkit take modules, and registries of
// modules (GStreamer's), from folders and files their variables name, and new such variables come
// with new versions. So the app keeps only the variables of one list (the launcher's, in
// platform/codesign/LoaderEnvironment.h) and drops every other. The app's own plugins are loaded
// only with their signature (platform/plugins).
namespace brevold::ToolkitPlugins {

// Before the QApplication exists, while the program has one thread: removes every environment
// variable whose name is not on the list, and the -platformpluginpath option (both its forms) from
// the arguments, and pins the toolkit's plugin folders to the toolkit's installed one; then turns
// off where the libraries below the toolkit look for code (GStreamer's plugin folders, registry
// and scanner, Vulkan's implicit layers) and the code they would write or read back at run time
// (ORC's, the software renderer's shader cache), as the usage agent refuses an app that has
// mapped code from a file someone other than root could write.
void confine(int& argc, char** argv);

// After the QApplication exists: pins the folders again and tells whether the toolkit had kept to
// its installed folder meanwhile.
bool keepConfined();

} // namespace brevold::ToolkitPlugins
