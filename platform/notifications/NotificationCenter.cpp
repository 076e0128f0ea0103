/*
 * Every post travels through the single posted signal; each observer's connection compares the
 * name and runs its handler only on a match.
 */
#include "platform/notifications/NotificationCenter.h"

namespace brevold {

NotificationCenter& NotificationCenter::defaultCenter() {
    // Allocated and never deleted, so objects destroyed late at exit can still use it.
    static NotificationCenter* center = new NotificationCenter();
    return *center;
}

void NotificationCenter::post(const QString& name) { emit posted(name); }

QMetaObject::Connection NotificationCenter::observe(const QString& name, QObject* context,
                                                    std::function<void()> handler) {
    return connect(this, &NotificationCenter::posted, context,
                   [name, handler = std::move(handler)](const QString& posted) {
                       if (posted == name)
                           handler();
                   });
}

} // namespace brevold
