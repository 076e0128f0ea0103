#pragma once

// One fuzz target per decoder of outside input. A target file defines its entry with
// BREVOLD_FUZZ_TARGET(Name) { ... }: in the libFuzzer build (BREVOLD_LIBFUZZER) that is the
// binary's LLVMFuzzerTestOneInput; in the regular build it registers the entry under Name with the
// regression driver, which runs it once over every file of corpus/Name/.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace brevold::fuzz {

using Entry = int (*)(const std::uint8_t* data, std::size_t size);

bool registerTarget(const char* name, Entry entry);

// A QCoreApplication for decoders that need one (image plugins, time zones), made once; Qt's
// warnings about the inputs are silenced.
void ensureQtApplication();

// A private folder for targets that must read their input from a file, made once per process
// and removed at exit.
const std::string& scratchFolder();
// Writes the bytes to the file (truncating it); false when it cannot.
bool writeFile(const std::string& path, std::string_view bytes);

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

} // namespace brevold::fuzz

#ifdef BREVOLD_LIBFUZZER
#define BREVOLD_FUZZ_TARGET(name)                                                                        \
    static int brevoldFuzzOne(const std::uint8_t* data, std::size_t size);                               \
    extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {                  \
        return brevoldFuzzOne(data, size);                                                               \
    }                                                                                                    \
    static int brevoldFuzzOne(const std::uint8_t* data, std::size_t size)
#else
// Named after the target: the regression program compiles its targets in unity batches.
#define BREVOLD_FUZZ_TARGET(name)                                                                        \
    static int brevoldFuzzOne_##name(const std::uint8_t* data, std::size_t size);                        \
    [[maybe_unused]] static const bool brevoldFuzzRegistered_##name =                                    \
        ::brevold::fuzz::registerTarget(#name, &brevoldFuzzOne_##name);                                  \
    static int brevoldFuzzOne_##name(const std::uint8_t* data, std::size_t size)
#endif
