#pragma once

#include "app/dashboard/content/WidgetContentBuilder.h"
#include "app/usage/model/UsageShelfRefresh.h"
#include "core/sessions/SessionRecords.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace brevold {

class Defaults;
class ShelfAgendaStore;
class ShelfWeatherStore;

// Everything one shelf state is built from, read once per build. The stores of the subsystems
// that feed the shelf join here as they are wired into the app.
struct ShelfStateSources {
    const Defaults& defaults;
    // The tray's current share session; none when the session store could not be opened.
    const std::optional<ShareSession>& session;
    // Why the session store could not be opened, when it could not.
    std::optional<QString> trayIssue;
    QDateTime now;
    // For the time widgets: the app language's formatting locale, the calendar with the user's
    // zone and the hour cycle of the system's format locale.
    QString locale;
    WidgetContentBuilder::Calendar calendar;
    WidgetContentBuilder::HourCycle hourCycle = WidgetContentBuilder::HourCycle::h23;
    // The calendar and reminders tiles' data; none reads as both kinds off.
    const ShelfAgendaStore* agenda = nullptr;
    // The AI usage stores; without them the usage fields keep their record defaults.
    UsageStores usage;
    // The weather tile's content; none leaves the tile out.
    const ShelfWeatherStore* weather = nullptr;

    // The sources as they are now (the clock, the app language, the system's calendar).
    static ShelfStateSources current(const Defaults& defaults, const std::optional<ShareSession>& session);
};

} // namespace brevold
