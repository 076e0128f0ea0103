#pragma once

#include <string>
#include <vector>

namespace brevold {

// The process entry of the Brevold app.
struct BrevoldApp {
    // Runs the app (or hands the request to the instance that already runs) and returns the
    // process's exit status.
    static int main(int argc, char** argv);
    // `--reset-consent KIND...`: the answers are forgotten, a running app asks again.
    static int resetConsent(const std::vector<std::string>& kinds);
};

} // namespace brevold
