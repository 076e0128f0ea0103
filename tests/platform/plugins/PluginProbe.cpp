// Asks the plugin loader for one symbol of one plugin and says whether it was found.
//   plugin_probe <plugin> <symbol>
#include "platform/plugins/PluginLibrary.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 3)
        return 2;
    std::puts(brevold::PluginLibrary::symbol(argv[1], argv[2]) ? "found" : "none");
    return 0;
}
