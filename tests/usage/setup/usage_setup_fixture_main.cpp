// Brevold Usage for tests: the product's control run against a fake service manager whose
// state lives in the JSON file named by BREVOLD_TEST_SERVICE_STATE:
//   {"status": "...", "afterRegister": "...", "afterUnregister": "...", "calls": [...]}
// Never installed.
#include "platform/bundle/Bundle.h"
#include "platform/clock/Clock.h"
#include "usage/control/UsageControl.h"
#include "usage/setup/UsageSetupMain.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>

using namespace brevold;

namespace {

// Reads the file once on construction and writes the whole state back after each call, while
// status() answers from memory. An instance therefore does not notice changes another process
// makes later.
class FileBackedServiceManager final : public ServiceManager {
public:
    explicit FileBackedServiceManager(std::string path) : m_path(std::move(path)) {
        std::ifstream in(m_path);
        // The last argument turns parse exceptions off, so a missing or malformed file ends up as
        // an empty object and status() reports notFound.
        m_state = nlohmann::json::parse(in, nullptr, false);
        if (!m_state.is_object())
            m_state = nlohmann::json::object();
    }
    ServiceStatus status() override {
        auto it = m_state.find("status");
        auto status = it != m_state.end() && it->is_string() ? serviceStatusFromRawValue(it->get<std::string>()) : std::nullopt;
        return status.value_or(ServiceStatus::notFound);
    }
    bool registerService(std::string*) override { return call("register", "afterRegister"); }
    bool unregisterService(std::string*) override { return call("unregister", "afterUnregister"); }

private:
    // With status notRegistered and afterRegister requiresApproval, registering appends "register"
    // to calls and makes requiresApproval the status. Without the next key the status stays as it
    // was.
    bool call(const char* name, const char* next) {
        m_state["calls"].push_back(name);
        if (auto it = m_state.find(next); it != m_state.end())
            m_state["status"] = *it;
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the call returns.
        std::ofstream(m_path) << m_state.dump();
        return true;
    }
    std::string m_path;
    nlohmann::json m_state;
};

} // namespace

int main(int argc, char**) {
    if (argc > 1)
        return 2;
    const auto bundle = Bundle::main();
    UsageSetupMain::Context context;
    if (bundle)
        context.bundleIdentifier = bundle->bundleIdentifier();
    context.container = UsageControl::containerURL();
    context.serviceManager = []() -> std::unique_ptr<ServiceManager> {
        const char* path = std::getenv("BREVOLD_TEST_SERVICE_STATE");
        if (!path)
            return nullptr;
        return std::make_unique<FileBackedServiceManager>(path);
    };
    WallClock clock;
    context.now = [&] { return clock.now(); };
    // Every end other than answered becomes 1, while 2 is kept for unexpected arguments.
    return UsageSetupMain::main(context) == UsageSetupMain::RunEnd::answered ? 0 : 1;
}
