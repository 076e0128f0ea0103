// codex-usage-read FOLDER [--twice]: runs the Codex session-log reader on FOLDER (the sessions
// folder a user would connect) and prints the reading as one JSON line; with --twice it reads
// again in the same process and prints the second reading too. A test program, never installed.
#include "app/usage/model/CodexUsageReader.h"
#include "platform/clock/Clock.h"

#include <cstdio>
#include <cstring>
#include <iostream>

using namespace brevold;

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3 || (argc == 3 && std::strcmp(argv[2], "--twice") != 0)) {
        std::fprintf(stderr, "usage: codex-usage-read FOLDER [--twice]\n");
        return 2;
    }
    const auto bookmark = CodexUsageReader::makeBookmark(std::filesystem::absolute(argv[1]));
    if (!bookmark) {
        std::cout << R"({"error":"bookmark"})" << std::endl;
        return 1;
    }
    CodexUsageReader reader;
    WallClock wall;
    const int passes = argc == 3 ? 2 : 1;
    for (int pass = 0; pass < passes; ++pass) {
        const auto result = reader.read(*bookmark, [&] { return wall.now(); });
        std::cout << codexReadingJson(result) << std::endl;
        const auto stats = reader.lastStatistics();
        std::fprintf(stderr, "files opened %d, bytes read %lld, lines decoded %d\n", stats.filesOpened,
                     static_cast<long long>(stats.bytesRead), stats.linesDecoded);
    }
    return 0;
}
