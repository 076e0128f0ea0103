#pragma once

#include "app/usage/model/CodexUsageRecords.h"

#include <QByteArray>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace brevold {

// Finds the newest Codex rate-limit reading in a connected `sessions` folder: the day folders
// (year/month/day, named by 4, 2 and 2 digits) newest first, the 24 newest "rollout-*.jsonl"
// files, the last 1,048,577 bytes of each, and only lines that carry all three member names
// before any JSON is decoded. A file unchanged since the last pass is not read again. Reads only.
// Every open goes through the folder descriptors above it without following links, so a folder
// swapped for a link after it was listed is never entered. Calls are serialised; each blocks, so
// run them on a worker.
class CodexUsageReader {
public:
    enum class AccessError { bookmark, folder };

    struct Candidate {
        std::vector<std::string> components;  // year, month, day, file name below `sessions`
        std::string url;                      // the full path: the cache key
        double modified = 0;                  // seconds since 2001
        std::int64_t byteCount = 0;
    };

    struct CachedRead {
        double modified = 0;
        std::int64_t byteCount = 0;
        std::optional<CodexUsageMeasurement> measurement;
    };

    struct Result {
        std::optional<CodexUsageMeasurement> measurement;
        std::optional<QByteArray> refreshedBookmark;
        std::optional<AccessError> error;
        bool cancelled = false;
    };

    // What the last pass did (tests and benchmarks).
    struct Statistics {
        int filesOpened = 0;
        std::int64_t bytesRead = 0;
        int linesDecoded = 0;
    };

    static constexpr std::int64_t tailBytes = 1048577;
    static constexpr std::size_t maximumLineBytes = 65536;
    static constexpr int maximumCandidates = 24;

    // `now` gives the wall-clock time (seconds since 2001); `cancelled` is polled per day folder
    // and per file.
    Result read(const QByteArray& bookmark, const std::function<double()>& now,
                const std::atomic<bool>* cancelled = nullptr);

    // A read-only bookmark of a folder; none when it cannot be made.
    static std::optional<QByteArray> makeBookmark(const std::filesystem::path& folder);

    Statistics lastStatistics() const;

    // The internal steps, for tests. `sessionsFd` is an open descriptor of the folder.
    std::optional<std::vector<Candidate>> candidates(int sessionsFd, const std::filesystem::path& sessions,
                                                     const std::atomic<bool>* cancelled, bool& wasCancelled);
    // The newest usable record of one open file; none when the file holds none. Fails (none in
    // `ok`) when it is not a regular file or cannot be read.
    std::optional<CodexUsageMeasurement> readFile(int fd, double now, bool& ok);

private:
    Result latestMeasurement(int sessionsFd, const std::filesystem::path& sessions, double now,
                             const std::atomic<bool>* cancelled);
    int openCandidate(int sessionsFd, const Candidate& candidate);

    std::mutex m_mutex;
    std::unique_ptr<char[]> m_buffer;  // one tail, reused by every file of every pass
    std::map<std::string, CachedRead> m_cache;
    Statistics m_statistics;
};

// The JSON line the test program prints for a result: the reading, or {"error": "<case>"}.
std::string codexReadingJson(const CodexUsageReader::Result& result);

} // namespace brevold
