// The app's "apps" plugin: ApplicationDirectory over GIO behind its one entry point.

#include "platform/apps/ApplicationDirectoryPlugin.h"

extern "C" __attribute__((visibility("default"))) const brevold::ApplicationDirectory::Functions*
brevold_application_directory_v1() {
    namespace directory = brevold::ApplicationDirectory;
    static const directory::Functions functions{&directory::desktopIds, &directory::installedDesktopId,
                                                &directory::isRunningAs, &directory::launch,
                                                &directory::openWithDefaultApplication};
    return &functions;
}
