// The launcher's command line (`--add-files`, links, plain paths): NUL bytes split the input into
// arguments.
#include "tests/fuzz/FuzzTarget.h"

#include "app/main/LaunchArguments.h"
#include "app/main/LaunchUrls.h"

#include <string>
#include <vector>

// NUL works as the separator because no real argument can contain one. "a\0" gives "a" and an
// empty argument, and empty input gives one empty argument.
BREVOLD_FUZZ_TARGET(LaunchArguments) {
    std::vector<std::string> arguments{"Brevold"};
    const std::string_view input = brevold::fuzz::text(data, size);
    std::size_t start = 0;
    while (start <= input.size()) {
        const std::size_t end = std::min(input.find('\0', start), input.size());
        arguments.emplace_back(input.substr(start, end - start));
        start = end + 1;
    }
    // Filled only once arguments has stopped growing, since a reallocation would leave these
    // pointers dangling.
    std::vector<const char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    const auto parsed = brevold::LaunchArguments::parse(int(arguments.size()), argv.data());
    (void)brevold::launchUrls(parsed.files, "/home/user/Documents");
    return 0;
}
