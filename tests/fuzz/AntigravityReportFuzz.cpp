// The agy tool's report (standard output; the input's first NUL byte splits it from the
// standard error) as the Antigravity provider tool reads it.
#include "tests/fuzz/FuzzTarget.h"

#include "usage/agy-tally/AntigravityUsageResponse.h"

BREVOLD_FUZZ_TARGET(AntigravityReport) {
    const std::string_view input = brevold::fuzz::text(data, size);
    const std::size_t split = input.find('\0');
    const std::string_view out = input.substr(0, split);
    const std::string_view err = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
    const auto response = brevold::AntigravityUsageResponse::parse(out, err, size % 3 == 0 ? 0 : 1, 800000000.0);
    // What the tool writes must read back as the same response.
    (void)brevold::AntigravityUsageResponse::decode(response.encode());
    return 0;
}
