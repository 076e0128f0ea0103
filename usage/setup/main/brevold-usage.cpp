// Brevold Usage: the login item. Performs one control run and ends.
#include "platform/bundle/Bundle.h"
#include "platform/clock/Clock.h"
#include "usage/control/AgentChannel.h"
#include "usage/control/UsageControl.h"
#include "usage/setup/UsageSetupMain.h"

using namespace brevold;

int main(int argc, char**) {
    if (argc > 1)
        return 2;
    const auto bundle = Bundle::main();
    UsageSetupMain::Context context;
    if (bundle)
        context.bundleIdentifier = bundle->bundleIdentifier();
    context.container = UsageControl::containerURL();
    // Runs only once a request has passed its checks. A null result ends the run as failed, with
    // no response written.
    context.serviceManager = [&]() -> std::unique_ptr<ServiceManager> {
        const auto endpoint = UsageAgent::Endpoint::standard();
        if (!bundle || !endpoint)
            return nullptr;
        return ServiceManager::forAgent(bundle->bundlePath(), UsageControl::machServiceName() + ".plist",
                                        {endpoint->lockPath(), UsageControl::agentIdentifier()});
    };
    // Captured by reference below, so it must outlive the run.
    WallClock clock;
    context.now = [&] { return clock.now(); };
    // Exit status 0 means a response was written, not that the service changed: a response
    // carrying Status::failed also counts as answered.
    return UsageSetupMain::main(context) == UsageSetupMain::RunEnd::answered ? 0 : 1;
}
