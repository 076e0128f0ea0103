/*
 * Checks a wait that looks at the window list again and again until a screenshot tool's window has
 * come and gone, then emits finished with a flag that is true on failure. A scripted window list
 * supplies the looks and a fake clock the two-second limit, while Qt's event loop drives the
 * repeated looks. The tool's exit status counts only until its window has been seen. The last test
 * covers the order in which tools are tried for a desktop.
 */
#include "app/tools/model/ShelfScreenCaptureWait.h"
#include "platform/clock/Clock.h"

#include "tests/support/EventWait.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

using namespace brevold;

namespace {

// A window list driven by the test: each look takes the next entry (the last one repeats).
struct ScriptedWindows {
    std::vector<std::optional<std::vector<CaptureWindow>>> looks;
    std::size_t next = 0;
    int count = 0;
    ShelfScreenCaptureWait::WindowList function() {
        return [this] {
            ++count;
            // Past the end the index stays on the last entry: with two entries, the third look has
            // next = 2 and reads index 1. The list must not be empty, or at() throws.
            const auto& value = looks.at(std::min(next, looks.size() - 1));
            ++next;
            return value;
        };
    }
};

// Has no process id, so it can match by name alone; kOther has an id that differs from the 7 used
// in the tests.
const CaptureWindow kToolbar{std::nullopt, QStringLiteral("gnome-screenshot"), QStringLiteral("Gnome-screenshot")};
const CaptureWindow kOther{42, QStringLiteral("xterm"), QStringLiteral("XTerm")};

} // namespace

TEST(ScreenCaptureWait, WaitsForTheWindowToComeAndGo) {
    FakeClock clock;
    ScriptedWindows windows{{std::vector<CaptureWindow>{kOther}, std::vector<CaptureWindow>{kOther, kToolbar},
                             std::vector<CaptureWindow>{kToolbar}, std::vector<CaptureWindow>{kOther}}};
    // The name is given in capitals to show that matching ignores case.
    ShelfScreenCaptureWait wait(windows.function(), clock, QStringLiteral("GNOME-SCREENSHOT"), 7);
    QSignalSpy finished(&wait, &ShelfScreenCaptureWait::finished);
    wait.start();
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_FALSE(finished.at(0).at(0).toBool());
    EXPECT_TRUE(wait.sawWindow());
    // One look before the window, two with it and one after it is gone; no further look follows
    // the end.
    EXPECT_EQ(windows.count, 4);
}

TEST(ScreenCaptureWait, MatchesByProcessAndEndsWhenTheListCannotBeRead) {
    FakeClock clock;
    const CaptureWindow byPid{7, QStringLiteral("x"), QStringLiteral("X")};
    // The names do not match flameshot, so process id 7 must do it. Once the window was seen, an
    // unreadable list ends the wait without failure.
    ScriptedWindows windows{{std::vector<CaptureWindow>{byPid}, std::nullopt}};
    ShelfScreenCaptureWait wait(windows.function(), clock, QStringLiteral("flameshot"), 7);
    QSignalSpy finished(&wait, &ShelfScreenCaptureWait::finished);
    wait.start();
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_TRUE(wait.sawWindow());
    EXPECT_EQ(windows.count, 2);
}

TEST(ScreenCaptureWait, NoWindowWithinTwoSecondsEndsTheWait) {
    FakeClock clock;
    // Before any window was seen, an unreadable list does not end the wait: a second look must
    // follow.
    ScriptedWindows windows{{std::nullopt, std::vector<CaptureWindow>{kOther}}};
    ShelfScreenCaptureWait wait(windows.function(), clock, QStringLiteral("gnome-screenshot"), 7);
    QSignalSpy finished(&wait, &ShelfScreenCaptureWait::finished);
    wait.start();
    ASSERT_TRUE(test::waitUntil([&] { return windows.count >= 2; }));
    EXPECT_TRUE(finished.isEmpty()) << "still within the two seconds";
    // The limit is measured on the injected clock, so the test steps just past two seconds without
    // sleeping.
    clock.advance(2.01);
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_FALSE(finished.at(0).at(0).toBool()) << "a window that never came is no failure";
    EXPECT_FALSE(wait.sawWindow());
}

TEST(ScreenCaptureWait, ToolFailingBeforeAnyWindowIsAFailure) {
    FakeClock clock;
    ScriptedWindows windows{{std::vector<CaptureWindow>{kOther}}};
    ShelfScreenCaptureWait wait(windows.function(), clock, QStringLiteral("gnome-screenshot"), 7);
    QSignalSpy finished(&wait, &ShelfScreenCaptureWait::finished);
    wait.start();
    wait.toolExited(true);
    EXPECT_TRUE(finished.isEmpty()) << "a clean exit (the tool handed over to a running instance) waits on";
    wait.toolExited(false);
    ASSERT_EQ(finished.size(), 1);
    EXPECT_TRUE(finished.at(0).at(0).toBool());

    ScriptedWindows seen{{std::vector<CaptureWindow>{kToolbar}}};
    ShelfScreenCaptureWait later(seen.function(), clock, QStringLiteral("gnome-screenshot"), 7);
    QSignalSpy laterFinished(&later, &ShelfScreenCaptureWait::finished);
    later.start();
    // No event loop runs between start and this call, so the first look must already have happened
    // for the window to count as seen.
    later.toolExited(false);
    EXPECT_TRUE(laterFinished.isEmpty()) << "after its window showed, the exit status does not matter";
    // Cancelling ends the wait through the same signal, once, and is not reported as a failure.
    later.cancel();
    ASSERT_EQ(laterFinished.size(), 1);
    EXPECT_FALSE(laterFinished.at(0).at(0).toBool());
}

TEST(ScreenCaptureWait, CurrentDesktopsToolComesFirst) {
    const auto programs = [](const QString& desktop) {
        QStringList out;
        for (const ScreenCaptureTool& tool : ScreenCaptureTool::candidates(desktop))
            out << tool.program;
        return out;
    };
    EXPECT_EQ(programs(QString()), (QStringList{"gnome-screenshot", "spectacle", "xfce4-screenshooter", "mate-screenshot", "flameshot"}));
    EXPECT_EQ(programs(QStringLiteral("KDE")).first(), QStringLiteral("spectacle"));
    // The desktop name may be a colon-separated list, so GNOME has to be found inside it and not
    // by comparing the whole text.
    EXPECT_EQ(programs(QStringLiteral("ubuntu:GNOME")).first(), QStringLiteral("gnome-screenshot"));
    EXPECT_EQ(programs(QStringLiteral("X-Cinnamon")).first(), QStringLiteral("gnome-screenshot"));
    EXPECT_EQ(programs(QStringLiteral("XFCE")).first(), QStringLiteral("xfce4-screenshooter"));
}
