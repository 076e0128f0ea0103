// Starts the toolkit the way the app does and reports what it loaded. Never installed.
//   toolkit-plugins-probe [TOOLKIT OPTIONS...]
// Prints "kept" or "strayed" (whether the toolkit kept to its installed plugin folder), each
// environment entry left ("variable NAME=value"), each argument the toolkit still has, and the
// path of every shared object mapped once the toolkit has started and has tried every image
// format plugin it can find on a file that none of them reads.
#include "app/main/ToolkitPlugins.h"

#include <QGuiApplication>
#include <QImage>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

extern char** environ;

int main(int argc, char** argv) {
    brevold::ToolkitPlugins::confine(argc, argv);
    QGuiApplication application(argc, argv);
    std::printf("%s\n", brevold::ToolkitPlugins::keepConfined() ? "kept" : "strayed");
    for (char** entry = environ; *entry; ++entry)
        std::printf("variable %s\n", *entry);
    for (int i = 1; i < argc; ++i)
        std::printf("argument %s\n", argv[i]);
    if (const char* probe = std::getenv("BREVOLD_TEST_UNREADABLE_IMAGE"))
        (void)QImage(QString::fromLocal8Bit(probe)).isNull();
    std::ifstream maps("/proc/self/maps");
    std::set<std::string> objects;
    for (std::string line; std::getline(maps, line);)
        if (const auto at = line.find('/'); at != std::string::npos && line.find(".so", at) != std::string::npos)
            objects.insert(line.substr(at));
    for (const auto& object : objects)
        std::printf("mapped %s\n", object.c_str());
    return 0;
}
