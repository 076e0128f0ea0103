#include "app/main/MirrorPermissionPrompt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace brevold;

namespace {

// What the callback did, in order: "held 1", "held 0", "begin", "return <n>" (the n-th return
// handed out ran).
struct Recorder {
    std::vector<std::string> events;
    int handedOut = 0;
    bool settingsInFront = true;

    std::function<void(bool)> prompt() {
        return mirrorPermissionPrompt([this](bool held) { events.push_back(held ? "held 1" : "held 0"); },
                                      [this]() -> std::function<void()> {
                                          events.push_back("begin");
                                          if (!settingsInFront)
                                              return {};
                                          const int n = ++handedOut;
                                          return [this, n] { events.push_back("return " + std::to_string(n)); };
                                      });
    }
};

TEST(MirrorPermissionPrompt, HoldsTheShelfAndBringsTheSettingsWindowBackOnce) {
    const struct {
        const char* name;
        bool settingsInFront;
        std::vector<bool> calls;
        std::vector<std::string> events;
    } cases[] = {
        {"one prompt", true, {true, false}, {"held 1", "begin", "held 0", "return 1"}},
        {"an end without a start", true, {false}, {"held 0"}},
        {"a second end runs nothing", true, {true, false, false}, {"held 1", "begin", "held 0", "return 1", "held 0"}},
        {"two prompts, one return each", true, {true, false, true, false},
         {"held 1", "begin", "held 0", "return 1", "held 1", "begin", "held 0", "return 2"}},
        {"a prompt that never ended is replaced", true, {true, true, false},
         {"held 1", "begin", "held 1", "begin", "held 0", "return 2"}},
        {"no settings window in front", false, {true, false}, {"held 1", "begin", "held 0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder recorder;
        recorder.settingsInFront = c.settingsInFront;
        const std::function<void(bool)> prompt = recorder.prompt();
        for (bool prompting : c.calls)
            prompt(prompting);
        EXPECT_EQ(recorder.events, c.events);
    }
}

// Answered from a mirror that still shows, the prompt leaves the shelf open: the settings window
// stays behind it (bringing it back would close the shelf and the mirror before its camera runs).
// A mirror that went during the prompt hands the keyboard back to the settings window.
TEST(MirrorPermissionPrompt, AMirrorStillShownKeepsTheShelf) {
    for (const bool shown : {true, false}) {
        SCOPED_TRACE(shown ? "mirror still shown" : "mirror gone");
        std::vector<std::string> events;
        int returns = 0;
        const std::function<void(bool)> prompt = mirrorPermissionPrompt(
            [&](bool held) { events.push_back(held ? "held 1" : "held 0"); },
            [&]() -> std::function<void()> { return [&] { events.push_back("return " + std::to_string(++returns)); }; },
            [&] { return shown; });
        prompt(true);
        prompt(false);
        prompt(false);
        if (shown)
            EXPECT_EQ(events, (std::vector<std::string>{"held 1", "held 0", "held 0"}));
        else
            EXPECT_EQ(events, (std::vector<std::string>{"held 1", "held 0", "return 1", "held 0"}));
    }
}

// The app delegate gone by the prompt: nothing to bring back, the shelf still held and let go.
TEST(MirrorPermissionPrompt, WithoutAReturnTheShelfIsStillHeld) {
    std::vector<bool> held;
    const std::function<void(bool)> prompt =
        mirrorPermissionPrompt([&](bool h) { held.push_back(h); }, {});
    prompt(true);
    prompt(false);
    EXPECT_EQ(held, (std::vector<bool>{true, false}));
}

} // namespace
