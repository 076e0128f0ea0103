// The usage control files (requests and responses between the app, its setup helper and the
// agent's tools).
#include "tests/fuzz/FuzzTarget.h"

#include "usage/control/UsageControl.h"

BREVOLD_FUZZ_TARGET(UsageControl) {
    using namespace brevold::UsageControl;
    const std::string_view json = brevold::fuzz::text(data, size);
    if (const auto request = Request::decode(json))
        (void)Request::decode(request->encode());
    if (const auto response = Response::decode(json))
        (void)Response::decode(response->encode());
    return 0;
}
