/*
 * Holds the access state of calendar and reminders, today's agenda, one selected day and the open
 * reminders, and keeps them in step with the source. Access is derived from the source's
 * permission and the user's opt-in, and is derived again before a load or a completion goes ahead,
 * because permission can change outside the program. Each read leaves a fresh token in
 * m_refreshes, and its answer is applied only while isCurrent still finds that token there. follow
 * adds a loop that sleeps until today's agenda next changes. Callbacks hold the store through
 * QPointer, since it may be gone when they run.
 */
#include "app/agenda/model/ShelfAgendaStore.h"

#include "app/core/MainThread.h"
#include "platform/defaults/Defaults.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <sys/timerfd.h>
#include <unistd.h>

namespace brevold {

namespace {

// The opt-in matters only while permission is granted or undetermined. A denial or restriction is
// reported even for a kind that is switched off: undetermined without opt-in gives off, denied
// without opt-in gives denied.
ShelfAgendaAccess deriveAccess(ShelfAgendaPermission permission, bool enabled) {
    switch (permission) {
    case ShelfAgendaPermission::granted:
        return enabled ? ShelfAgendaAccess::connected : ShelfAgendaAccess::off;
    case ShelfAgendaPermission::undetermined:
        return enabled ? ShelfAgendaAccess::needsPermission : ShelfAgendaAccess::off;
    case ShelfAgendaPermission::denied:
        return ShelfAgendaAccess::denied;
    case ShelfAgendaPermission::restricted:
        return ShelfAgendaAccess::restricted;
    }
    return ShelfAgendaAccess::restricted;
}

const QString& optInKey(AgendaKind kind) {
    return kind == AgendaKind::calendar ? ShelfAgendaStore::calendarEnabledKey : ShelfAgendaStore::remindersEnabledKey;
}

// One sleep on CLOCK_BOOTTIME; deletes itself when it fires or its task is cancelled.
class BoottimeSleep final : public QObject {
public:
    // CLOCK_BOOTTIME goes on counting while the machine is suspended, so a sleep that ran out
    // during suspend ends soon after resume. If no timer can be created the completion gets false
    // before the constructor returns.
    BoottimeSleep(double seconds, AgendaTask task, std::function<void(bool)> completion)
        : m_completion(std::move(completion)) {
        m_fd = ::timerfd_create(CLOCK_BOOTTIME, TFD_CLOEXEC | TFD_NONBLOCK);
        if (m_fd < 0) {
            finish(false);
            return;
        }
        itimerspec spec{};
        // timerfd_settime takes an all-zero time as an order to disarm, which would leave the
        // sleep waiting forever, so the delay is at least a millisecond. The fraction goes into
        // nanoseconds: 90.25 s becomes tv_sec 90 and tv_nsec 250000000.
        const double clamped = std::max(seconds, 0.001);
        spec.it_value.tv_sec = static_cast<time_t>(clamped);
        spec.it_value.tv_nsec = static_cast<long>((clamped - std::floor(clamped)) * 1e9);
        if (spec.it_value.tv_sec == 0 && spec.it_value.tv_nsec == 0)
            spec.it_value.tv_nsec = 1;
        ::timerfd_settime(m_fd, 0, &spec, nullptr);
        m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, [this] { finish(true); });
        // The task can outlive the sleep, so its cancel handler must not hold a bare pointer to an
        // object that deletes itself.
        QPointer<BoottimeSleep> self(this);
        task.onCancel([self] {
            if (self)
                self->finish(false);
        });
    }
    ~BoottimeSleep() override {
        if (m_fd >= 0)
            ::close(m_fd);
    }

private:
    // Firing and cancelling can both end up here, and the emptied m_completion lets only the first
    // one through. Deletion is deferred because this runs inside the constructor or inside the
    // notifier's own signal, where the object is still in use.
    void finish(bool ok) {
        if (!m_completion)
            return;
        auto completion = std::move(m_completion);
        m_completion = nullptr;
        if (m_notifier)
            m_notifier->setEnabled(false);
        deleteLater();
        completion(ok);
    }

    int m_fd = -1;
    QSocketNotifier* m_notifier = nullptr;
    std::function<void(bool)> m_completion;
};

} // namespace

ShelfAgendaStore::ShelfAgendaStore(std::unique_ptr<ShelfAgendaSource> source, Defaults* defaults,
                                   std::function<QDateTime()> now, std::function<AgendaCalendar()> calendar, Sleep sleep,
                                   QObject* parent)
    : QObject(parent), m_source(std::move(source)), m_defaults(defaults), m_now(std::move(now)),
      m_calendar(std::move(calendar)), m_sleep(std::move(sleep)) {
    // The saved opt-ins must be in m_enabled before the first refreshAccess, which derives access
    // from them. Without defaults every kind starts switched off and choices are not saved.
    if (m_defaults) {
        for (AgendaKind kind : kAllAgendaKinds) {
            if (m_defaults->boolValue(optInKey(kind)).value_or(false))
                m_enabled.insert(kind);
        }
    }
    refreshAccess();
    m_publishPending = false;
}

ShelfAgendaStore::~ShelfAgendaStore() = default;

ShelfAgendaStore::Sleep ShelfAgendaStore::defaultSleep() {
    return [](double seconds, AgendaTask task, std::function<void(bool)> completion) {
        new BoottimeSleep(seconds, std::move(task), std::move(completion));
    };
}

// Gathers the changes of one pass through the event loop into a single changed(). The flag is
// cleared before the signal goes out, so a change made by a receiver schedules another one.
void ShelfAgendaStore::publish() {
    if (m_publishPending)
        return;
    m_publishPending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_publishPending = false;
            emit changed();
        },
        Qt::QueuedConnection);
}

// A kind without an entry counts as off, so refreshAccess has something to compare with on its
// first run.
ShelfAgendaStore::Access ShelfAgendaStore::access(AgendaKind kind) const {
    const auto found = m_access.find(kind);
    return found == m_access.end() ? Access::off : found->second;
}

ShelfAgendaAccess ShelfAgendaStore::derive(AgendaKind kind) {
    return deriveAccess(m_source->permission(kind), isEnabled(kind));
}

void ShelfAgendaStore::setAccess(AgendaKind kind, Access value) {
    m_access[kind] = value;
    publish();
}

// Stores and announces only real differences, which makes it cheap to call before each decision.
// Any move to a state other than connected also drops the data of that kind.
void ShelfAgendaStore::refreshAccess() {
    assertMainThread();
    for (AgendaKind kind : kAllAgendaKinds) {
        const Access derived = derive(kind);
        if (derived == access(kind))
            continue;
        setAccess(kind, derived);
        if (derived != Access::connected)
            clearData(kind);
    }
}

void ShelfAgendaStore::clearData(AgendaKind kind) {
    // Forgetting the token makes a read that is still under way fail isCurrent, so its late answer
    // cannot refill what is cleared here.
    m_refreshes.erase(kind);
    if (kind == AgendaKind::reminders) {
        assign(m_reminders, Load<std::vector<ShelfAgendaReminder>>::idle());
        assign(m_completionFailure, std::optional<QString>());
    } else {
        assign(m_calendarAgenda, Load<ShelfTodayAgenda>::idle());
        assign(m_selectedAgenda, std::optional<SelectedAgenda>());
    }
}

// Switched off is stored as a missing key, which the constructor reads back as false.
void ShelfAgendaStore::writeOptIn(AgendaKind kind, bool enabled) {
    if (!m_defaults)
        return;
    if (enabled)
        m_defaults->setValue(optInKey(kind), true);
    else
        m_defaults->remove(optInKey(kind));
}

void ShelfAgendaStore::enable(AgendaKind kind, std::function<void()> done) {
    assertMainThread();
    auto finish = [done] {
        if (done)
            done();
    };
    // One request runs at a time for both kinds together. A second call just finishes, without a
    // failure being noted.
    if (m_requesting) {
        finish();
        return;
    }
    refreshAccess();
    assign(m_requestFailure, std::optional<AgendaKind>());
    switch (m_source->permission(kind)) {
    case ShelfAgendaPermission::granted:
        if (m_enabled.insert(kind).second)
            publish();
        // m_enabled already holds the kind at this point, so the refreshAccess that follows
        // derives connected.
        writeOptIn(kind, true);
        refreshAccess();
        finish();
        return;
    case ShelfAgendaPermission::denied:
    case ShelfAgendaPermission::restricted:
        finish();
        return;
    case ShelfAgendaPermission::undetermined:
        break;
    }
    // Set before the source is asked. Until the answer arrives, further enable() calls return
    // early and disable() of this kind does nothing.
    assign(m_requesting, std::optional<AgendaKind>(kind));
    // The optional hook returns a function that must run when the request ends, so each path of
    // the callback calls it, even when the store is gone.
    std::function<void()> completion = beginPermissionRequest ? beginPermissionRequest() : std::function<void()>();
    auto runCompletion = [completion] {
        if (completion)
            completion();
    };
    QPointer<ShelfAgendaStore> self(this);
    m_source->requestAccess(kind, [self, kind, runCompletion, finish](std::optional<bool> granted) {
        if (!self) {
            runCompletion();
            finish();
            return;
        }
        self->refreshAccess();
        // None means the request itself failed. That is noted only where the user could still ask
        // again; if access has meanwhile become denied, restricted or connected, that state tells
        // the outcome.
        if (!granted) {
            const Access now = self->access(kind);
            if (now == Access::off || now == Access::needsPermission)
                self->assign(self->m_requestFailure, std::optional<AgendaKind>(kind));
            self->assign(self->m_requesting, std::optional<AgendaKind>());
            runCompletion();
            finish();
            return;
        }
        // The answer alone is not enough: the source's permission has to agree before the opt-in
        // is stored.
        if (*granted && self->m_source->permission(kind) == ShelfAgendaPermission::granted) {
            self->assign(self->m_requesting, std::optional<AgendaKind>());
            runCompletion();
            if (self->m_enabled.insert(kind).second)
                self->publish();
            self->writeOptIn(kind, true);
            self->refreshAccess();
        } else {
            // An answer that leaves the permission undetermined settled nothing, so it counts as a
            // failed request. A real denial is visible through the access state.
            if (self->m_source->permission(kind) == ShelfAgendaPermission::undetermined)
                self->assign(self->m_requestFailure, std::optional<AgendaKind>(kind));
            self->assign(self->m_requesting, std::optional<AgendaKind>());
            runCompletion();
        }
        finish();
    });
}

// The empty m_requesting equals no kind, so the early return applies only to the kind being asked
// for. Otherwise the last refreshAccess moves the kind away from connected and thereby clears its
// data.
void ShelfAgendaStore::disable(AgendaKind kind) {
    assertMainThread();
    if (m_requesting == kind)
        return;
    if (m_enabled.erase(kind) > 0)
        publish();
    writeOptIn(kind, false);
    refreshAccess();
}

void ShelfAgendaStore::load(AgendaKind kind, AgendaTask task, std::function<void()> done) {
    fetch(kind, std::move(task), [done](std::optional<QUuid>) {
        if (done)
            done();
    });
}

// Decides whether an answer may still be applied. It is more than a test: refreshAccess can change
// the access state, clear data and erase the token. Callers therefore ask before they store
// anything.
bool ShelfAgendaStore::isCurrent(AgendaKind kind, const QUuid& token, const AgendaTask& task) {
    if (task.isCancelled())
        return false;
    const auto found = m_refreshes.find(kind);
    if (found == m_refreshes.end() || found->second != token)
        return false;
    refreshAccess();
    return access(kind) == Access::connected;
}

// The latest read wins. If read A is still out when read B starts, B's token replaces A's, and A's
// answer ends with none and changes nothing. The completion gets the token whenever the answer was
// applied, including an answer that marks the load as failed.
void ShelfAgendaStore::fetch(AgendaKind kind, AgendaTask task, std::function<void(std::optional<QUuid>)> completion) {
    assertMainThread();
    if (task.isCancelled()) {
        completion(std::nullopt);
        return;
    }
    refreshAccess();
    if (access(kind) != Access::connected) {
        completion(std::nullopt);
        return;
    }
    const QUuid token = QUuid::createUuid();
    m_refreshes[kind] = token;
    const AgendaCalendar calendar = m_calendar();
    QPointer<ShelfAgendaStore> self(this);

    if (kind == AgendaKind::reminders) {
        m_source->incompleteReminders(calendar, [self, task, token, completion](ShelfAgendaSource::RemindersResult list) {
            if (!self || !self->isCurrent(AgendaKind::reminders, token, task)) {
                completion(std::nullopt);
                return;
            }
            if (list) {
                // The source delivers in no particular order. The stable sort keeps reminders that
                // compare equal in the order they came, so they don't swap places without reason.
                std::stable_sort(list->begin(), list->end(), &ShelfAgendaReminder::agendaOrder);
                self->assign(self->m_reminders, Load<std::vector<ShelfAgendaReminder>>::loaded(std::move(*list)));
            } else {
                self->assign(self->m_reminders, Load<std::vector<ShelfAgendaReminder>>::failed());
            }
            completion(token);
        });
        return;
    }

    // One reading of the clock serves the day, the end of the window and the agenda built later,
    // so they agree even if midnight passes while the source is reading.
    const QDateTime t = m_now();
    const auto day = calendar.dayInterval(t);
    const auto windowEnd = calendar.addingDays(ShelfTodayAgenda::lookaheadDays, t);
    if (!day || !windowEnd) {
        assign(m_calendarAgenda, Load<ShelfTodayAgenda>::failed());
        completion(std::nullopt);
        return;
    }
    // A single read covers today from its first instant, including events already over, up to
    // lookaheadDays after now.
    m_source->events(DateInterval{day->start, *windowEnd},
                     [self, task, token, completion, day = *day, windowEnd = *windowEnd, t](ShelfAgendaSource::EventsResult events) {
                         if (!self || !self->isCurrent(AgendaKind::calendar, token, task)) {
                             completion(std::nullopt);
                             return;
                         }
                         if (events)
                             self->assign(self->m_calendarAgenda, Load<ShelfTodayAgenda>::loaded(ShelfTodayAgenda::make(
                                                                      std::move(*events), day, windowEnd, t)));
                         else
                             self->assign(self->m_calendarAgenda, Load<ShelfTodayAgenda>::failed());
                         completion(token);
                     });
}

// Loads any one day next to today's agenda. It takes the same calendar token as fetch, so starting
// it supersedes a calendar read still under way and ends a running follow at its next check; a
// later fetch supersedes this one in turn. done runs whether or not the answer was applied.
void ShelfAgendaStore::loadSelectedDay(const DateInterval& day, AgendaTask task, std::function<void()> done) {
    assertMainThread();
    auto finish = [done] {
        if (done)
            done();
    };
    if (task.isCancelled()) {
        finish();
        return;
    }
    refreshAccess();
    if (access(AgendaKind::calendar) != Access::connected) {
        finish();
        return;
    }
    const QUuid token = QUuid::createUuid();
    m_refreshes[AgendaKind::calendar] = token;
    // Reloading the same day keeps its events in place until the answer arrives. A different day
    // starts idle, so the old day's events are not shown under the new date.
    if (!m_selectedAgenda || !(m_selectedAgenda->day == day))
        assign(m_selectedAgenda, std::optional<SelectedAgenda>(SelectedAgenda{day, Load<std::vector<ShelfAgendaEvent>>::idle()}));
    QPointer<ShelfAgendaStore> self(this);
    m_source->events(day, [self, task, token, day, finish](ShelfAgendaSource::EventsResult events) {
        if (self && self->isCurrent(AgendaKind::calendar, token, task)) {
            if (events) {
                std::vector<ShelfAgendaEvent> overlapping;
                for (ShelfAgendaEvent& event : *events) {
                    if (event.overlaps(day))
                        overlapping.push_back(std::move(event));
                }
                std::stable_sort(overlapping.begin(), overlapping.end(), &ShelfAgendaEvent::agendaOrder);
                self->assign(self->m_selectedAgenda, std::optional<SelectedAgenda>(SelectedAgenda{
                                                         day, Load<std::vector<ShelfAgendaEvent>>::loaded(std::move(overlapping))}));
            } else {
                self->assign(self->m_selectedAgenda,
                             std::optional<SelectedAgenda>(SelectedAgenda{day, Load<std::vector<ShelfAgendaEvent>>::failed()}));
            }
        }
        finish();
    });
}

// None means that another day, or no day, is held. That differs from an idle load, which says the
// asked day is held but has no result yet.
std::optional<ShelfAgendaStore::Load<std::vector<ShelfAgendaEvent>>> ShelfAgendaStore::selectedEvents(
    const DateInterval& day) const {
    if (m_selectedAgenda && m_selectedAgenda->day == day)
        return m_selectedAgenda->events;
    return std::nullopt;
}

// Loads once, then keeps today's agenda moving with the clock until the task is cancelled or
// another calendar read takes over. Reminders end after their load, as no timed step exists for
// them.
void ShelfAgendaStore::follow(AgendaKind kind, AgendaTask task, std::function<void()> done) {
    QPointer<ShelfAgendaStore> self(this);
    auto finish = [done] {
        if (done)
            done();
    };
    fetch(kind, task, [self, kind, task, finish](std::optional<QUuid> token) {
        if (!self || !token || kind == AgendaKind::reminders) {
            finish();
            return;
        }
        self->followLoop(*token, task, finish);
    });
}

// One turn of the loop: find the next moment at which the agenda changes and sleep until then.
// With the change at 14:00:00 and now at 13:59:30 the delay is 30 s; a moment already reached goes
// straight to followWake. A failed load also hands out a token, so isLoaded is tested as well.
void ShelfAgendaStore::followLoop(QUuid token, AgendaTask task, std::function<void()> done) {
    if (!isCurrent(AgendaKind::calendar, token, task) || !m_calendarAgenda.isLoaded()) {
        done();
        return;
    }
    const ShelfTodayAgenda summary = *m_calendarAgenda.value();
    const QDateTime target = summary.nextChange();
    const double delay = static_cast<double>(m_now().msecsTo(target)) / 1000.0;
    if (delay <= 0) {
        followWake(token, summary, target, task, std::move(done));
        return;
    }
    QPointer<ShelfAgendaStore> self(this);
    m_sleep(delay, task, [self, token, summary, target, task, done](bool ok) {
        if (!self || !ok) {
            done();
            return;
        }
        self->followWake(token, summary, target, task, done);
    });
}

// Everything is checked again, since a sleep can last hours. Outside the loaded day the events are
// read anew and the loop goes on with the new token. At or past the target the loaded agenda is
// advanced without a read. After an early wake nothing changes and the loop sleeps for the rest.
void ShelfAgendaStore::followWake(QUuid token, ShelfTodayAgenda summary, QDateTime target, AgendaTask task,
                                  std::function<void()> done) {
    if (!isCurrent(AgendaKind::calendar, token, task)) {
        done();
        return;
    }
    const QDateTime t = m_now();
    // The day includes its start but not its end, so waking exactly at midnight already loads the
    // new day. A clock set back before the day's start does the same.
    if (t < summary.day.start || t >= summary.day.end) {
        QPointer<ShelfAgendaStore> self(this);
        fetch(AgendaKind::calendar, task, [self, task, done](std::optional<QUuid> newToken) {
            if (!self || !newToken) {
                done();
                return;
            }
            self->followLoop(*newToken, task, done);
        });
        return;
    }
    if (t >= target)
        assign(m_calendarAgenda, Load<ShelfTodayAgenda>::loaded(summary.advanced(t)));
    followLoop(token, task, std::move(done));
}

void ShelfAgendaStore::completeReminder(const QString& id, std::function<void(bool)> completion) {
    assertMainThread();
    auto answer = [completion](bool ok) {
        if (completion)
            completion(ok);
    };
    refreshAccess();
    if (access(AgendaKind::reminders) != Access::connected || !m_reminders.isLoaded()) {
        answer(false);
        return;
    }
    const auto& list = *m_reminders.value();
    // Only a reminder that is in the loaded list and can be completed reaches the source; for any
    // other id the answer is false at once.
    const bool found = std::any_of(list.begin(), list.end(),
                                   [&](const ShelfAgendaReminder& reminder) { return reminder.id == id && reminder.canComplete; });
    if (!found) {
        answer(false);
        return;
    }
    QPointer<ShelfAgendaStore> self(this);
    m_source->completeReminder(id, [self, id, answer](std::optional<ShelfAgendaSourceError> error) {
        if (!self) {
            answer(false);
            return;
        }
        // Access is derived again first, because lost permission may be the cause. In that case
        // refreshAccess has cleared the reminders, and noting a failure would put state back for a
        // kind no longer connected.
        if (error) {
            self->refreshAccess();
            if (self->access(AgendaKind::reminders) == Access::connected)
                self->assign(self->m_completionFailure, std::optional<QString>(id));
            answer(false);
            return;
        }
        // A reminders read still under way may have started before the completion was saved and
        // would bring the finished reminder back. Dropping its token discards that answer, and the
        // reminder is taken out of the list here instead.
        self->m_refreshes.erase(AgendaKind::reminders);
        std::vector<ShelfAgendaReminder> remaining;
        if (const auto* loaded = self->m_reminders.value()) {
            for (const ShelfAgendaReminder& reminder : *loaded) {
                if (reminder.id != id)
                    remaining.push_back(reminder);
            }
        }
        self->assign(self->m_reminders, Load<std::vector<ShelfAgendaReminder>>::loaded(std::move(remaining)));
        self->assign(self->m_completionFailure, std::optional<QString>());
        answer(true);
    });
}

} // namespace brevold
