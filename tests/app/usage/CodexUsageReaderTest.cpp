// The Codex session-log reader on folders the tests make: the walk and its budgets, the
// candidates, the tail, the line filter and decoding, the cache, and files that are not what
// their names say.
#include "app/usage/model/CodexUsageReader.h"
#include "platform/clock/Clock.h"

#include "tests/usage/support/UsageTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

using namespace brevold;
using usage_test::TempDir;

namespace {

// Exercises the session-log reader on throwaway folder trees: each test writes logs with chosen
// timestamps and modification times, reads them at a fixed clock and checks which record won. The
// used percentage doubles as a label, since every competing line carries its own number and the
// result names the line it came from. One reader serves all reads of a test, so its cache carries
// over from read to read, and the statistics of the last read show whether a file was opened or
// answered from that cache. Rewriting a file under the same path therefore needs a new
// modification time or another size.
constexpr double kNow = 758628000;  // 2025-01-15T10:00:00Z

// Builds one record without its line feed, so callers decide whether the line is complete. The
// limit id is pasted in as raw JSON, which is why a string must bring its own quotes and why null
// or 7 can be passed too. The windows are 300 minutes (five hours) and 10,080 minutes (seven
// days).
std::string line(const std::string& timestamp, double fiveHourUsed = 12.5, const std::string& limitId = "\"codex\"") {
    return R"({"timestamp":")" + timestamp +
           R"(","type":"event_msg","payload":{"type":"token_count","info":null,"rate_limits":{"limit_id":)" + limitId +
           R"(,"primary":{"used_percent":)" + std::to_string(fiveHourUsed) +
           R"(,"window_minutes":300,"resets_at":1736944800},"secondary":{"used_percent":40.0,"window_minutes":10080,"resets_at":1737504000}}}})";
}

class CodexReader : public ::testing::Test {
protected:
    std::filesystem::path sessions() const { return dir.path() / "sessions"; }

    // Replaces the file if it exists. The stream is a temporary that closes at the end of its
    // statement, so the content is on file before the date is set; a later flush would move the
    // date again. Offset 0 gives every file the same date, so tests about file order pass their
    // own offsets.
    std::filesystem::path writeLog(const std::string& relative, const std::string& content, double mtimeOffset = 0) {
        const auto path = sessions() / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
        setModified(path, mtimeOffset);
        return path;
    }

    void setModified(const std::filesystem::path& path, double offset) {
        timeval times[2];
        // The same instant as kNow, counted from 1970 instead of 2001: 758628000 + 978307200 =
        // 1736935200. Offsets are cut to whole seconds.
        const double unix = 1736935200 + offset;
        times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(unix);
        times[0].tv_usec = times[1].tv_usec = 0;
        ::utimes(path.c_str(), times);
    }

    // Without a bookmark, a new one is made for the folder as it is at this moment, so tests may
    // delete and recreate the folder between reads. When none can be made, an empty bookmark is
    // passed on and the reader reports the bookmark error.
    CodexUsageReader::Result read(std::optional<QByteArray> bookmark = std::nullopt, double now = kNow) {
        if (!bookmark)
            bookmark = CodexUsageReader::makeBookmark(sessions());
        return reader.read(bookmark.value_or(QByteArray()), [now] { return now; });
    }

    // Requires a result with a measurement that has a five-hour window.
    static double fiveHourUsed(const CodexUsageReader::Result& result) {
        return result.measurement->windows().at(CodexUsageMeasurement::Duration::fiveHour).usedPercent;
    }

    TempDir dir;
    CodexUsageReader reader;
};

} // namespace

TEST_F(CodexReader, ReadsTheNewestRateLimitLine) {
    writeLog("2025/01/15/rollout-a.jsonl", line("2025-01-15T10:00:00.123Z") + "\n");
    const auto result = read();
    ASSERT_TRUE(result.measurement) << codexReadingJson(result);
    // Compared with a tolerance because 0.123 has no exact binary form; this also shows that
    // fractions of a second are kept.
    EXPECT_NEAR(result.measurement->observedAt(), kNow + 0.123, 1e-6);
    const auto& windows = result.measurement->windows();
    EXPECT_EQ(windows.at(CodexUsageMeasurement::Duration::fiveHour).usedPercent, 12.5);
    // The log counts from 1970 and the measurement from 2001, so 1736944800 becomes 758637600.
    EXPECT_EQ(windows.at(CodexUsageMeasurement::Duration::fiveHour).resetsAt, 1736944800 - 978307200.0);
    EXPECT_EQ(windows.at(CodexUsageMeasurement::Duration::weekly).usedPercent, 40);
    EXPECT_EQ(windows.at(CodexUsageMeasurement::Duration::weekly).resetsAt, 1737504000 - 978307200.0);
}

TEST_F(CodexReader, SkipsLinesItMustNotTrust) {
    struct Case {
        const char* name;
        std::string content;
        bool found;
    };
    const std::string good = line("2025-01-15T09:00:00Z");
    // Each rejected case differs from an accepted line in one respect. With the clock at 10:00:00,
    // 10:04:59 is 299 s ahead and still accepted, while 10:05:00 is refused. 18:00 at +09:00 is
    // 09:00 UTC. The garbage cases contain the three strings a real record has, so finding those
    // strings cannot be enough: the line must also decode, and a bad line must not stop the search
    // for a good one.
    const Case cases[] = {
        {"no final line feed", good, false},
        {"other limit id", line("2025-01-15T09:00:00Z", 1, "\"other\"") + "\n", false},
        {"null limit id", line("2025-01-15T09:00:00Z", 1, "null") + "\n", true},
        {"numeric limit id", line("2025-01-15T09:00:00Z", 1, "7") + "\n", false},
        {"space for T", line("2025-01-15 09:00:00Z") + "\n", false},
        {"no zone", line("2025-01-15T09:00:00") + "\n", false},
        {"offset zone", line("2025-01-15T18:00:00+09:00") + "\n", true},
        {"299 s ahead", line("2025-01-15T10:04:59Z") + "\n", true},
        {"300 s ahead", line("2025-01-15T10:05:00Z") + "\n", false},
        {"binary garbage then a good line",
         std::string("\x00\xff", 2) + "\"event_msg\"\"token_count\"\"rate_limits\"\xfe\n" + good + "\n", true},
        {"garbage with needles only", "{\"event_msg\" \"token_count\" \"rate_limits\"\n", false},
        {"other payload type", std::string(good).replace(good.find("token_count"), 11, "token_other") + "\n", false},
    };
    double modified = 0;
    for (const auto& c : cases) {
        // Leaves exactly one log per case, so a find can only come from the content under test.
        std::filesystem::remove_all(sessions());
        writeLog("2025/01/15/rollout-a.jsonl", c.content, ++modified);  // a new date: no cached result
        EXPECT_EQ(read().measurement.has_value(), c.found) << c.name;
    }
}

TEST_F(CodexReader, LineLengthLimit) {
    // Pad inside the JSON so the line stays valid: exactly 65,536 bytes is read, 65,537 is not.
    const std::string base = line("2025-01-15T09:00:00Z");
    const auto padded = [&](std::size_t length) {
        std::string l = base;
        // Goes in right after the opening brace. The key with its quotes and colon takes 7 bytes
        // and the closing quote and comma 2, hence the 9; the line feed added on return is not
        // part of the measured length.
        l.insert(1, "\"pad\":\"" + std::string(length - base.size() - 9, 'x') + "\",");
        EXPECT_EQ(l.size(), length);
        return l + "\n";
    };
    writeLog("2025/01/15/rollout-a.jsonl", padded(65536));
    EXPECT_TRUE(read().measurement);
    // Same path and date as before but one byte longer, so the earlier positive result must not be
    // reused.
    writeLog("2025/01/15/rollout-a.jsonl", padded(65537));
    EXPECT_FALSE(read().measurement);
}

TEST_F(CodexReader, LatestTimestampWinsAndTiesGoToTheLaterLineAndTheEarlierFile) {
    writeLog("2025/01/15/rollout-a.jsonl", line("2025-01-15T09:00:00Z", 1) + "\n" + line("2025-01-15T08:00:00Z", 2) + "\n" +
                                               line("2025-01-15T09:00:00Z", 3) + "\n");
    EXPECT_EQ(fiveHourUsed(read()), 3);
    writeLog("2025/01/14/rollout-b.jsonl", line("2025-01-15T09:00:00Z", 4) + "\n", -100);
    EXPECT_EQ(fiveHourUsed(read()), 3);  // same time in an older file: the newer file wins
}

TEST_F(CodexReader, EarlierLinesAreDecodedOnlyWhenTheyCanBeLater) {
    // Walking back from the end: the spaced key is read quickly and still wins; a line naming
    // "timestamp" twice is decoded in full; older lines are not decoded at all.
    std::string spaced = line("2025-01-15T09:30:00Z", 2);
    // The replaced key is 12 characters long with quotes and colon. A search for the compact
    // spelling alone would miss this line.
    spaced.replace(spaced.find("\"timestamp\":"), 12, "\"timestamp\" : ");
    std::string twice = line("2025-01-15T09:40:00Z", 3);
    // Puts a 2020 date in a nested object after the real 09:40 one. A quick scan that believed the
    // nested date would skip the line that has to win.
    twice.replace(twice.find("\"info\":null"), 11, "\"info\":{\"timestamp\":\"2020-01-01T00:00:00Z\"}");
    writeLog("2025/01/15/rollout-a.jsonl", twice + "\n" + spaced + "\n" + line("2025-01-15T08:00:00Z", 4) + "\n" +
                                               line("2025-01-15T09:00:00Z", 1) + "\n");
    const auto result = read();
    EXPECT_EQ(fiveHourUsed(result), 3);
    EXPECT_EQ(reader.lastStatistics().linesDecoded, 3);  // 09:00, then 09:30 and 09:40; 08:00 skipped
}

TEST_F(CodexReader, WalksOnlyRealDatedFolders) {
    // The only 2025 log that may count has an old stamp, 10 January. The decoys under odd names
    // and links are stamped 15 January, so opening any one of them would change the result.
    writeLog("2025/01/15/rollout-a.jsonl", line("2025-01-10T00:00:00Z", 1) + "\n");
    // Five digits, a letter O in place of the zero, and a leading dot: none is a four-digit year.
    for (const char* odd : {"02025", "2O25", ".2026"})
        writeLog(std::string(odd) + "/01/15/rollout-a.jsonl", line("2025-01-15T09:00:00Z", 2) + "\n");
    std::filesystem::create_directories(dir.path() / "elsewhere/01/15");
    std::ofstream(dir.path() / "elsewhere/01/15/rollout-a.jsonl") << line("2025-01-15T09:00:00Z", 3) << "\n";
    // A valid year name greater than 2025, but a link. It must neither be followed nor use up one
    // of the three year places.
    std::filesystem::create_directory_symlink(dir.path() / "elsewhere", sessions() / "2026");
    // The prefix and the extension are matched with their case, and the extension in full.
    writeLog("2025/01/14/Rollout-a.jsonl", line("2025-01-15T09:00:00Z", 4) + "\n");
    writeLog("2025/01/14/rollout-a.JSONL", line("2025-01-15T09:00:00Z", 4) + "\n");
    writeLog("2025/01/14/rollout-a.json", line("2025-01-15T09:00:00Z", 4) + "\n");
    std::ofstream(dir.path() / "target.jsonl") << line("2025-01-15T09:00:00Z", 5) << "\n";
    std::filesystem::create_symlink(dir.path() / "target.jsonl", sessions() / "2025/01/14/rollout-b.jsonl");
    // Only the three greatest year names are walked: 2022 holds the newest record but is not.
    writeLog("2024/12/31/rollout-x.jsonl", line("2025-01-01T00:00:00Z", 7) + "\n");
    writeLog("2023/12/31/rollout-x.jsonl", line("2024-12-01T00:00:00Z", 8) + "\n");
    writeLog("2022/12/31/rollout-x.jsonl", line("2025-01-15T09:30:00Z", 6) + "\n");
    EXPECT_EQ(fiveHourUsed(read()), 1);
    // One file each from 2025, 2024 and 2023. A decoy taking a year place would push 2023 out and
    // leave fewer.
    EXPECT_EQ(reader.lastStatistics().filesOpened, 3);
}

TEST_F(CodexReader, ReadsTheTwentyFourNewestFilesAndCachesThem) {
    // File 100 + i gets date offset i, hour i % 10 and value i, so file 129 is the newest and is
    // stamped 09:00 with value 29.
    for (int i = 0; i < 30; ++i)
        writeLog("2025/01/15/rollout-" + std::to_string(100 + i) + ".jsonl",
                 line("2025-01-15T0" + std::to_string(i % 10) + ":00:00Z", i) + "\n", i);
    // The oldest six files hold the newest records but are not among the 24 candidates.
    for (int i = 0; i < 6; ++i)
        writeLog("2025/01/15/rollout-" + std::to_string(100 + i) + ".jsonl", line("2025-01-15T09:59:00Z", 99) + "\n", i);
    auto result = read();
    EXPECT_EQ(reader.lastStatistics().filesOpened, 24);
    EXPECT_EQ(fiveHourUsed(result), 29);  // 09:00 in files 119 and 129: the newer file wins

    // Nothing changed on disk, so all 24 candidates come from the cache and the answer stays the
    // same.
    result = read();
    EXPECT_EQ(reader.lastStatistics().filesOpened, 0);
    EXPECT_EQ(fiveHourUsed(result), 29);

    writeLog("2025/01/15/rollout-129.jsonl", line("2025-01-15T09:58:00Z", 50) + "\n" , 29);
    std::ofstream(sessions() / "2025/01/15/rollout-129.jsonl", std::ios::app) << line("2025-01-15T09:58:30Z", 51) << "\n";
    // Appending moved the date to the present; putting 29 back leaves growth, not a newer date, as
    // the sign that the cached result is stale. The other 23 candidates stay cached.
    setModified(sessions() / "2025/01/15/rollout-129.jsonl", 29);
    result = read();
    EXPECT_EQ(reader.lastStatistics().filesOpened, 1);  // grew: read again
    EXPECT_EQ(fiveHourUsed(result), 51);
}

TEST_F(CodexReader, EqualModificationTimesOrderByName) {
    writeLog("2025/01/15/rollout-a.jsonl", line("2025-01-15T09:00:00Z", 1) + "\n", 5);
    writeLog("2025/01/15/rollout-b.jsonl", line("2025-01-15T09:00:00Z", 2) + "\n", 5);
    // With equal dates the greater name is ranked as the newer file, and the newer file wins a
    // timestamp tie.
    EXPECT_EQ(fiveHourUsed(read()), 2);
}

TEST_F(CodexReader, ReadsOnlyTheTail) {
    const std::string good = line("2025-01-15T09:00:00Z", 7) + "\n";
    // The first line straddles the tail's start: its remainder must not count even though it is
    // a complete-looking record.
    std::string content = line("2025-01-15T09:30:00Z", 1) + "\n";
    const std::string filler = std::string(1000, 'z') + "\n";
    // The strict comparison leaves at least one byte free after the last filler, so the count of
    // 'y' below, which subtracts one for the line feed, cannot drop below zero.
    while (content.size() + filler.size() < 2000000 - good.size())
        content += filler;
    content += std::string(2000000 - good.size() - content.size() - 1, 'y') + "\n";
    content += good;
    ASSERT_EQ(content.size(), 2000000u);
    writeLog("2025/01/15/rollout-a.jsonl", content);
    auto result = read();
    // Of 2,000,000 bytes only the last 1,048,577 are read, from offset 951,423 on.
    EXPECT_EQ(reader.lastStatistics().bytesRead, CodexUsageReader::tailBytes);
    EXPECT_EQ(fiveHourUsed(result), 7);

    // A tail that starts right after a line feed still drops its first piece: the reader cannot
    // know the line began there.
    const std::string straddling = line("2025-01-15T09:30:00Z", 3) + "\n";
    // Nine letters and a line feed make 10 bytes. The file is 10 bytes longer than the tail, so
    // the tail begins exactly at the 09:30 record, which would win over 09:00 if it were kept.
    std::string exact = std::string(9, 'q') + "\n" + straddling;
    exact += std::string(CodexUsageReader::tailBytes + 10 - exact.size() - good.size() - 1, 'r') + "\n" + good;
    ASSERT_EQ(exact.size(), static_cast<std::size_t>(CodexUsageReader::tailBytes + 10));
    writeLog("2025/01/15/rollout-a.jsonl", exact, 1);
    EXPECT_EQ(fiveHourUsed(read()), 7);

    // Exactly 1,048,577 bytes: nothing is dropped at the front.
    std::string whole = straddling;
    // Fills the file to exactly the tail size, so reading starts at byte 0, where a line is known
    // to begin, and the 09:30 record counts.
    whole += std::string(CodexUsageReader::tailBytes - whole.size() - 1, 's') + "\n";
    ASSERT_EQ(whole.size(), static_cast<std::size_t>(CodexUsageReader::tailBytes));
    writeLog("2025/01/15/rollout-a.jsonl", whole, 2);
    EXPECT_EQ(fiveHourUsed(read()), 3);
}

TEST_F(CodexReader, FilesThatAreNotLogsAndFolderErrors) {
    // No bookmark can be made for a missing folder, so the read gets an empty one.
    EXPECT_EQ(read().error, CodexUsageReader::AccessError::bookmark);  // no sessions folder
    EXPECT_EQ(read(QByteArray("{}")).error, CodexUsageReader::AccessError::bookmark);

    std::filesystem::create_directories(sessions());
    // An empty folder is a normal state: neither an error nor a measurement.
    auto result = read();
    EXPECT_FALSE(result.error);
    EXPECT_FALSE(result.measurement);

    // A FIFO and an unreadable file named like logs: never a hang; all candidates failing is a
    // folder error, some failing leaves the others.
    std::filesystem::create_directories(sessions() / "2025/01/15");
    // Opening a FIFO for reading normally blocks until a writer appears, so the reader must sort
    // it out by file type, not by name.
    ASSERT_EQ(::mkfifo((sessions() / "2025/01/15/rollout-x.jsonl").c_str(), 0600), 0);
    result = read();
    EXPECT_FALSE(result.error);  // a FIFO is no candidate at all
    const auto locked = writeLog("2025/01/14/rollout-x.jsonl", line("2025-01-15T09:00:00Z") + "\n");
    ::chmod(locked.c_str(), 0);
    // Root can read files whatever their mode, so the permission checks mean nothing there and are
    // skipped.
    if (::geteuid() != 0) {
        EXPECT_EQ(read().error, CodexUsageReader::AccessError::folder);
        writeLog("2025/01/13/rollout-y.jsonl", line("2025-01-15T08:00:00Z", 9) + "\n");
        EXPECT_EQ(fiveHourUsed(read()), 9);
    }
    ::chmod(sessions().c_str(), 0);
    if (::geteuid() != 0) {
        // The folder still exists, so a bookmark can be made for it; listing it is what fails,
        // which gives the folder error and not the bookmark one.
        EXPECT_EQ(read().error, CodexUsageReader::AccessError::folder);
    }
    ::chmod(sessions().c_str(), 0755);
    ::chmod(locked.c_str(), 0644);
}

TEST_F(CodexReader, BookmarkResolution) {
    writeLog("2025/01/15/rollout-a.jsonl", line("2025-01-15T09:00:00Z") + "\n");
    const auto bookmark = CodexUsageReader::makeBookmark(sessions());
    ASSERT_TRUE(bookmark);
    EXPECT_FALSE(read(bookmark).refreshedBookmark);

    // Another folder at the same path: the read works and hands back a renewed bookmark.
    std::filesystem::rename(sessions(), dir.path() / "old");
    writeLog("2025/01/15/rollout-a.jsonl", line("2025-01-15T09:00:00Z") + "\n");
    auto result = read(bookmark);
    ASSERT_TRUE(result.measurement);
    ASSERT_TRUE(result.refreshedBookmark);
    // The renewed bookmark matches the new folder, so it is not renewed a second time.
    EXPECT_FALSE(read(result.refreshedBookmark).refreshedBookmark);

    // A link at the path is never followed.
    std::filesystem::remove_all(sessions());
    // The link leads to a real folder with a readable log, so only the link itself can be the
    // reason for the refusal.
    std::filesystem::create_directory_symlink(dir.path() / "old", sessions());
    EXPECT_EQ(read(bookmark).error, CodexUsageReader::AccessError::bookmark);
    EXPECT_FALSE(CodexUsageReader::makeBookmark(sessions()));
}

TEST_F(CodexReader, EntryBudgetStopsTheWalk) {
    writeLog("2025/01/14/rollout-old.jsonl", line("2025-01-15T09:00:00Z", 5) + "\n", -50);
    const auto day = sessions() / "2025/01/15";
    std::filesystem::create_directories(day);
    // These names are no candidates, yet every entry counts towards the budget. The newer day is
    // walked first and its 9,000 entries exceed 8,192, so the valid log of the day before is not
    // reached.
    for (int i = 0; i < 9000; ++i)
        ::close(::open((day / ("other-" + std::to_string(i))).c_str(), O_CREAT | O_WRONLY, 0644));
    // The older day lies beyond the 8,192 entries the newer day used up.
    EXPECT_FALSE(read().measurement);
}

TEST_F(CodexReader, CancelledPassLeavesTheCache) {
    writeLog("2025/01/15/rollout-a.jsonl", line("2025-01-15T09:00:00Z") + "\n");
    const auto bookmark = CodexUsageReader::makeBookmark(sessions());
    read(bookmark);
    // Set before the pass begins, so the reader has to notice it without any change during the
    // read.
    std::atomic<bool> cancelled{true};
    EXPECT_TRUE(reader.read(*bookmark, [] { return kNow; }, &cancelled).cancelled);
    read(bookmark);
    // Zero opened files shows that the cancelled pass neither emptied nor replaced what the first
    // read had cached.
    EXPECT_EQ(reader.lastStatistics().filesOpened, 0);
}

TEST_F(CodexReader, CommandLineProgram) {
    writeLog("2025/01/15/rollout-a.jsonl", line("2025-01-15T10:00:00Z") + "\n");
    const auto program = std::filesystem::path(BREVOLD_CODEX_USAGE_READ);
    auto run = usage_test::runProcess({program.string(), sessions().string(), "--twice"});
    EXPECT_EQ(run.exitStatus, 0);
    // The first line with its line feed. The whole output must be this line twice, so a second
    // read inside one process gives the same answer as the first.
    const auto first = run.output.substr(0, run.output.find('\n') + 1);
    EXPECT_EQ(run.output, first + first);
    EXPECT_NE(first.find(R"("fiveHour":{"resetsAt":758637600.0,"usedPercent":12.5})"), std::string::npos) << first;
    run = usage_test::runProcess({program.string(), (dir.path() / "nothing").string()});
    EXPECT_EQ(run.output, "{\"error\":\"bookmark\"}\n");
}
