#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>

#include <functional>
#include <utility>

namespace brevold {

// A change notice that is queued (never delivered inside the change) and coalesced: several
// changes in one turn of the event loop give one notice.
class QueuedNotice {
public:
    QueuedNotice(QObject* owner, std::function<void()> deliver) : m_owner(owner), m_deliver(std::move(deliver)) {}
    void post() {
        if (m_pending)
            return;
        m_pending = true;
        QMetaObject::invokeMethod(
            m_owner,
            [this] {
                m_pending = false;
                m_deliver();
            },
            Qt::QueuedConnection);
    }

private:
    QObject* m_owner;
    std::function<void()> m_deliver;
    bool m_pending = false;
};

// Runs `work` on the shared worker pool and hands its result to `done` on the main thread, but
// only while `owner` still exists there: an owner released meanwhile drops the result. `owner`
// is only looked at on the main thread, so releasing it during the work is safe.
template <typename Owner, typename Work, typename Done>
void runOffMainThread(Owner* owner, Work work, Done done) {
    QPointer<Owner> guard(owner);
    QThreadPool::globalInstance()->start([guard, work = std::move(work), done = std::move(done)]() mutable {
        auto result = work();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, done = std::move(done), result = std::move(result)]() mutable {
                if (Owner* live = guard.data())
                    done(*live, std::move(result));
            },
            Qt::QueuedConnection);
    });
}

} // namespace brevold
