#pragma once

#include <QObject>
#include <QString>

#include <QFileSystemWatcher>
#include <QThreadPool>

#include <array>
#include <functional>
#include <optional>
#include <vector>

namespace brevold {

class ConsentPrompter;

// A privacy-sensitive resource the app asks the user for before it touches it.
enum class ConsentKind { calendar, reminders, location, camera };

inline constexpr std::array<ConsentKind, 4> kAllConsentKinds{ConsentKind::calendar, ConsentKind::reminders,
                                                            ConsentKind::location, ConsentKind::camera};

// "calendar", "reminders", "location", "camera": the names in the consent file and on the
// command line (`--reset-consent`).
QString consentKindRawValue(ConsentKind kind);
std::optional<ConsentKind> consentKindFromRawValue(const QString& rawValue);

// The access state of one kind. The raw values are the authorization statuses callers map from:
// 0 not asked yet, 1 restricted (cannot be granted here), 2 refused, 3 allowed.
enum class ConsentStatus : int { notDetermined = 0, restricted = 1, denied = 2, authorized = 3 };

// The user's answers per kind, kept in a file of its own (mode 0600, never the app's defaults) so
// that a refusal stays put until the user resets it.
//
// Main thread only. Reads are from memory; writes reach the disk on a private worker, in order.
// The file is read again when another process changes it (`Brevold --reset-consent`), so a reset
// reaches a running app.
class ConsentStore : public QObject {
    Q_OBJECT
public:
    // A store kept in `filePath` (an empty path keeps it in memory only); the file is read now.
    // A file that is not a regular file of this user, or does not parse, counts as no answers.
    explicit ConsentStore(QString filePath, QObject* parent = nullptr);
    ~ConsentStore() override;

    // $XDG_CONFIG_HOME/<bundle identifier>/consent.json.
    static QString standardPath(const QString& bundleIdentifier);

    QString filePath() const { return m_path; }

    // The stored answer, or `restricted` while the kind is marked restricted.
    ConsentStatus status(ConsentKind kind) const;

    // Marks a kind as unavailable here (no calendar folder can be read, no location service):
    // `status` then gives `restricted` whatever the stored answer is. Not saved.
    void setRestricted(ConsentKind kind, bool restricted);

    // Stores an answer (`notDetermined`, `denied` or `authorized`; `restricted` is refused). A
    // change emits `changed` (queued) and is written to the file.
    bool setStatus(ConsentKind kind, ConsentStatus status);
    // Forgets the answer: the next request asks the user again.
    void reset(ConsentKind kind) { setStatus(kind, ConsentStatus::notDetermined); }

    // Who asks the user; requests made without one end as if the question was closed.
    void setPrompter(ConsentPrompter* prompter) { m_prompter = prompter; }

    // Asks the user for a kind when it has no answer yet, and calls `completion` once, always
    // later on the main thread, with whether access is allowed. Allow stores `authorized`, Don't
    // allow stores `denied`; a prompt closed without an answer stores nothing (the kind stays
    // `notDetermined`). Requests for a kind whose prompt is already up wait for that prompt.
    void requestAccess(ConsentKind kind, std::function<void(bool granted)> completion);
    // A prompt for the kind is on screen.
    bool isPrompting(ConsentKind kind) const;

    // Waits until every answer given so far is on disk; whether the last write succeeded.
    bool flush();

    // Forgets the answer for a kind in the file at `path`, at once (for the command line; a
    // running store sees the change). False when the file could not be written.
    static bool resetInFile(const QString& path, ConsentKind kind);

signals:
    // A kind's `status` changed (an answer, a reset, a restriction, or the file changed outside).
    void changed(ConsentKind kind);

private:
    struct Pending {
        std::vector<std::function<void(bool)>> completions;
    };

    void load();
    void scheduleWrite();
    void fileChanged();
    void finishPrompt(ConsentKind kind, std::optional<bool> answer);
    void emitChanged(ConsentKind kind);

    QString m_path;
    std::array<ConsentStatus, 4> m_stored{};
    std::array<bool, 4> m_restricted{};
    std::array<std::optional<Pending>, 4> m_prompts;
    ConsentPrompter* m_prompter = nullptr;
    QThreadPool m_writer;
    QFileSystemWatcher m_watcher;
    int m_writesInFlight = 0;
    bool m_lastWriteOk = true;
};

} // namespace brevold

Q_DECLARE_METATYPE(brevold::ConsentKind)
