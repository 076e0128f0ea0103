/*
 * Checks when ShelfMirrorModel starts and stops the camera and which state it shows, with no real
 * camera involved. The model owns a FakeSource that writes into the fixture's FakeCamera: tests
 * read the counters there and call the kept callbacks to answer as a camera or a permission dialog
 * would. A capture runs only while the model is both presented and visible and access is
 * authorized. Permission requests and the start limit come through the event loop, so those tests
 * wait. The last test leaves the model aside and checks cameraAuthorizationStatus() on files in a
 * temporary folder.
 */
#include "app/tools/model/ShelfMirrorModel.h"

#include "tests/support/EventWait.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace brevold;
using State = ShelfMirrorModel::State;

namespace {

// A camera driven by the test: it records what the model asks and lets the test answer.
struct FakeCamera {
    // Held as a plain int so that a test can also set a number outside the four usual ones.
    int status = static_cast<int>(CameraAuthorization::authorized);
    int starts = 0;
    int stops = 0;
    int accessRequests = 0;
    int statusAfterAccess = static_cast<int>(CameraAuthorization::authorized);
    // The callback of the latest start. Calling it with an object reports frames; calling it with
    // null reports a failure, also after frames have come.
    std::function<void(QObject*)> completion;
    std::function<void()> accessDone;
};

class FakeSource : public ShelfMirrorSource {
public:
    explicit FakeSource(FakeCamera& camera) : m_camera(camera) {}
    int authorizationStatus() const override { return m_camera.status; }
    void requestAccess(std::function<void()> done) override {
        ++m_camera.accessRequests;
        // The answer is kept for the test to give later. The status changes before done() runs, so
        // a model that reads it in reply finds the new one.
        m_camera.accessDone = [this, done] {
            m_camera.status = m_camera.statusAfterAccess;
            done();
        };
    }
    void start(std::function<void(QObject*)> completion) override {
        ++m_camera.starts;
        // A new start replaces the earlier callback, so a test that wants a late report from an
        // old capture must copy it first.
        m_camera.completion = std::move(completion);
    }
    void stop() override { ++m_camera.stops; }

private:
    FakeCamera& m_camera;
};

// The model is declared last and so destroyed first, while the camera, the prompt list and the
// frames object that it uses still exist.
struct Fixture {
    FakeCamera camera;
    std::vector<bool> prompts;
    // Stands for the running capture's preview; only its address is compared.
    QObject frames;
    std::unique_ptr<ShelfMirrorModel> model;

    explicit Fixture(int status, int startLimitMs = ShelfMirrorModel::defaultStartLimitMs) {
        camera.status = status;
        model = std::make_unique<ShelfMirrorModel>(std::make_unique<FakeSource>(camera),
                                                   [this](bool prompting) { prompts.push_back(prompting); }, startLimitMs);
    }
    void activate() {
        model->setPresented(true);
        model->setSurfaceVisible(true);
    }
};

// The last number stands apart from the four before it, and the model must answer it with
// unavailable.
constexpr int notDetermined = 0, restricted = 1, denied = 2, authorized = 3, unknown = 7;

} // namespace

TEST(MirrorModel, StatusDecidesWhatAnActiveModelShows) {
    const struct {
        int status;
        State state;
        int starts;
    } cases[] = {{notDetermined, State::needsPermission, 0}, {restricted, State::restricted, 0},
                 {denied, State::denied, 0},                  {unknown, State::unavailable, 0},
                 {authorized, State::starting, 1}};
    for (const auto& c : cases) {
        Fixture f(c.status);
        EXPECT_EQ(f.model->state(), State::paused);
        f.model->setPresented(true);
        EXPECT_EQ(f.camera.starts, 0) << "presented alone never starts the camera";
        f.model->setSurfaceVisible(true);
        EXPECT_EQ(f.model->state(), c.state) << c.status;
        EXPECT_EQ(f.camera.starts, c.starts) << c.status;
    }
}

TEST(MirrorModel, RunsOnlyWhileActiveAndIgnoresReportsOfAStoppedCapture) {
    Fixture f(authorized);
    f.activate();
    // Copied now, because the restart below overwrites the camera's callback.
    auto first = f.camera.completion;
    first(&f.frames);
    EXPECT_EQ(f.model->state(), State::preview);
    EXPECT_EQ(f.model->preview(), &f.frames);

    f.model->setSurfaceVisible(false);
    EXPECT_EQ(f.model->state(), State::paused);
    EXPECT_EQ(f.camera.stops, 1);
    EXPECT_EQ(f.model->preview(), nullptr);

    f.model->setSurfaceVisible(true);
    EXPECT_EQ(f.camera.starts, 2);
    // The second capture is still starting. Taking the old failure would end it, and taking the
    // old frames would show a preview that has been stopped.
    first(nullptr); // a late report of the first capture
    first(&f.frames);
    EXPECT_EQ(f.model->state(), State::starting);

    f.model->surfaceDidDisappear();
    // Both conditions end here one after the other, yet the count goes only from 1 to 2: one stop
    // for each start.
    f.model->setPresented(false);
    EXPECT_EQ(f.model->state(), State::paused);
    EXPECT_EQ(f.camera.stops, 2);
    EXPECT_FALSE(f.model->hasCapture());
}

TEST(MirrorModel, AFailedOrBrokenCaptureStopsAndSaysWhy) {
    for (const auto& [statusThen, expected] :
         std::vector<std::pair<int, State>>{{authorized, State::unavailable}, {denied, State::denied},
                                            {notDetermined, State::needsPermission}, {unknown, State::unavailable}}) {
        Fixture f(authorized);
        f.activate();
        f.camera.completion(&f.frames);
        // The status is changed before the failure is reported, because the model reads it again
        // to explain the stop. Access withdrawn meanwhile shows as denied, while a camera that
        // broke with access intact shows as unavailable.
        f.camera.status = statusThen;
        f.camera.completion(nullptr); // the running camera broke
        EXPECT_EQ(f.model->state(), expected);
        EXPECT_EQ(f.camera.stops, 1);
        f.camera.completion(nullptr); // a second report changes nothing
        EXPECT_EQ(f.camera.stops, 1);
    }
}

TEST(MirrorModel, AStartThatNeverAnswersEndsUnavailable) {
    // A limit of 50 ms instead of the default keeps the wait short.
    Fixture f(authorized, 50);
    f.activate();
    EXPECT_EQ(f.model->state(), State::starting);
    ASSERT_TRUE(test::waitUntil([&] { return f.model->state() == State::unavailable; }));
    EXPECT_EQ(f.camera.stops, 1);
    f.camera.completion(&f.frames); // the camera coming up after all is ignored
    EXPECT_EQ(f.model->state(), State::unavailable);
}

TEST(MirrorModel, PermissionRequestHoldsTheShelfAndStartsOnceAllowed) {
    Fixture f(notDetermined);
    f.model->requestPermission(); // not active: nothing
    EXPECT_TRUE(f.prompts.empty());
    f.activate();
    f.model->requestPermission();
    f.model->requestPermission(); // a second click while asking is ignored
    EXPECT_EQ(f.model->state(), State::requesting);
    EXPECT_EQ(f.prompts, std::vector<bool>{true});
    // The source is asked a little after the click, not within it, hence the wait. The next test
    // relies on that gap to leave before the request goes out.
    ASSERT_TRUE(test::waitUntil([&] { return f.camera.accessRequests == 1; }));

    f.camera.statusAfterAccess = authorized;
    f.camera.accessDone();
    // The holder of the shelf hears true and false exactly once each, despite the second click.
    EXPECT_EQ(f.prompts, (std::vector<bool>{true, false}));
    // The model is still active, so the granted access leads straight to a start without another
    // click.
    EXPECT_EQ(f.model->state(), State::starting);
    EXPECT_EQ(f.camera.starts, 1);
}

TEST(MirrorModel, LeavingDuringTheRequestEndsThePromptOnceAndStartsNothing) {
    Fixture f(notDetermined);
    f.activate();
    f.model->requestPermission();
    f.model->setPresented(false);
    EXPECT_EQ(f.model->state(), State::paused);
    EXPECT_EQ(f.prompts, (std::vector<bool>{true, false}));
    // Gives a request that was not cancelled the time to reach the source, so the zero below means
    // something.
    QTest::qWait(10);
    EXPECT_EQ(f.camera.accessRequests, 0) << "the prompt was over before the request began";
    // Presenting is enough to become active again, as the surface was never hidden. The user was
    // not asked, so the status is still undetermined.
    f.model->setPresented(true);
    EXPECT_EQ(f.model->state(), State::needsPermission);

    Fixture refused(notDetermined);
    refused.activate();
    refused.model->requestPermission();
    ASSERT_TRUE(test::waitUntil([&] { return refused.camera.accessRequests == 1; }));
    refused.camera.statusAfterAccess = denied;
    refused.camera.accessDone();
    EXPECT_EQ(refused.model->state(), State::denied);
    EXPECT_EQ(refused.camera.starts, 0);
}

TEST(MirrorModel, AccessFollowsTheVideoDeviceNodes) {
    QTemporaryDir devices;
    ASSERT_TRUE(devices.isValid());
    EXPECT_EQ(cameraAuthorizationStatus(devices.path()), authorized) << "no camera: a start will say unavailable";

    // An ordinary file named like a video node does here, since the check is pointed at this
    // folder.
    QFile node(devices.filePath(QStringLiteral("video0")));
    ASSERT_TRUE(node.open(QIODevice::WriteOnly));
    node.close();
    EXPECT_EQ(cameraAuthorizationStatus(devices.path()), authorized);

    if (::geteuid() == 0)
        GTEST_SKIP() << "root opens every node";
    // Without permission bits the file cannot be opened even by its owner, which must read as
    // denied.
    node.setPermissions(QFileDevice::Permissions());
    EXPECT_EQ(cameraAuthorizationStatus(devices.path()), denied);
    QFile open(devices.filePath(QStringLiteral("video1")));
    ASSERT_TRUE(open.open(QIODevice::WriteOnly));
    open.close();
    EXPECT_EQ(cameraAuthorizationStatus(devices.path()), authorized) << "one usable node is enough";
}
