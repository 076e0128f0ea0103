#pragma once

#include <QObject>
#include <QString>

#include <functional>

namespace brevold {

// The app-wide notification center: a name is posted once and every observer of that name is
// called, in the order they started observing, on the posting thread.
class NotificationCenter : public QObject {
    Q_OBJECT
public:
    explicit NotificationCenter(QObject* parent = nullptr) : QObject(parent) {}

    // The process's default center (created on first use, lives until exit).
    static NotificationCenter& defaultCenter();

    void post(const QString& name);

    // Calls `handler` for each post of `name` while `context` lives; disconnect the returned
    // connection to stop earlier.
    QMetaObject::Connection observe(const QString& name, QObject* context, std::function<void()> handler);

signals:
    void posted(const QString& name);
};

} // namespace brevold
