// Benchmarks of the AI usage monitor, run by hand:
//  1. the Codex session-log reader over 2,000 rollout files (about 1 GiB) in 400 day folders:
//     a cold pass (file pages evicted with POSIX_FADV_DONTNEED) against the same walk plus reading
//     the same 24 tails unparsed (goal: at most 1.5x, file bytes read at most 24 x 1,048,577), and
//     a warm pass (no file opened) against `find -printf '%T@ %s'` (goal: at most 2x);
//  2. dense tails: 24 files whose every line is a rate-limit event, against `jq` filtering the same
//     tails (goal: at most 0.5x);
//  3. the background switch with the real login item (the Brevold Usage fixture): median
//     setEnabled to `enabled`, and the longest stall of the main thread meanwhile (goal: none over 16 ms).
// usage_monitor_bench [--keep] [scratch-folder]
#include "app/usage/model/BundledUsageService.h"
#include "app/usage/model/CodexUsageReader.h"
#include "platform/clock/Clock.h"
#include "platform/defaults/Defaults.h"
#include "usage/control/UsageControl.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

using namespace brevold;
using Steady = std::chrono::steady_clock;

namespace {

double ms(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Takes a copy, so the caller's samples keep their order. With an even count it returns the upper
// of the two middle values, and with no samples 0.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Formats Unix seconds as UTC, so 0 becomes 1970-01-01T00:00:00Z. The 20 characters and the final
// null fit the buffer.
std::string stamp(std::int64_t unix) {
    char text[32];
    const time_t t = unix;
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&t));
    return text;
}

// One token_count event as a JSON line. Both reset times are relative to the event: the primary
// window resets an hour after it, the secondary a day after it.
std::string eventLine(std::int64_t unix, double used) {
    return R"({"timestamp":")" + stamp(unix) +
           R"(","type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":1234,"output_tokens":567}},"rate_limits":{"limit_id":"codex","primary":{"used_percent":)" +
           std::to_string(used) + R"(,"window_minutes":300,"resets_at":)" + std::to_string(unix + 3600) +
           R"(},"secondary":{"used_percent":40.0,"window_minutes":10080,"resets_at":)" + std::to_string(unix + 86400) + "}}}}\n";
}

// A line with neither the event type nor the rate_limits key, which a reader has to pass over. Its
// text says "rate limits" with a space, so a search for the key does not match it.
std::string fillerLine(std::int64_t unix, int i) {
    return R"({"timestamp":")" + stamp(unix) + R"(","type":"response_item","payload":{"type":"message","role":"assistant","content":[{"type":"output_text","text":"line )" +
           std::to_string(i) + R"( of a long answer that carries no rate limits at all, padded to look like a real one"}]}})" + "\n";
}

// Sets access and modification time to a whole second. Without it all generated files would carry
// the moment of writing, whatever day folder they are in.
void setModified(const std::string& path, std::int64_t unix) {
    timeval times[2] = {{static_cast<time_t>(unix), 0}, {static_cast<time_t>(unix), 0}};
    ::utimes(path.c_str(), times);
}

// Writes `size` bytes of log lines, a rate-limit event every `eventEvery` lines.
void writeLog(const std::string& path, std::size_t size, std::int64_t unix, int eventEvery, double used) {
    std::string content;
    // The loop ends with the first line that reaches the size, so the content can run over by part
    // of a line; the extra 1024 bytes leave room for that without a reallocation.
    content.reserve(size + 1024);
    int i = 0;
    while (content.size() < size) {
        content += (eventEvery > 0 && i % eventEvery == 0) ? eventLine(unix - 600 + i / 100, used) : fillerLine(unix, i);
        ++i;
    }
    // The stream is closed at the end of this statement. The time must be set after that, because
    // a later write would move it to the present.
    std::ofstream(path, std::ios::binary) << content;
    setModified(path, unix);
}

// Drops the files' pages from the page cache so that the next pass reads from disk.
// POSIX_FADV_DONTNEED leaves dirty pages in place, so fdatasync has to write them out first; a
// length of 0 means up to the end of the file. Folder entries and inodes may stay cached.
void evict(const std::vector<std::string>& files) {
    for (const auto& file : files) {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        ::fdatasync(fd);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

// The comparison walk: the same dated folders and candidates, and the same 24 tails read whole
// without looking at them.
std::int64_t walkAndReadTails(const std::string& sessions, const std::vector<std::string>& tails) {
    std::int64_t entries = 0;
    // Returns the names in a folder in descending order, which for dated folders puts the newest
    // first. Names starting with a dot are skipped, and a folder that cannot be opened gives an
    // empty list.
    const auto list = [](const std::string& folder) {
        std::vector<std::string> names;
        if (DIR* d = ::opendir(folder.c_str())) {
            while (const dirent* e = ::readdir(d))
                if (e->d_name[0] != '.')
                    names.emplace_back(e->d_name);
            ::closedir(d);
        }
        std::sort(names.begin(), names.end(), std::greater<>());
        return names;
    };
    for (const auto& year : list(sessions))
        for (const auto& month : list(sessions + "/" + year))
            for (const auto& day : list(sessions + "/" + year + "/" + month))
                for (const auto& file : list(sessions + "/" + year + "/" + month + "/" + day)) {
                    // The result is not used; the call is here so that the baseline also pays for
                    // looking up each file's size and time.
                    struct stat st {};
                    ::stat((sessions + "/" + year + "/" + month + "/" + day + "/" + file).c_str(), &st);
                    ++entries;
                }
    std::string buffer(CodexUsageReader::tailBytes, '\0');
    for (const auto& tail : tails) {
        const int fd = ::open(tail.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        ::fstat(fd, &st);
        // A tail is the last tailBytes of a file, or the whole file if it is shorter. With a limit
        // of 1,048,577 bytes, a file of 2,000,000 bytes is read from offset 951,423.
        const off_t start = std::max<off_t>(0, st.st_size - CodexUsageReader::tailBytes);
        std::size_t got = 0;
        // pread may return less than asked for, so it is repeated until the buffer is full, the
        // file ends or an error occurs.
        while (got < buffer.size()) {
            const ssize_t n = ::pread(fd, buffer.data() + got, buffer.size() - got, start + static_cast<off_t>(got));
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        ::close(fd);
    }
    return entries;
}

// Returns milliseconds, like the other samples, including the time to start the process. Output
// goes to the null device, so passing it through a pipe is not part of the measurement.
double runSeconds(const QString& program, const QStringList& args) {
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    const auto start = Steady::now();
    process.start(program, args);
    process.waitForFinished(-1);
    return ms(Steady::now() - start);
}

void readerBenchmarks(const std::string& scratch) {
    const std::string sessions = scratch + "/sessions";
    std::vector<std::string> files;
    std::vector<std::string> newest;
    const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    std::printf("making 2,000 rollout files in 400 day folders...\n");
    std::int64_t total = 0;
    // Runs on across the day folders, from the newest file to the oldest, because both the day and
    // the minute within it go backwards. The 24 newest are therefore the five files of each of
    // days 0 to 3 and the first four of day 4.
    int file = 0;
    for (int day = 0; day < 400; ++day) {
        const std::int64_t dayUnix = now - static_cast<std::int64_t>(day) * 86400;
        const time_t t = dayUnix;
        char folder[32];
        std::strftime(folder, sizeof folder, "%Y/%m/%d", std::gmtime(&t));
        const std::string dir = sessions + "/" + folder;
        std::filesystem::create_directories(dir);
        for (int k = 0; k < 5; ++k, ++file) {
            const std::string path = dir + "/rollout-" + std::to_string(100000 + file) + ".jsonl";
            // The 24 newest files are 2 MB long, the rest about 512 KiB: about 1 GiB in all.
            const bool isNew = file < 24;
            // 24 files of 2,000,000 bytes and 1,976 of 524,288 bytes make 1,083,993,088 bytes,
            // printed as 1.01 GiB.
            const std::size_t size = isNew ? 2000000 : 512 * 1024;
            // The percentage tells files apart in the printed reading: file 0, the newest, has 10,
            // file 1 has 11, and the values repeat after 50 files.
            writeLog(path, size, dayUnix - k * 60, 400, 10 + file % 50);
            files.push_back(path);
            if (isNew)
                newest.push_back(path);
            total += static_cast<std::int64_t>(size);
        }
    }
    std::printf("  %zu files, %.2f GiB\n", files.size(), total / 1073741824.0);

    const auto bookmark = CodexUsageReader::makeBookmark(sessions);
    WallClock wall;
    std::vector<double> cold, baseline;
    CodexUsageReader::Statistics stats;
    std::string reading;
    // Both passes start right after an eviction, so neither profits from pages the other has
    // loaded. The reader is new in each round, so it brings no knowledge from the round before.
    // Statistics and reading are those of the last round.
    for (int round = 0; round < 9; ++round) {
        evict(files);
        CodexUsageReader reader;
        auto start = Steady::now();
        const auto result = reader.read(*bookmark, [&] { return wall.now(); });
        cold.push_back(ms(Steady::now() - start));
        stats = reader.lastStatistics();
        reading = codexReadingJson(result);
        evict(files);
        start = Steady::now();
        walkAndReadTails(sessions, newest);
        baseline.push_back(ms(Steady::now() - start));
    }
    std::printf("reading found: %s\n", reading.c_str());
    std::printf("cold pass: median %.1f ms; walk + 24 tails unparsed: median %.1f ms; ratio %.2f (goal <= 1.5)\n",
                median(cold), median(baseline), median(cold) / median(baseline));
    std::printf("  files opened %d, file bytes read %lld (limit %lld), lines decoded %d\n", stats.filesOpened,
                static_cast<long long>(stats.bytesRead), 24LL * CodexUsageReader::tailBytes, stats.linesDecoded);

    // The same reader is used for all warm passes. Its first, untimed read gives it what the later
    // ones can build on, and the log files do not change in between.
    CodexUsageReader warmReader;
    warmReader.read(*bookmark, [&] { return wall.now(); });
    std::vector<double> warm, find;
    for (int round = 0; round < 7; ++round) {
        auto start = Steady::now();
        warmReader.read(*bookmark, [&] { return wall.now(); });
        warm.push_back(ms(Steady::now() - start));
        // find starts as a new process each round, and that start is part of its time. The doubled
        // backslash hands find the two characters \n, which it turns into a line break itself.
        find.push_back(runSeconds(QStringLiteral("find"), {QString::fromStdString(sessions), QStringLiteral("-printf"),
                                                            QStringLiteral("%T@ %s\\n")}));
    }
    std::printf("warm pass: median %.2f ms, files opened %d; find -printf '%%T@ %%s': median %.2f ms; ratio %.2f (goal <= 2)\n",
                median(warm), warmReader.lastStatistics().filesOpened, median(find), median(warm) / median(find));

    // Dense tails: 24 files of 1 MiB whose every line is a rate-limit event.
    const std::string dense = scratch + "/dense/sessions";
    // The dense files get a sessions root of their own, so the 2,000 files above do not enter this
    // comparison.
    const time_t t = now;
    char folder[32];
    std::strftime(folder, sizeof folder, "%Y/%m/%d", std::gmtime(&t));
    std::filesystem::create_directories(dense + "/" + folder);
    // The filter keeps the same kind of line that eventLine() writes. The file paths are appended
    // after it, so one jq process handles all 24 files.
    QStringList jqArgs{QStringLiteral("-c"), QStringLiteral(
        R"(select(.type == "event_msg" and .payload.type == "token_count" and .payload.rate_limits != null) | [.timestamp, .payload.rate_limits])")};
    for (int k = 0; k < 24; ++k) {
        const std::string path = dense + "/" + folder + "/rollout-" + std::to_string(k) + ".jsonl";
        // Staying 2,048 bytes below tailBytes leaves room for the last line to run over, so each
        // file still fits into one tail. jq, which reads whole files, thus gets the same bytes as
        // the reader.
        writeLog(path, CodexUsageReader::tailBytes - 2048, now - 60 - k, 1, 20 + k);
        jqArgs << QString::fromStdString(path);
    }
    const auto denseBookmark = CodexUsageReader::makeBookmark(dense);
    std::vector<double> ours, jq;
    int lines = 0;
    // Nothing is evicted here, since this comparison is about decoding and not about the disk. A
    // new reader in each round makes it decode the lines again.
    for (int round = 0; round < 5; ++round) {
        CodexUsageReader reader;
        const auto start = Steady::now();
        reader.read(*denseBookmark, [&] { return wall.now(); });
        ours.push_back(ms(Steady::now() - start));
        lines = reader.lastStatistics().linesDecoded;
        jq.push_back(runSeconds(QStringLiteral("jq"), jqArgs));
    }
    std::printf("dense tails (%d lines decoded): median %.1f ms; jq: median %.1f ms; ratio %.2f (goal <= 0.5)\n", lines,
                median(ours), median(jq), median(ours) / median(jq));
}

// Sets exitStatus to 1 if a switch ends in the wrong state and otherwise leaves it as it was.
void switchBenchmark(const std::string& scratch, int& exitStatus) {
    // A bundle of our own with the fixture login item, whose service manager keeps its state in a file.
    const std::string app = scratch + "/Brevold.app";
    const std::string macOS = app + "/Contents/Library/LoginItems/Brevold Usage.app/Contents/MacOS";
    std::filesystem::create_directories(macOS);
    // Overwriting lets a scratch folder kept from an earlier run be used again.
    std::filesystem::copy_file(BREVOLD_BENCH_USAGE_SETUP_FIXTURE, macOS + "/Brevold Usage",
                               std::filesystem::copy_options::overwrite_existing);
    ::chmod((macOS + "/Brevold Usage").c_str(), 0755);
    // The fixture sits in a bundle layout too: two levels above its executable is the folder with
    // Info.json, which goes to the same place in the new bundle.
    std::filesystem::copy_file(std::filesystem::path(BREVOLD_BENCH_USAGE_SETUP_FIXTURE).parent_path().parent_path() / "Info.json",
                               std::filesystem::path(macOS).parent_path() / "Info.json",
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::create_directories(scratch + "/state");
    ::setenv("XDG_STATE_HOME", (scratch + "/state").c_str(), 1);
    // This file stands for the service manager's state. Both environment variables are set before
    // the service is created, so the user's real state folder is not the one named.
    const std::string serviceState = scratch + "/service.json";
    ::setenv("BREVOLD_TEST_SERVICE_STATE", serviceState.c_str(), 1);

    Defaults defaults{QString()};
    WallClock wall;
    BundledUsageService::Environment environment;
    // The environment holds pointers to defaults and wall. They are declared before the service
    // and so are destroyed after it.
    environment.defaults = &defaults;
    environment.mainBundleIdentifier = UsageControl::appBundleIdentifier();
    environment.mainBundlePath = app;
    environment.container = [] { return UsageControl::containerURL(); };
    environment.wall = &wall;
    BundledUsageService service(environment);

    // The main thread's longest gap between two 1 ms timer ticks while the switch runs.
    double longestGap = 0;
    auto lastTick = Steady::now();
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    // A tick can only arrive when the main thread returns to its event loop. If a call blocks that
    // thread for 30 ms, the next tick records a gap of about 30 ms.
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const auto now = Steady::now();
        longestGap = std::max(longestGap, ms(now - lastTick));
        lastTick = now;
    });
    // The same measure with nothing running, for comparison on a loaded machine.
    lastTick = Steady::now();
    ticker.start();
    QElapsedTimer idle;
    idle.start();
    while (idle.elapsed() < 3000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    ticker.stop();
    // Keeps the idle figure apart and starts again from zero, so that the switch runs are measured
    // on their own.
    const double idleGap = longestGap;
    longestGap = 0;

    std::vector<double> enable;
    for (int round = 0; round < 15; ++round) {
        // Each round switches on and then off, which gives 30 switches in all.
        for (const bool on : {true, false}) {
            // Written before every switch, so each one starts from a known status and does not
            // depend on how the previous one ended. The second entry names the status that
            // registering or unregistering leads to.
            std::ofstream(serviceState, std::ios::trunc)
                << (on ? R"({"status":"notRegistered","afterRegister":"enabled"})"
                       : R"({"status":"enabled","afterUnregister":"notRegistered"})");
            // The ticker was stopped since the last switch. Without this reset the pause would
            // count as a stall.
            lastTick = Steady::now();
            ticker.start();
            const auto start = Steady::now();
            service.setEnabled(on);
            // The loop keeps handling events while the change is under way, so the ticker goes on
            // measuring.
            while (service.isChanging())
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
            // Only switching on is timed, giving 15 samples. Switching off still counts towards
            // the longest gap.
            if (on)
                enable.push_back(ms(Steady::now() - start));
            ticker.stop();
            if (service.status() != (on ? UsageControl::Status::enabled : UsageControl::Status::disabled)) {
                std::printf("switch run %d ended with %s\n", round, std::string(UsageControl::rawValue(service.status())).c_str());
                exitStatus = 1;
            }
        }
    }
    std::printf("switch with the real login item: setEnabled(true) to enabled median %.1f ms (max %.1f ms over %zu runs); "
                "longest main-thread gap %.1f ms (goal <= 16; %.1f ms with nothing running)\n",
                median(enable), *std::max_element(enable.begin(), enable.end()), enable.size(), longestGap, idleGap);
}

} // namespace

int main(int argc, char** argv) {
    // The timers, processEvents and QProcess used below need an application object, so it is
    // created first.
    QCoreApplication app(argc, argv);
    bool keep = false;
    std::string scratch;
    // Any argument other than --keep is taken as the scratch folder, and the last one wins.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--keep") == 0)
            keep = true;
        else
            scratch = argv[i];
    }
    if (scratch.empty()) {
        char templ[] = "/tmp/usage-monitor-bench-XXXXXX";
        scratch = ::mkdtemp(templ);
    }
    int exitStatus = 0;
    readerBenchmarks(scratch);
    switchBenchmark(scratch, exitStatus);
    // Without --keep the scratch folder is deleted with everything in it, also when it was named
    // on the command line.
    if (!keep)
        std::filesystem::remove_all(scratch);
    // A missed time goal shows only in the printed ratios; the exit status reflects the end states
    // of the switch runs.
    return exitStatus;
}
