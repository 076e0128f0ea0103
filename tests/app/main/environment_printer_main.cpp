// Prints the environment it was started with, one entry a line. Never installed.
#include <cstdio>

extern char** environ;

int main() {
    for (char** entry = environ; entry && *entry; ++entry)
        std::printf("%s\n", *entry);
    return 0;
}
