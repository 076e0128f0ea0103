#pragma once

// The settings window beside a notch controller on the fake desktop whose shelf is the real view;
// the window's refresh refreshes the controller, as the app's does.

#include "app/main/ShelfStateBuilder.h"
#include "app/notch/NotchBayController.h"
#include "app/notch/NotchShelfViewAdapter.h"
#include "app/shelf/NotchShelfView.h"

#include "tests/app/notch/NotchFakes.h"
#include "tests/app/settings/SettingsWindowFixture.h"

namespace brevold::settings_test {

// The window and a notch controller whose shelf is open on the Files page; the window's refresh
// refreshes the controller, as the app's does.
struct ShelfFixture : WindowFixture {
    ShelfFixture() {
        NotchBayCallbacks callbacks;
        callbacks.shelfState = [this] {
            ShelfStateSources sources = ShelfStateSources::current(*defaults, session);
            sources.usage = UsageStores{usage.codex.get(), usage.claude.get(), usage.antigravity.get()};
            return makeShelfState(sources);
        };
        callbacks.performHaptic = [this](ShelfHapticFeedback feedback) { haptics.push_back(feedback); };
        controller = std::make_unique<NotchBayController>(callbacks, platform, makeNotchShelfViewFactory());
        controller->start();
        onRefresh = [this] { controller->refresh(); };
        opened = controller->present(NotchShelfPage::tray, std::nullopt, true, false, false);
        settle();
    }
    ~ShelfFixture() { controller.reset(); }

    NotchShelfView& shelf() const {
        return *static_cast<NotchShelfViewAdapter*>(controller->shelfViewIfCreated())->view();
    }
    void tick(double seconds) { platform->tasks.advance(seconds); }
    // Closes the shelf, takes the pointer away and rests it on the notch: the seconds until it
    // opened (-1: not within 1 s).
    double dwellUntilOpen() {
        controller->closeShelf();
        platform->pointer = QPointF(100, 100);
        tick(0.5);
        platform->pointer = QPointF(720, 890);
        for (double waited = 0; waited < 1; waited += 1.0 / 30) {
            tick(1.0 / 30);
            if (controller->isShelfOpen())
                return waited;
        }
        return -1;
    }
    // The shelf opened again from hidden, as the hover opens it.
    void reopen() {
        controller->closeShelf();
        haptics.clear();
        controller->present(std::nullopt, std::nullopt, true, true, false);
    }

    std::optional<ShareSession> session;
    std::shared_ptr<test::FakeNotchPlatform> platform = std::make_shared<test::FakeNotchPlatform>();
    std::vector<ShelfHapticFeedback> haptics;
    std::unique_ptr<NotchBayController> controller;
    // The shelf opened when the fixture was made.
    bool opened = false;
};

} // namespace brevold::settings_test
