#pragma once

#include "app/notch/finder/FinderInputBus.h"

#include <QDBusContext>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace brevold {

class FinderInputBridge;

// The session-bus face of the file hand-over: the app owns the bus name of its bundle identifier
// and answers AddFilesToSession(as urls) -> s (empty on success, else the message to show).
// A second launch with files calls it on the running instance. The answer waits until the tray
// has looked at the files, at most `answerBound`; a tray still busy by then answers success and
// shows its outcome in the shelf.
class FinderInputService : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "app.brevold.Services")
public:
    static constexpr const char* kObjectPath = FinderInputBus::kObjectPath;
    static constexpr const char* kInterface = FinderInputBus::kInterface;
    static constexpr std::chrono::milliseconds answerBound{FinderInputBus::kAnswerBoundMs};

    explicit FinderInputService(FinderInputBridge& bridge, QObject* parent = nullptr)
        : QObject(parent), m_bridge(bridge) {}

    // Registers the object on the session bus (and claims the app's bus name when it is free).
    static bool publish(FinderInputBridge& bridge);

    // The bus name of the running app: its bundle identifier.
    static QString busName();

    // Command-line items as URL texts: "file:" and "scheme://" URLs stay as written; anything else
    // is a path (relative to the working folder, colons and all) and becomes an absolute file URL.
    static QStringList urlTexts(const QStringList& paths);

    // Sends files to a running instance; returns the instance's message, an empty text on
    // success, or none when no instance answered.
    static std::optional<QString> forward(const QStringList& paths, int timeoutMs = FinderInputBus::kAnswerBoundMs + 5000);

public slots:
    Q_SCRIPTABLE QString AddFilesToSession(const QStringList& urls);

private:
    FinderInputBridge& m_bridge;
};

} // namespace brevold
