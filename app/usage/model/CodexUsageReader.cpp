/*
 * Finds the newest Codex rate-limit reading in the session logs below a bookmarked folder. read
 * resolves the bookmark and opens the folder, candidates walks the year, month and day folders and
 * keeps the most recently modified logs, and readFile searches the tail of each log from its last
 * line backwards. latestMeasurement joins these and keeps the latest result. The cache, the tail
 * buffer and the statistics are shared between calls, so read holds the mutex from start to end.
 */
#include "app/usage/model/CodexUsageReader.h"

#include "app/usage/model/FolderBookmark.h"
#include "app/usage/model/InternetDateTime.h"
#include "platform/clock/Clock.h"
#include "usage/control/StrictJson.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brevold {

namespace {

using nlohmann::json;

constexpr int kYears = 3;
constexpr int kMonths = 12;
constexpr int kDays = 31;
// Shared by the whole walk. The three limits above would allow 3 × 12 × 31 = 1116 day folders, so
// this budget can end the walk first.
constexpr int kDayBudget = 366;
// Also shared by the whole walk. Each entry of a day folder that is not hidden uses one, whether
// or not it is a log.
constexpr int kEntryBudget = 8192;
// Seconds by which a line's timestamp may run ahead of the clock before readFile ignores the line.
constexpr double kFutureTolerance = 300;

// The order matters: readFile takes the last entry for its first search, and holdsNeedles then
// requires all three in the line.
constexpr std::string_view kNeedles[] = {"\"event_msg\"", "\"token_count\"", "\"rate_limits\""};

// Owns one descriptor and closes it on scope exit; -1 means none. Copying is deleted because two
// owners would close the same number twice, possibly after the system had given it to another
// file.
class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }

private:
    int m_fd;
};

// O_NOFOLLOW refuses a link only in the last component of `name`. That is why the walk opens one
// folder level at a time instead of a joined path.
int openFolderAt(int parent, const char* name) {
    return ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// A null flag means that the caller cannot cancel.
bool isCancelled(const std::atomic<bool>* cancelled) { return cancelled && cancelled->load(); }

double referenceSeconds(const timespec& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9 - kReferenceDateUnixSeconds;
}

// Calls `visit(name, d_type)` for every entry of the folder that is not hidden; false when the
// folder cannot be listed. `visit` returns false to stop.
template <typename Visit> bool forEachEntry(int folderFd, Visit visit) {
    // closedir also closes the descriptor it was given, so a duplicate is handed over and the
    // caller's stays open. The duplicate shares its read position with the original, hence the
    // rewind before reading.
    const int copy = ::fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return false;
    DIR* dir = ::fdopendir(copy);
    // fdopendir takes over the descriptor only when it succeeds; on failure the copy still has to
    // be closed here.
    if (!dir) {
        ::close(copy);
        return false;
    }
    ::rewinddir(dir);
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        if (!visit(entry->d_name, entry->d_type))
            break;
    }
    ::closedir(dir);
    return true;
}

// Sub-folders named by exactly `length` ASCII digits that are real folders (not links),
// greatest name first; none when the folder cannot be listed.
std::optional<std::vector<std::string>> listDatedFolders(int folderFd, std::size_t length) {
    std::vector<std::string> names;
    const bool listed = forEachEntry(folderFd, [&](const char* name, unsigned char type) {
        const std::string_view n(name);
        if (n.size() != length || !std::all_of(n.begin(), n.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return true;
        // Some file systems do not report an entry's type, so it is looked up, without following a
        // link.
        if (type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(folderFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
                return true;
        } else if (type != DT_DIR) {
            return true;
        }
        names.emplace_back(n);
        return true;
    });
    if (!listed)
        return std::nullopt;
    // All names have the same number of digits, so text order is also numeric order: "12" sorts
    // before "09" here.
    std::sort(names.begin(), names.end(), std::greater<>());
    return names;
}

// The extension is what follows the last dot: "rollout-a.jsonl" passes, "rollout-a.jsonl.bak" does
// not.
bool isLogName(std::string_view name) {
    if (!name.starts_with("rollout-"))
        return false;
    const auto dot = name.rfind('.');
    return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "jsonl";
}

const json* member(const json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// A window of the rate-limits record; none when it is missing, null or does not decode.
std::optional<CodexUsageMeasurement::Event::Limits::Window> limitsWindow(const json& limits, const char* key) {
    const json* w = member(limits, key);
    if (!w || !w->is_object())
        return std::nullopt;
    const json* used = member(*w, "used_percent");
    const json* minutes = member(*w, "window_minutes");
    const auto usedPercent = used ? strictNumber(*used) : std::nullopt;
    const auto windowMinutes = minutes ? strictInteger(*minutes) : std::nullopt;
    if (!usedPercent || !windowMinutes)
        return std::nullopt;
    CodexUsageMeasurement::Event::Limits::Window window{*usedPercent, *windowMinutes, std::nullopt};
    // Unlike the percentage and the minutes, a reset that is not an integer costs only the reset
    // time, and the window is kept.
    if (const json* reset = member(*w, "resets_at"))
        window.resetsAt = strictInteger(*reset);
    return window;
}

struct LineEvent {
    std::string timestamp;
    CodexUsageMeasurement::Event::Limits limits;
};

// The needle filter only shows that the words occur somewhere in the line. This checks that they
// stand in the right members, so a message that merely quotes them is refused.
std::optional<LineEvent> decodeLine(std::string_view line) {
    const auto document = parseStrictJson(line);
    if (!document)
        return std::nullopt;
    const json* type = member(*document, "type");
    const json* timestamp = member(*document, "timestamp");
    const json* payload = member(*document, "payload");
    if (!type || !type->is_string() || !timestamp || !timestamp->is_string() || !payload || !payload->is_object())
        return std::nullopt;
    if (type->get_ref<const std::string&>() != "event_msg")
        return std::nullopt;
    const json* payloadType = member(*payload, "type");
    const json* limits = member(*payload, "rate_limits");
    if (!payloadType || !payloadType->is_string() || payloadType->get_ref<const std::string&>() != "token_count" ||
        !limits || !limits->is_object())
        return std::nullopt;
    LineEvent event;
    event.timestamp = timestamp->get<std::string>();
    // A missing or null limit_id leaves the id empty, which readFile accepts as Codex; an id of
    // another type refuses the line.
    if (const json* id = member(*limits, "limit_id"); id && !id->is_null()) {
        if (!id->is_string())
            return std::nullopt;
        event.limits.id = QString::fromStdString(id->get<std::string>());
    }
    // Either window may come back empty, or both. The line still decodes, and readFile drops it
    // when no window is left.
    event.limits.primary = limitsWindow(*limits, "primary");
    event.limits.secondary = limitsWindow(*limits, "secondary");
    return event;
}

// The line's timestamp read without decoding it, when the line names "timestamp" exactly once
// (a key's quotes are never escaped, so the name inside a string cannot match) and its value is
// a plain string; none otherwise. A line whose only "timestamp" is not its own member is refused
// by the decoder anyway, so this date decides nothing the decoder would not.
std::optional<double> quickTimestamp(std::string_view piece) {
    static constexpr std::string_view key = "\"timestamp\"";
    const std::size_t at = piece.find(key);
    if (at == std::string_view::npos || piece.find(key, at + key.size()) != std::string_view::npos)
        return std::nullopt;
    std::size_t i = at + key.size();
    const auto skipSpace = [&] {
        while (i < piece.size() && (piece[i] == ' ' || piece[i] == '\t' || piece[i] == '\r'))
            ++i;
    };
    skipSpace();
    if (i >= piece.size() || piece[i] != ':')
        return std::nullopt;
    ++i;
    skipSpace();
    if (i >= piece.size() || piece[i] != '"')
        return std::nullopt;
    // Stops at the first quote even if it is escaped. The value then ends in a backslash, which
    // the next check refuses, and the line goes to the full decoder.
    const std::size_t end = piece.find('"', i + 1);
    if (end == std::string_view::npos)
        return std::nullopt;
    const std::string_view value = piece.substr(i + 1, end - i - 1);
    if (value.find('\\') != std::string_view::npos)
        return std::nullopt;
    return parseInternetDateTime(value);
}

// A plain byte search that spares most unrelated lines the cost of JSON parsing.
bool holdsNeedles(std::string_view piece) {
    for (const auto needle : kNeedles)
        if (!::memmem(piece.data(), piece.size(), needle.data(), needle.size()))
            return false;
    return true;
}

} // namespace

std::optional<QByteArray> CodexUsageReader::makeBookmark(const std::filesystem::path& folder) {
    const auto bookmark = FolderBookmark::make(folder);
    if (!bookmark)
        return std::nullopt;
    return bookmark->encode();
}

// Waits for a running read to finish, since read holds the same mutex throughout, so the counters
// are never seen half updated.
CodexUsageReader::Statistics CodexUsageReader::lastStatistics() const {
    auto* self = const_cast<CodexUsageReader*>(this);
    std::lock_guard lock(self->m_mutex);
    return m_statistics;
}

CodexUsageReader::Result CodexUsageReader::read(const QByteArray& bookmarkData, const std::function<double()>& now,
                                                const std::atomic<bool>* cancelled) {
    std::lock_guard lock(m_mutex);
    m_statistics = {};
    Result result;
    const auto resolved = FolderBookmark::resolve(bookmarkData);
    if (!resolved) {
        result.error = AccessError::bookmark;
        return result;
    }
    // Keeps the folder open for the whole read. Listing and opening go through this descriptor, so
    // renaming the folder meanwhile does not send them elsewhere.
    const Fd sessions(openFolderAt(AT_FDCWD, resolved->path.c_str()));
    if (!sessions.valid()) {
        result.error = AccessError::folder;
        return result;
    }
    // The clock is read once, so the lines of every file are judged against the same moment.
    result = latestMeasurement(sessions.get(), resolved->path, now(), cancelled);
    if (result.error || result.cancelled)
        return result;
    // A stale bookmark is renewed only after its folder has been read without an error. If renewal
    // fails, the reading is still returned, just without a new bookmark.
    if (resolved->isStale)
        result.refreshedBookmark = makeBookmark(resolved->path);
    return result;
}

// Returns none both when the top folder cannot be listed and when the walk is cancelled;
// `wasCancelled` tells the two apart. An unreadable folder further down is merely skipped.
std::optional<std::vector<CodexUsageReader::Candidate>>
CodexUsageReader::candidates(int sessionsFd, const std::filesystem::path& sessions, const std::atomic<bool>* cancelled,
                             bool& wasCancelled) {
    wasCancelled = false;
    const auto years = listDatedFolders(sessionsFd, 4);
    if (!years)
        return std::nullopt;
    std::vector<Candidate> found;
    int entryBudget = kEntryBudget;
    int dayBudget = kDayBudget;
    bool stopped = false;
    // The lists run from the greatest name down, so when a budget runs out it is the oldest dates
    // that go unseen.
    for (int y = 0; y < kYears && y < static_cast<int>(years->size()) && !stopped; ++y) {
        const auto& year = (*years)[y];
        const Fd yearFd(openFolderAt(sessionsFd, year.c_str()));
        const auto months = yearFd.valid() ? listDatedFolders(yearFd.get(), 2) : std::nullopt;
        if (!months)
            continue;
        for (int m = 0; m < kMonths && m < static_cast<int>(months->size()) && !stopped; ++m) {
            const auto& month = (*months)[m];
            const Fd monthFd(openFolderAt(yearFd.get(), month.c_str()));
            const auto days = monthFd.valid() ? listDatedFolders(monthFd.get(), 2) : std::nullopt;
            if (!days)
                continue;
            for (int d = 0; d < kDays && d < static_cast<int>(days->size()) && !stopped; ++d) {
                if (isCancelled(cancelled)) {
                    wasCancelled = true;
                    return std::nullopt;
                }
                // `stopped` appears in all three loop conditions, so running out here ends the
                // month and year loops as well as this one.
                if (dayBudget == 0 || entryBudget < 1) {
                    stopped = true;
                    break;
                }
                --dayBudget;
                const auto& day = (*days)[d];
                const Fd dayFd(openFolderAt(monthFd.get(), day.c_str()));
                if (!dayFd.valid())
                    continue;
                forEachEntry(dayFd.get(), [&](const char* name, unsigned char type) {
                    if (entryBudget < 1) {
                        stopped = true;
                        return false;
                    }
                    --entryBudget;
                    // Turns away links, folders and other special entries by type before paying
                    // for a stat; an unknown type is settled by the stat below.
                    if (!isLogName(name) || (type != DT_REG && type != DT_UNKNOWN))
                        return true;
                    struct stat st {};
                    // Needed even for an entry already known to be a regular file, because its
                    // size and modification time decide the ranking and the cache match.
                    if (::fstatat(dayFd.get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
                        return true;
                    Candidate candidate;
                    // The components let openCandidate descend level by level again, while the
                    // joined path serves as the cache key.
                    candidate.components = {year, month, day, name};
                    candidate.url = (sessions / year / month / day / name).string();
                    candidate.modified = referenceSeconds(st.st_mtim);
                    candidate.byteCount = st.st_size;
                    found.push_back(std::move(candidate));
                    return true;
                });
            }
        }
    }
    // Ranks by modification time, not by folder date, so a session from an older day that is still
    // being written comes first. Equal times fall back to the greater file name, which keeps the
    // order repeatable.
    std::sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
        if (a.modified != b.modified)
            return a.modified > b.modified;
        return a.components.back() > b.components.back();
    });
    if (found.size() > static_cast<std::size_t>(maximumCandidates))
        found.resize(maximumCandidates);
    return found;
}

// Descends from the sessions folder one component at a time, so a link put in place of any level
// since the listing makes the open fail. The folder descriptors close on return; the file's passes
// to the caller, or -1 on failure.
int CodexUsageReader::openCandidate(int sessionsFd, const Candidate& candidate) {
    const Fd year(openFolderAt(sessionsFd, candidate.components[0].c_str()));
    if (!year.valid())
        return -1;
    const Fd month(openFolderAt(year.get(), candidate.components[1].c_str()));
    if (!month.valid())
        return -1;
    const Fd day(openFolderAt(month.get(), candidate.components[2].c_str()));
    if (!day.valid())
        return -1;
    // O_NONBLOCK keeps the open from hanging if a named pipe has taken the file's place; readFile
    // then refuses whatever is not a regular file.
    return ::openat(day.get(), candidate.components[3].c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
}

// `ok` separates two empty results: false means that the file could not be read, true that it was
// read and holds no usable line. Only the second is cached.
std::optional<CodexUsageMeasurement> CodexUsageReader::readFile(int fd, double now, bool& ok) {
    ok = false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    const off_t size = ::lseek(fd, 0, SEEK_END);
    if (size < 0)
        return std::nullopt;
    const off_t start = size >= tailBytes ? size - tailBytes : 0;
    // Allocated once and reused for later files. It is left uninitialized because only the first
    // `got` bytes are ever examined.
    if (!m_buffer)
        m_buffer = std::make_unique_for_overwrite<char[]>(tailBytes);
    char* const base = m_buffer.get();
    const std::size_t wanted = static_cast<std::size_t>(size - start);
    std::size_t got = 0;
    // pread may deliver less than asked or be interrupted by a signal, so it is repeated until the
    // tail is complete or the file ends.
    while (got < wanted) {
        const ssize_t n = ::pread(fd, base + got, wanted - got, start + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;  // the file shrank meanwhile: keep what was read
        got += static_cast<std::size_t>(n);
    }
    m_statistics.bytesRead += static_cast<std::int64_t>(got);
    ok = true;

    // Greater, not equal: a file of exactly tailBytes is read from offset 0, so its first line is
    // whole and must be kept.
    const bool dropFirst = size > tailBytes;
    // The bytes after the last line feed belong to a line still being written: never read.
    const void* lastFeed = ::memrchr(base, '\n', got);
    if (!lastFeed)
        return std::nullopt;
    // Offset of the last line feed. For the bytes "ab\ncd\nef" it is 5, so "ef" is left out.
    const std::size_t complete = static_cast<std::size_t>(static_cast<const char*>(lastFeed) - base);
    // Only lines holding the rarest needle can pass the filter: find them in one forward search,
    // then examine those lines from the last to the first.
    const std::string_view needle = kNeedles[2];
    std::vector<std::size_t> hits;
    for (const char* at = base; at < base + complete;) {
        const void* found = ::memmem(at, static_cast<std::size_t>(base + complete - at), needle.data(), needle.size());
        if (!found)
            break;
        hits.push_back(static_cast<std::size_t>(static_cast<const char*>(found) - base));
        at = static_cast<const char*>(found) + needle.size();
    }
    std::optional<CodexUsageMeasurement> best;
    std::size_t lastBegin = std::string_view::npos;
    for (auto hit = hits.rbegin(); hit != hits.rend(); ++hit) {
        // Widens the hit to its line. In "ab\ncd\n" a hit at 3 finds the feed at 2 before it and
        // the one at 5 after it, so the piece is bytes 3 to 4, "cd". With no feed before it, the
        // line starts at 0.
        const void* before = *hit > 0 ? ::memrchr(base, '\n', *hit) : nullptr;
        const std::size_t begin = before ? static_cast<std::size_t>(static_cast<const char*>(before) - base) + 1 : 0;
        // The hits are in ascending order, so those of one line are neighbours and comparing with
        // the previous start is enough.
        if (begin == lastBegin)
            continue;  // another needle of a line already examined
        lastBegin = begin;
        // The range includes the feed at `complete`, and each hit lies before it, so the search
        // cannot come back empty.
        const void* after = ::memchr(base + *hit, '\n', complete + 1 - *hit);
        const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(after) - base);
        const std::string_view piece(base + begin, end - begin);
        // The first piece may begin in the middle of a line when the tail starts inside the file.
        if ((begin == 0 && dropFirst) || piece.size() > maximumLineBytes || !holdsNeedles(piece))
            continue;
        // Once a result is held, a line that cannot be later is not decoded at all.
        if (best) {
            const auto quick = quickTimestamp(piece);
            // Of two lines with the same timestamp the one further down the file wins, because it
            // was examined first. A line whose date cannot be read quickly goes on to the decoder.
            if (quick && *quick <= best->observedAt())
                continue;
        }
        ++m_statistics.linesDecoded;
        if (auto event = decodeLine(piece)) {
            const bool codex = !event->limits.id || *event->limits.id == QStringLiteral("codex");
            const auto timestamp = codex ? parseInternetDateTime(event->timestamp) : std::nullopt;
            // The scan does not assume that the lines are in time order: an earlier line still
            // replaces the result if its timestamp is later.
            if (timestamp && *timestamp < now + kFutureTolerance && (!best || *timestamp > best->observedAt())) {
                CodexUsageMeasurement measurement(event->limits, *timestamp);
                // A line without windows never becomes the result, so it cannot hide an older line
                // that has them.
                if (measurement.hasWindows())
                    best = std::move(measurement);
            }
        }
    }
    return best;
}

CodexUsageReader::Result CodexUsageReader::latestMeasurement(int sessionsFd, const std::filesystem::path& sessions,
                                                             double now, const std::atomic<bool>* cancelled) {
    Result result;
    bool wasCancelled = false;
    const auto found = candidates(sessionsFd, sessions, cancelled, wasCancelled);
    if (wasCancelled) {
        result.cancelled = true;
        return result;
    }
    if (!found) {
        result.error = AccessError::folder;
        return result;
    }
    // Filled afresh with this run's candidates and swapped in only at the end. Files no longer
    // listed drop out, and a cancelled run leaves the previous cache as it was.
    std::map<std::string, CachedRead> cache;
    for (const auto& candidate : *found) {
        if (isCancelled(cancelled)) {
            result.cancelled = true;
            return result;
        }
        CachedRead entry;
        const auto old = m_cache.find(candidate.url);
        // The same size and modification time count as unchanged, so the file is not opened. This
        // also reuses the finding that a file holds no measurement.
        if (old != m_cache.end() && old->second.modified == candidate.modified &&
            old->second.byteCount == candidate.byteCount) {
            entry = old->second;
        } else {
            const Fd file(openCandidate(sessionsFd, candidate));
            // A file that cannot be opened or read is skipped without a cache entry, so the next
            // read tries it again.
            if (!file.valid())
                continue;
            ++m_statistics.filesOpened;
            bool ok = false;
            auto measurement = readFile(file.get(), now, ok);
            if (!ok)
                continue;
            entry = CachedRead{candidate.modified, candidate.byteCount, std::move(measurement)};
        }
        // Only a strictly later date replaces the result; on a tie the candidate with the better
        // rank stays. This has to precede the move into the cache, which empties `entry`.
        if (entry.measurement && (!result.measurement || entry.measurement->observedAt() > result.measurement->observedAt()))
            result.measurement = entry.measurement;
        cache[candidate.url] = std::move(entry);
    }
    m_cache = std::move(cache);
    // Logs were found but not one could be read, which is reported as a folder error. Finding no
    // logs at all is a normal result with neither measurement nor error.
    if (!found->empty() && m_cache.empty()) {
        result.measurement.reset();
        result.error = AccessError::folder;
    }
    return result;
}

std::string codexReadingJson(const CodexUsageReader::Result& result) {
    if (result.cancelled)
        return R"({"error":"cancelled"})";
    if (result.error)
        return *result.error == CodexUsageReader::AccessError::bookmark ? R"({"error":"bookmark"})" : R"({"error":"folder"})";
    // The three keys are present from the start as null, so a reading without a measurement has
    // the same shape as one with it.
    json out = {{"fiveHour", nullptr}, {"weekly", nullptr}, {"observedAt", nullptr}};
    if (result.measurement) {
        out["observedAt"] = result.measurement->observedAt();
        for (const auto& [duration, window] : result.measurement->windows()) {
            json w = {{"usedPercent", window.usedPercent}, {"resetsAt", nullptr}};
            if (window.resetsAt)
                w["resetsAt"] = *window.resetsAt;
            out[duration == CodexUsageMeasurement::Duration::fiveHour ? "fiveHour" : "weekly"] = std::move(w);
        }
    }
    return out.dump();
}

} // namespace brevold
