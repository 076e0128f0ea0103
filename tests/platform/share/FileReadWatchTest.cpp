/*
 * Tests the watch that reports a group of files once each of them has been read and closed. Every
 * table case writes real files, plays a script of opens, reads, closes and unlinks on them within
 * this process, then drains the events and compares the reported groups and the number still
 * watched. Steps before the watch starts are kept apart from those after it, since the watch
 * learns only of the latter.
 */
#include "platform/share/FileReadWatch.h"

#include "../../core/sessions/SessionsTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <map>

namespace brevold {
namespace {

using testing::TempDir;
using testing::writeFile;

// What happens to the watched files, in order. Each open gets its own descriptor slot; the kernel
// reports the events of this process as of any other.
struct Step {
    enum Kind { open, read, close, unlink } kind;
    int file = 0; // open, unlink: which file
    int slot = 0; // open, read, close: which descriptor
};

TEST(FileReadWatchTest, AGroupIsReadOnceEveryFileWasReadAndClosedByEveryOpener) {
    using K = Step::Kind;
    // reported and stillWatched are separate because a group can end without having been read:
    // when a file is deleted first, both are false.
    struct Case {
        const char* name;
        std::vector<std::string> contents;
        std::vector<Step> before; // before the watch starts
        std::vector<Step> steps;
        bool reported;
        bool stillWatched;
    };
    const Case cases[] = {
        {"read and closed", {"alpha"}, {}, {{K::open, 0, 0}, {K::read, 0, 0}, {K::close, 0, 0}}, true, false},
        {"opened and closed without a read", {"alpha"}, {}, {{K::open, 0, 0}, {K::close, 0, 0}}, false, true},
        {"read but still open", {"alpha"}, {}, {{K::open, 0, 0}, {K::read, 0, 0}}, false, true},
        {"another opener still reading",
         {"alpha"},
         {},
         {{K::open, 0, 0}, {K::read, 0, 0}, {K::open, 0, 1}, {K::close, 0, 0}},
         false,
         true},
        {"every opener done",
         {"alpha"},
         {},
         {{K::open, 0, 0}, {K::read, 0, 0}, {K::open, 0, 1}, {K::close, 0, 0}, {K::read, 0, 1}, {K::close, 0, 1}},
         true,
         false},
        {"an empty file needs no read", {""}, {}, {{K::open, 0, 0}, {K::close, 0, 0}}, true, false},
        {"one of two files read", {"a", "b"}, {}, {{K::open, 0, 0}, {K::read, 0, 0}, {K::close, 0, 0}}, false, true},
        {"both files read",
         {"a", "b"},
         {},
         {{K::open, 1, 0}, {K::read, 0, 0}, {K::close, 0, 0}, {K::open, 0, 1}, {K::read, 0, 1}, {K::close, 0, 1}},
         true,
         false},
        {"opened before the watch", {"alpha"}, {{K::open, 0, 0}}, {{K::read, 0, 0}, {K::close, 0, 0}}, false, true},
        {"deleted before it was read", {"a", "b"}, {}, {{K::unlink, 1}}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        auto watch = FileReadWatch::create();
        ASSERT_TRUE(watch);
        std::vector<std::string> paths;
        for (std::size_t i = 0; i < c.contents.size(); ++i) {
            paths.push_back(dir / ("copy" + std::to_string(i)));
            writeFile(paths.back(), c.contents[i], 0600);
        }
        // Maps a slot to its descriptor, so that one file can be open twice at once. A close
        // removes its slot, which leaves just the descriptors a case did not close for the loop at
        // the end.
        std::map<int, int> fds;
        auto run = [&](const Step& step) {
            char buffer[64];
            switch (step.kind) {
            case K::open: fds[step.slot] = ::open(paths[std::size_t(step.file)].c_str(), O_RDONLY | O_CLOEXEC); break;
            // One call takes the whole file, as the contents are shorter than the buffer. A failed
            // assertion leaves only the lambda; the steps after it still run.
            case K::read: ASSERT_GE(::read(fds[step.slot], buffer, sizeof buffer), 0); break;
            case K::close: ::close(fds[step.slot]); fds.erase(step.slot); break;
            case K::unlink: ::unlink(paths[std::size_t(step.file)].c_str()); break;
            }
        };
        for (const Step& step : c.before)
            run(step);
        // For the file opened before the watch, the open goes unseen. The later read and close are
        // then not enough, and the group stays watched.
        ASSERT_TRUE(watch->watch("attempt", paths));
        for (const Step& step : c.steps)
            run(step);
        // The kernel queues the events as the calls return: nothing to wait for.
        const auto reported = watch->drain();
        EXPECT_EQ(reported, c.reported ? std::vector<std::string>{"attempt"} : std::vector<std::string>{});
        EXPECT_EQ(watch->watchedGroups(), c.stillWatched ? 1u : 0u);
        EXPECT_TRUE(watch->drain().empty()) << "reported once";
        for (const auto& [slot, fd] : fds)
            ::close(fd);
    }
}

TEST(FileReadWatchTest, GroupsAreKeptApartAndAMissingFileWatchesNothing) {
    TempDir dir;
    auto watch = FileReadWatch::create();
    ASSERT_TRUE(watch);
    writeFile(dir / "one", "1", 0600);
    writeFile(dir / "two", "2", 0600);
    // One of the two files exists, yet the whole group is refused and nothing of it may remain, so
    // the count is still 0.
    EXPECT_FALSE(watch->watch("broken", {dir / "one", dir / "missing"}));
    EXPECT_EQ(watch->watchedGroups(), 0u);
    ASSERT_TRUE(watch->watch("first", {dir / "one"}));
    ASSERT_TRUE(watch->watch("second", {dir / "two"}));
    // This reads and closes the file within the test's own process, so second is complete while
    // first stays watched until it is forgotten.
    testing::readFile(dir / "two");
    EXPECT_EQ(watch->drain(), std::vector<std::string>{"second"});
    watch->forget("first");
    testing::readFile(dir / "one");
    EXPECT_TRUE(watch->drain().empty()) << "a forgotten group is not reported";
    EXPECT_EQ(watch->watchedGroups(), 0u);
}

} // namespace
} // namespace brevold
