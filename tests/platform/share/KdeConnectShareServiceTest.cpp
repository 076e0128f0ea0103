/*
 * Runs the KDE Connect share service against a shell script that takes the place of its
 * command-line client. The service asks the client for devices, passes them to the picker and
 * shares the files with the device answered. Tests judge the outcome by the events a Recorder
 * collects and the arguments the script logged. The client is a separate process whose results
 * arrive through the Qt event loop, so a test has to keep processing events until the recorder has
 * seen did or fail.
 */
#include "platform/share/KdeConnectShareService.h"

#include "../../core/sessions/SessionsTestSupport.h"
#include "core/sessions/FileUrl.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

namespace brevold {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// Creates the one QCoreApplication that event processing needs. It keeps references to argc and
// argv for its whole life, which is why both are static.
class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "share_tests";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            new QCoreApplication(argc, argv);
    }
};
// Registered during static initialization, so it is in place before the tests run. GoogleTest
// takes ownership of the object.
const ::testing::Environment* const qtEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// Turns the event loop until the condition holds or ten seconds have passed. The condition is
// tested before the clock, so one that already holds returns true without processing an event.
// False means the time ran out.
template <typename Pred> bool processUntil(Pred done) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > 10000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

// Keeps the delegate calls in order. The tests compare the whole list, so a missing will fails
// them just as a wrong ending does.
struct Recorder : ShareServiceDelegate {
    void willShareItems() override { events.push_back("will"); }
    void didShareItems() override { events.push_back("did"); }
    void didFailToShareItems(const ShareError& error) override {
        events.push_back("fail");
        errors.push_back(error);
    }
    QObject* sourceWindowForShareItems() override { return nullptr; }
    bool ended() const { return !events.empty() && (events.back() == "did" || events.back() == "fail"); }
    std::vector<std::string> events;
    std::vector<ShareError> errors;
};

// A stand-in for the KDE Connect client: logs every argument on its own line, lists the devices
// written in a file, and fails sharing while a marker file exists.
struct KdeConnectFixture : ::testing::Test {
    TempDir dir;
    std::string program = dir / "kdeconnect-cli";
    Recorder recorder;
    std::vector<std::vector<NearbyDevice>> offered;
    std::optional<QString> choice;

    void SetUp() override {
        // Two usable devices, one with a semicolon in its id and one blank line, so the picker is
        // to be offered exactly two.
        writeFile(dir / "devices", "a1b2c3_d4 Pixel 8\nbad;id Evil\n\nff00ff Laptop\n");
        // The --- line written after each call's arguments lets a test tell one call from the
        // next.
        writeFile(program,
                  "#!/bin/sh\n"
                  "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + dir / "log" + "'; done\n"
                  "echo --- >> '" + dir / "log" + "'\n"
                  "case \"$1\" in\n"
                  "  --list-available) cat '" + dir / "devices" + "'; exit 0 ;;\n"
                  "  --device) [ -e '" + dir / "fail" + "' ] && exit 1; exit 0 ;;\n"
                  "esac\n"
                  "exit 2\n",
                  0755);
        writeFile(dir / "one file.txt", "1");
        writeFile(dir / "-two", "2");
    }
    NearbyDevicePicker picker() {
        // Records the offered list and answers at once, before returning to the service; an empty
        // choice means cancelled. The lambda captures the fixture, which has to outlive the
        // service.
        return [this](const std::vector<NearbyDevice>& devices, QObject*, std::function<void(std::optional<QString>)> answer) {
            offered.push_back(devices);
            answer(choice);
        };
    }
    std::vector<QUrl> items() {
        return {QUrl::fromLocalFile(QString::fromStdString(dir / "one file.txt")),
                QUrl::fromLocalFile(QString::fromStdString(dir / "-two"))};
    }
};

TEST(KdeConnectDevicesTest, ParsesIdAndNameAndSkipsJunk) {
    auto devices = parseKdeConnectDevices("a1b2c3_d4 Pixel 8\nbad;id Evil\n\n  ff00ff Laptop  \n-x\n");
    ASSERT_EQ(devices.size(), 2u) << "an id that could be read as an option is skipped";
    EXPECT_EQ(devices[0], (NearbyDevice{"a1b2c3_d4", "Pixel 8"}));
    EXPECT_EQ(devices[1], (NearbyDevice{"ff00ff", "Laptop"}));
}

TEST_F(KdeConnectFixture, SendsEachFileToTheChosenDevice) {
    choice = QStringLiteral("ff00ff");
    KdeConnectShareService service(QString::fromStdString(program), picker());
    service.setDelegate(&recorder);
    ASSERT_TRUE(service.canPerform(items()));
    service.perform(items());
    ASSERT_TRUE(processUntil([&] { return recorder.ended(); }));
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"will", "did"}));
    ASSERT_EQ(offered.size(), 1u);
    EXPECT_EQ(offered[0].size(), 2u);
    // Three calls are expected: one to list, then one for each file in the order of the items.
    // Every argument has its own line, so the path with a space staying on one line shows that it
    // was passed as a single argument.
    EXPECT_EQ(readFile(dir / "log"), "--list-available\n--id-name-only\n---\n"
                                     "--device\nff00ff\n--share\n" + dir / "one file.txt" + "\n---\n"
                                     "--device\nff00ff\n--share\n" + dir / "-two" + "\n---\n");
}

// A name that is not UTF-8 (bytes FF FE, as a legacy encoding leaves them) is sent by its bytes:
// the client gets exactly the path the file system knows, beside a name that is UTF-8.
TEST_F(KdeConnectFixture, AFileNameThatIsNotUtf8IsHandedOnAsItsBytes) {
    const std::string legacy = dir / "\xFF\xFE legacy.txt";
    const std::string korean = dir / "한글 이름.txt";
    writeFile(legacy, "legacy");
    writeFile(korean, "korean");
    // A QString decoded from the bytes FF FE as UTF-8 would hold replacement characters, so these
    // URLs come from fileUrlFromPath and not from QUrl::fromLocalFile.
    const std::vector<QUrl> urls = {fileUrlFromPath(legacy), fileUrlFromPath(korean)};
    choice = QStringLiteral("ff00ff");
    KdeConnectShareService service(QString::fromStdString(program), picker());
    service.setDelegate(&recorder);
    ASSERT_TRUE(service.canPerform(urls));
    service.perform(urls);
    ASSERT_TRUE(processUntil([&] { return recorder.ended(); }));
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"will", "did"}));
    EXPECT_EQ(readFile(dir / "log"), "--list-available\n--id-name-only\n---\n"
                                     "--device\nff00ff\n--share\n" + legacy + "\n---\n"
                                     "--device\nff00ff\n--share\n" + korean + "\n---\n");
    // The same name with its bytes changed is another, missing file.
    EXPECT_FALSE(service.canPerform({fileUrlFromPath(dir / "\xFE\xFF legacy.txt")}));
}

TEST_F(KdeConnectFixture, CancelledPickerIsAUserCancel) {
    // choice is still empty, so the picker answers with no device, and fail comes without a will
    // before it.
    KdeConnectShareService service(QString::fromStdString(program), picker());
    service.setDelegate(&recorder);
    service.perform(items());
    ASSERT_TRUE(processUntil([&] { return recorder.ended(); }));
    EXPECT_EQ(recorder.events, std::vector<std::string>{"fail"});
    EXPECT_EQ(recorder.errors[0].domain, kCocoaErrorDomain);
    EXPECT_EQ(recorder.errors[0].code, kCocoaUserCancelledCode);
}

TEST_F(KdeConnectFixture, UnknownDeviceAnswerIsNotSentTo) {
    choice = QStringLiteral("not-offered");
    KdeConnectShareService service(QString::fromStdString(program), picker());
    service.setDelegate(&recorder);
    service.perform(items());
    ASSERT_TRUE(processUntil([&] { return recorder.ended(); }));
    EXPECT_EQ(recorder.events, std::vector<std::string>{"fail"});
    EXPECT_EQ(readFile(dir / "log").find("--device"), std::string::npos);
}

TEST_F(KdeConnectFixture, FailuresOfTheClient) {
    choice = QStringLiteral("a1b2c3_d4");
    // Listing still works while this file exists; only the --device call exits with 1. So will is
    // reported first and the failure comes from the sharing step.
    writeFile(dir / "fail", "");
    {
        KdeConnectShareService service(QString::fromStdString(program), picker());
        service.setDelegate(&recorder);
        service.perform(items());
        ASSERT_TRUE(processUntil([&] { return recorder.ended(); }));
        EXPECT_EQ(recorder.events, (std::vector<std::string>{"will", "fail"}));
        EXPECT_EQ(recorder.errors[0].domain, kShareBackendErrorDomain);
    }
    // With the list emptied there is no device to offer, and the service fails before will. The
    // fail marker still exists but plays no part.
    writeFile(dir / "devices", "");
    Recorder second;
    KdeConnectShareService service(QString::fromStdString(program), picker());
    service.setDelegate(&second);
    service.perform(items());
    ASSERT_TRUE(processUntil([&] { return second.ended(); }));
    EXPECT_EQ(second.events, std::vector<std::string>{"fail"}) << "no reachable device";
}

TEST_F(KdeConnectFixture, WhatCanBeOffered) {
    KdeConnectShareService service(QString::fromStdString(program), picker());
    EXPECT_FALSE(service.canPerform({}));
    EXPECT_FALSE(service.canPerform({QUrl("https://example.invalid/a")}));
    EXPECT_FALSE(service.canPerform({QUrl::fromLocalFile(QString::fromStdString(dir / "missing"))}));
    EXPECT_FALSE(service.canPerform({QUrl::fromLocalFile(QString::fromStdString(dir.path()))}));
    KdeConnectShareService missing(QString::fromStdString(dir / "no-such-program"), picker());
    EXPECT_FALSE(missing.canPerform(items()));
    KdeConnectShareServiceProvider absent(picker(), QString::fromStdString(dir / "no-such-program"));
    EXPECT_EQ(absent.nearbyService(), nullptr);
    KdeConnectShareServiceProvider present(picker(), QString::fromStdString(program));
    auto a = present.nearbyService();
    auto b = present.nearbyService();
    ASSERT_TRUE(a && b);
    EXPECT_NE(a, b) << "a new service object for every attempt";
}

TEST_F(KdeConnectFixture, DestroyedWhileTheClientRuns) {
    // Replaces the client with one that only sleeps, so its first call is still running when the
    // service is destroyed.
    writeFile(program, "#!/bin/sh\nsleep 5\n", 0755);
    auto service = std::make_unique<KdeConnectShareService>(QString::fromStdString(program), picker());
    service->setDelegate(&recorder);
    service->perform(items());
    QCoreApplication::processEvents();
    service.reset();
    // Gives late notifications about the client a chance to arrive; none may reach the recorder,
    // not even a fail.
    QCoreApplication::processEvents();
    EXPECT_TRUE(recorder.events.empty());
}

} // namespace
} // namespace brevold
