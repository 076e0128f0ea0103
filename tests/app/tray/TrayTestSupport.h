/*
 * Supplies what the tray tests share: a process-wide QApplication, helpers that pump the event
 * loop, recording fakes, and a fixture that wires them into a HostSessionModel. A test gets a
 * model from makeModel, acts on it, pumps events until an answer lands, then reads the fakes'
 * public fields. The model receives the clock and the defaults as raw pointers and a callback that
 * captures the fixture, so it must not outlive the fixture.
 */
#pragma once

#include "core/text/BVLanguage.h"
#include "app/tray/FocusEnvironment.h"
#include "app/tray/HostSessionModel.h"
#include "platform/clock/TimeoutScheduler.h"
#include "platform/clock/Clock.h"
#include "platform/defaults/Defaults.h"
#include "platform/share/FakeShareService.h"

#include "../../core/sessions/SessionsTestSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace brevold::testing {

// One QApplication for the whole binary (offscreen).
class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // QApplication keeps references to argc and argv for its whole life, so they are static
        // rather than locals of SetUp.
        static int argc = 1;
        static char name[] = "tray_tests";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            m_app = new QApplication(argc, argv);
    }

private:
    QApplication* m_app = nullptr;
};

// Runs the event loop until `done` holds (at most five seconds of real time).
template <typename Pred> bool processUntil(Pred done) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        // Checked only after the condition has failed, so a condition that already holds returns
        // true without processing an event.
        if (timer.elapsed() > 5000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // Gives worker threads time to run; the 5 above only caps how long one pass may spend on
        // events.
        QThread::msleep(1);
    }
    return true;
}

inline void processPending() {
    // Repeated because a handler may post further events, which a later pass picks up. It does not
    // wait for workers; use processUntil for those.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

class FakeFocus : public FocusEnvironment {
public:
    std::optional<FocusApplication> frontmostApplication() override { return front; }
    std::int64_t ownProcessID() const override { return own; }
    bool isActive() const override { return active; }
    void activateSelf() override {
        ++selfActivations;
        // Mirrors a successful activation: this process becomes the front application, so later
        // queries agree with the active flag.
        front = FocusApplication{own, 1};
        active = true;
    }
    // Only records the request. The front application stays as it was, so a test that needs the
    // switch to happen sets it itself.
    void activate(const FocusApplication& application) override { activated.push_back(application); }
    bool isTerminated(const FocusApplication& application) const override {
        // Matches on the pid alone; the window is ignored.
        return terminated.contains(application.pid);
    }
    std::vector<FocusWindow> windows() const override { return shown; }
    int observeResignActive(std::function<void()> handler) override {
        // Tokens start at 1 and are not reused after removal, so a stale token cannot remove a
        // newer observer.
        observers[++lastToken] = std::move(handler);
        return lastToken;
    }
    void removeObserver(int token) override { observers.erase(token); }
    void resign() {
        active = false;
        // Iterates over a copy because a handler may add or remove observers, which could
        // invalidate the iterator. An observer removed during the round is therefore still called
        // in it.
        auto copy = observers;
        for (auto& [token, handler] : copy)
            handler();
    }

    std::optional<FocusApplication> front;
    std::int64_t own = 100;
    bool active = false;
    std::set<std::int64_t> terminated;
    std::vector<FocusWindow> shown;
    std::vector<FocusApplication> activated;
    int selfActivations = 0;
    std::map<int, std::function<void()>> observers;
    int lastToken = 0;
};

class RecordingBridge : public NativeActivityBridge {
public:
    struct Call {
        Uuid sessionID;
        std::int64_t revision;
        std::int64_t fileCount;
        QString phaseName;
    };
    void apply(const Uuid& sessionID, std::int64_t revision, std::int64_t fileCount, const QString& phaseName,
               std::function<void()> done) override {
        // Recorded before completion is decided, so held calls show up here too, in the order they
        // were made.
        calls.push_back({sessionID, revision, fileCount, phaseName});
        // While set, completions pile up until releaseAll, which lets a test look at the state
        // between a call and its completion.
        if (hold)
            held.push_back(std::move(done));
        else
            NativeActivityBridge::apply(sessionID, revision, fileCount, phaseName, std::move(done));
    }
    void releaseAll() {
        // Taken out first because a completion may call apply again and append to the list being
        // walked. Such new completions stay held until the next releaseAll, since the hold flag is
        // not changed here.
        auto pending = std::move(held);
        held.clear();
        for (auto& done : pending)
            done();
    }
    std::vector<Call> calls;
    bool hold = false;
    std::vector<std::function<void()>> held;
};

class RecordingRevealer : public FileRevealer {
public:
    void reveal(const QUrl& file, Done done) override {
        // The answer comes synchronously, before reveal returns, and the callback may be empty.
        revealed.push_back(file);
        if (done)
            done(failure);
    }
    std::vector<QUrl> revealed;
    // What the file manager answers (nothing: it showed the file).
    std::optional<QString> failure;
};

// A tray model over a temporary store, with fakes for every platform service.
struct TrayFixture : ::testing::Test {
    // Declared first, so it is destroyed after the other members of the fixture.
    TempDir dir;
    FakeClock clock{800000000};
    std::shared_ptr<ManualTimeoutScheduler> timeouts = std::make_shared<ManualTimeoutScheduler>();
    std::shared_ptr<FakeShareServiceProvider> share = std::make_shared<FakeShareServiceProvider>();
    std::shared_ptr<FakeFocus> focus = std::make_shared<FakeFocus>();
    std::shared_ptr<RecordingBridge> bridge = std::make_shared<RecordingBridge>();
    std::shared_ptr<RecordingRevealer> revealer = std::make_shared<RecordingRevealer>();
    std::shared_ptr<Defaults> defaults = std::make_shared<Defaults>(QString());
    std::shared_ptr<Defaults> previousStandard;
    std::vector<QString> toasts;

    void SetUp() override {
        // Replaces the process-wide defaults and keeps the old ones, which TearDown must put back
        // so that later tests do not see this fixture's values.
        previousStandard = Defaults::setStandard(defaults);
        setLanguage(BVLanguage::korean);
        ::mkdir((dir / "src").c_str(), 0700);
    }
    void TearDown() override { Defaults::setStandard(previousStandard); }

    // Writes to the fixture's own defaults, the same object the model gets through its
    // environment.
    void setLanguage(BVLanguage language) { defaults->setValue(BVLanguage::defaultsKey, language.rawValue()); }

    HostSessionModel::Environment environment(const std::string& root) {
        HostSessionModel::Environment env;
        env.storeRoot = root;
        env.clock = &clock;
        env.shareProvider = share;
        env.timeouts = timeouts;
        env.focus = focus;
        env.revealer = revealer;
        env.activityBridge = bridge;
        // Not owned by the environment: the fixture's shared pointer keeps the object alive.
        env.defaults = defaults.get();
        return env;
    }
    std::unique_ptr<HostSessionModel> makeModel(const std::string& root = {}) {
        // Without a root, repeated calls use the same directory, so a second model opens the store
        // the first one used.
        auto model = std::make_unique<HostSessionModel>(environment(root.empty() ? dir / "Brevold" : root));
        model->setOnDropFeedback([this](const QString& text) { toasts.push_back(text); });
        // The share service's availability is looked up on a worker; a test starts once it is
        // known, so that no call waits for it on a loaded machine and answers out of order.
        EXPECT_TRUE(processUntil([&] { return model->shareAvailability().has_value(); }));
        return model;
    }
    // The model's calls that check files on a worker, waited for: the text they report.
    std::optional<QString> addFiles(HostSessionModel& model, const std::vector<QUrl>& urls) {
        return waitFor([&](auto done) { model.addFiles(urls, done); });
    }
    std::optional<QString> dropFiles(HostSessionModel& model, const std::vector<QUrl>& urls) {
        return waitFor([&](auto done) { model.shareDroppedFiles(urls, done); });
    }
    template <typename Call> std::optional<QString> waitFor(Call call) {
        // The outer optional tells whether an answer came, the inner one what it was: an answer
        // without text sets the outer and leaves the inner empty. It is shared with the callback
        // so that an answer arriving after the timeout still writes to live memory.
        auto result = std::make_shared<std::optional<std::optional<QString>>>();
        call([result](const std::optional<QString>& text) { *result = text; });
        EXPECT_TRUE(processUntil([&] { return result->has_value(); })) << "no answer";
        // A timeout also returns nothing, like an answer without text; only the failed expectation
        // above tells them apart.
        return result->value_or(std::nullopt);
    }
    QUrl source(const std::string& name, const std::string& content = "x") {
        // Relies on the src directory made in SetUp. Reusing a name gives the same path and URL.
        writeFile(dir / ("src/" + name), content);
        return url(dir / ("src/" + name));
    }
};

} // namespace brevold::testing
