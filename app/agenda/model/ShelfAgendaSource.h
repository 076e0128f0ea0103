#pragma once

#include "app/agenda/model/AgendaRecords.h"

#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace brevold {

// Why a source call failed. The store turns every failure into its own states; the text is for
// the log only.
struct ShelfAgendaSourceError {
    enum class Code {
        permission,          // no access for the kind
        fetch,               // the items could not be read
        reminderUnavailable, // the reminder is gone, completed elsewhere in a way we cannot follow, or read-only
        changedOnDisk,       // the item changed since it was read; nothing was written
        write,               // the change could not be saved
        cancelled,
    };
    Code code;
    QString detail;
};

// The agenda's only door to the calendar store. Every call is made on the main thread; every
// completion runs exactly once, later, on the main thread.
class ShelfAgendaSource {
public:
    using EventsResult = std::optional<std::vector<ShelfAgendaEvent>>;       // none: failed
    using RemindersResult = std::optional<std::vector<ShelfAgendaReminder>>; // none: failed

    virtual ~ShelfAgendaSource() = default;

    virtual ShelfAgendaPermission permission(AgendaKind kind) = 0;
    // Asks the user; the completion gets whether access was granted, or none when the request
    // itself failed.
    virtual void requestAccess(AgendaKind kind, std::function<void(std::optional<bool>)> completion) = 0;
    // Every occurrence that overlaps the interval, unsorted.
    virtual void events(const DateInterval& interval, std::function<void(EventsResult)> completion) = 0;
    // Every incomplete reminder, unsorted, with due dates read in `calendar`.
    virtual void incompleteReminders(const AgendaCalendar& calendar, std::function<void(RemindersResult)> completion) = 0;
    // Marks one reminder completed; the completion runs once the change is saved (none) or has
    // failed, with nothing written (the error). Completing a completed reminder succeeds.
    virtual void completeReminder(const QString& id,
                                  std::function<void(std::optional<ShelfAgendaSourceError>)> completion) = 0;
};

} // namespace brevold
