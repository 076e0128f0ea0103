// The calendar reader in the app: from the bundle's "calendar" plugin, loaded on first use.

#include "platform/calendar/CalendarReader.h"
#include "platform/plugins/PluginLibrary.h"

namespace brevold {

namespace {

// Without the plugin no calendar can be read: the agenda shows what it shows for folders it cannot
// read.
class MissingCalendarReader final : public CalendarReading {
public:
    explicit MissingCalendarReader(std::vector<std::filesystem::path> roots) : m_roots(std::move(roots)) {}
    bool anyRootReadable() const override { return false; }
    std::vector<std::filesystem::path> watchedFolders() const override { return m_roots; }
    std::vector<std::filesystem::path> watchedFiles() const override { return {}; }
    CalendarResult<std::vector<CalendarOccurrence>> events(std::int64_t, std::int64_t, const QString&) override {
        return {std::nullopt, failure()};
    }
    CalendarResult<std::vector<CalendarTodo>> incompleteTodos(const QString&) override { return {std::nullopt, failure()}; }
    std::optional<CalendarFailure> completeTodo(const QString&, std::uint64_t, std::int64_t) override { return failure(); }
    void setCancellation(std::shared_ptr<const std::atomic<bool>>) override {}

private:
    static CalendarFailure failure() {
        return {CalendarFailure::Code::unreadable, QStringLiteral("the calendar plugin is not available")};
    }
    std::vector<std::filesystem::path> m_roots;
};

} // namespace

std::unique_ptr<CalendarReading> makeCalendarReader(std::vector<std::filesystem::path> roots) {
    using Entry = CalendarReading* (*)(std::vector<std::filesystem::path>*);
    static const auto entry = reinterpret_cast<Entry>(PluginLibrary::symbol("calendar", kCalendarReaderEntry));
    if (entry)
        if (CalendarReading* reader = entry(&roots))
            return std::unique_ptr<CalendarReading>(reader);
    return std::make_unique<MissingCalendarReader>(std::move(roots));
}

} // namespace brevold
