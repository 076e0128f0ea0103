// Runs fuzz targets without libFuzzer: every file of the given corpus folders is fed to the named
// target once, so an input that once crashed a decoder keeps being checked by the plain build.
//   brevold_fuzz_regression TARGET FOLDER...

#include "tests/fuzz/FuzzTarget.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace brevold::fuzz {

namespace {
std::map<std::string, Entry>& targets() {
    static std::map<std::string, Entry> registry;
    return registry;
}
} // namespace

bool registerTarget(const char* name, Entry entry) {
    return targets().emplace(name, entry).second;
}

} // namespace brevold::fuzz

int main(int argc, char** argv) {
    using namespace brevold::fuzz;
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s TARGET FOLDER...\ntargets:", argv[0]);
        for (const auto& [name, entry] : targets())
            std::fprintf(stderr, " %s", name.c_str());
        std::fprintf(stderr, "\n");
        return 2;
    }
    const auto found = targets().find(argv[1]);
    if (found == targets().end()) {
        std::fprintf(stderr, "no fuzz target named %s\n", argv[1]);
        return 2;
    }
    std::vector<std::filesystem::path> inputs;
    for (int i = 2; i < argc; ++i) {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(argv[i], error))
            if (entry.is_regular_file())
                inputs.push_back(entry.path());
        if (error) {
            std::fprintf(stderr, "cannot read %s: %s\n", argv[i], error.message().c_str());
            return 1;
        }
    }
    if (inputs.empty()) {
        std::fprintf(stderr, "no inputs for %s\n", argv[1]);
        return 1;
    }
    std::sort(inputs.begin(), inputs.end());
    for (const auto& path : inputs) {
        std::ifstream in(path, std::ios::binary);
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::fprintf(stderr, "%s\n", path.filename().c_str());
        // A fresh allocation of the exact size, so a read past the end shows under the sanitizers.
        auto* data = new std::uint8_t[bytes.size()];
        std::copy(bytes.begin(), bytes.end(), data);
        found->second(data, bytes.size());
        delete[] data;
    }
    std::fprintf(stderr, "%s: %zu inputs ran\n", argv[1], inputs.size());
    return 0;
}
