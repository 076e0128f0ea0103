#pragma once

#include <QDate>
#include <QString>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <unordered_map>
#include <memory>
#include <optional>
#include <vector>

namespace brevold {

// One occurrence of a calendar event read from an iCalendar folder. Timed occurrences carry
// instants; all-day ones carry dates (the first day and the day after the last), which the
// reader of the agenda places at midnight of its own calendar.
struct CalendarOccurrence {
    QString identifier; // the event's UID (the file name when it has none)
    std::optional<QString> title;
    bool isAllDay = false;
    std::int64_t startMs = 0;
    std::int64_t endMs = 0;
    QDate startDate;
    QDate endDate;
};

// A due date as the file states it: a day, or a day with a time in a zone (none: floating).
struct CalendarDue {
    int year = 0, month = 0, day = 0;
    std::optional<int> hour, minute, second;
    std::optional<QString> timeZone;
};

// One incomplete to-do (reminder).
struct CalendarTodo {
    QString id; // "<collection>/<file>" ("#<uid>" added when a file holds several to-dos)
    std::optional<QString> title;
    std::optional<QString> list; // the collection's display name
    std::optional<CalendarDue> due;
    bool canComplete = false; // the collection folder is writable
    std::uint64_t revision = 0; // of the file's content when it was read
};

struct CalendarFailure {
    enum class Code {
        unreadable,    // a calendar folder cannot be read
        notFound,      // no such to-do
        readOnly,      // its folder cannot be written
        changedOnDisk, // the file changed since it was read; nothing was written
        malformed,     // the file no longer parses
        writeFailed,
    };
    Code code;
    QString detail;
};

template <typename T>
struct CalendarResult {
    std::optional<T> value;
    std::optional<CalendarFailure> failure;
};

// What the calendar store asks of its reader (below). The app takes its reader from the bundle's
// "calendar" plugin on first use, so that launching does not map libical; tests and tools link it.
class CalendarReading {
public:
    virtual ~CalendarReading() = default;
    virtual bool anyRootReadable() const = 0;
    virtual std::vector<std::filesystem::path> watchedFolders() const = 0;
    virtual std::vector<std::filesystem::path> watchedFiles() const = 0;
    virtual CalendarResult<std::vector<CalendarOccurrence>> events(std::int64_t fromMs, std::int64_t toMs,
                                                                   const QString& readingZone) = 0;
    virtual CalendarResult<std::vector<CalendarTodo>> incompleteTodos(const QString& readingZone) = 0;
    virtual std::optional<CalendarFailure> completeTodo(const QString& id, std::uint64_t revision, std::int64_t nowMs) = 0;
    // Reads in progress end early, and later ones at once, with an `unreadable` failure once the
    // flag is set (from any thread), so that the reader's owner need not wait out a read it no
    // longer wants. Set before the first read.
    virtual void setCancellation(std::shared_ptr<const std::atomic<bool>> cancelled) = 0;
};

// A reader of the given roots (CalendarReader, linked or from the plugin). Without the plugin, a
// reader that finds no readable root and fails every read as `unreadable`.
std::unique_ptr<CalendarReading> makeCalendarReader(std::vector<std::filesystem::path> roots);

// The plugin's entry point: a new CalendarReader of `roots`, owned by the caller.
inline constexpr const char* kCalendarReaderEntry = "brevold_calendar_reader_v2";

// Reads events and to-dos from iCalendar folders in the vdir layout (one folder per collection,
// one .ics file per item, an optional "displayname" file) under the given roots; a root that holds
// .ics files itself counts as a collection too. Parsed files are kept until they change.
//
// Not thread-safe: one thread uses an instance (the calendar store's worker, or a tool).
// Bad items never fail a read: a file over the size limit, one that does not parse, anything but
// a regular file, or a link leaving its collection is skipped and logged. So is a repeating event
// or to-do that cannot be expanded within the budget below: its own occurrences are left out (the
// overrides of single occurrences stay), and everything else is read as usual.
class CalendarReader final : public CalendarReading {
public:
    struct Limits {
        std::int64_t maximumFileSize = 4 * 1024 * 1024;
        int maximumInstancesPerSeries = 5000;
        // Iterator steps per repeating component and read, all its rules together.
        int maximumRuleSteps = 100000;
        // Candidates libical may walk through inside one iterator step of a rule (the
        // combinations of its BY lists in one period, or steps over days its limits leave out);
        // a rule that may walk more is not expanded.
        double maximumRuleWork = 100000;
    };

    explicit CalendarReader(std::vector<std::filesystem::path> roots);
    CalendarReader(std::vector<std::filesystem::path> roots, Limits limits);
    ~CalendarReader() override;
    CalendarReader(const CalendarReader&) = delete;
    CalendarReader& operator=(const CalendarReader&) = delete;

    // Some root is a folder this process can read.
    bool anyRootReadable() const override;
    // The roots and every collection folder found at the last read (what to watch for changes).
    std::vector<std::filesystem::path> watchedFolders() const override;
    // The item files found at the last read (edits in place change no folder).
    std::vector<std::filesystem::path> watchedFiles() const override;

    // Every occurrence that overlaps [fromMs, toMs), unsorted; floating times are read in
    // `readingZone` (a tz-database name). All-day occurrences are kept when their days come within
    // a day of the interval. Fails only when a root cannot be read.
    CalendarResult<std::vector<CalendarOccurrence>> events(std::int64_t fromMs, std::int64_t toMs,
                                                           const QString& readingZone) override;
    // Every incomplete to-do; a repeating to-do appears once, as its first open occurrence.
    CalendarResult<std::vector<CalendarTodo>> incompleteTodos(const QString& readingZone) override;
    // Marks a to-do completed in its file (a repeating one: its first open occurrence), written
    // atomically. Fails, writing nothing, when the file no longer holds the content of `revision`
    // (the to-do's revision when it was read).
    std::optional<CalendarFailure> completeTodo(const QString& id, std::uint64_t revision, std::int64_t nowMs) override;
    void setCancellation(std::shared_ptr<const std::atomic<bool>> cancelled) override { m_cancelled = std::move(cancelled); }

    // Iterator steps taken by the reads so far (tests and benchmarks measure the work with it).
    std::uint64_t ruleSteps() const { return m_ruleSteps; }
    // The repeating components left out as unexpandable, as "<file>#<uid>", since the reader was made.
    const std::vector<QString>& unexpandable() const { return m_unexpandable; }

    // Extra roots from the app's preferences plus $XDG_DATA_HOME/calendars.
    static std::vector<std::filesystem::path> standardRoots(const std::vector<QString>& extraRoots);
    // The $XDG_DATA_HOME/calendars root as a user reads it, the home folder written "~"
    // ("~/.local/share/calendars"). Reads no disk.
    static QString standardRootForDisplay();

    // What a file was when it was read: device, inode, size and change times.
    struct FileState {
        std::uint64_t device = 0, inode = 0;
        std::int64_t size = 0, mtimeNs = 0, ctimeNs = 0;
        bool operator==(const FileState&) const = default;
    };

private:
    struct Item;
    struct Collection;

    // Finds the collections and their files, and (re)reads every new or changed file.
    bool scan(std::optional<CalendarFailure>& failure);
    void loadAll();
    Item* item(const std::filesystem::path& file) const;

    std::vector<std::filesystem::path> m_roots;
    Limits m_limits;
    std::vector<std::unique_ptr<Collection>> m_collections;
    std::unordered_map<std::string, std::unique_ptr<Item>> m_items;
    // Files skipped as bad, by what they were when skipped.
    std::unordered_map<std::string, FileState> m_skipped;
    std::shared_ptr<const std::atomic<bool>> m_cancelled;
    std::uint64_t m_ruleSteps = 0;
    std::vector<QString> m_unexpandable;

    bool isCancelled() const { return m_cancelled && m_cancelled->load(std::memory_order_relaxed); }
    // Logs a repeating component left out, once per file content.
    void reportUnexpandable(Item& item, const std::filesystem::path& file, const QString& uid);
};

} // namespace brevold
