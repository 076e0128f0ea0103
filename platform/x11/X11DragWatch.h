#pragma once

#include <QList>
#include <QObject>
#include <QStringList>

#include <cstdint>
#include <deque>
#include <memory>

class QSocketNotifier;
class QTimer;
struct xcb_connection_t;

namespace brevold {

// Watches the drag-and-drop selection (`XdndSelection`) of the whole display on a connection of
// its own. Every time a client takes ownership of the selection (a drag begins anywhere) the
// change count grows by one. The dragged data is then asked for asynchronously: the
// `text/uri-list` of the new owner arrives later (asked again after a refusal or a timeout, and
// given up after a number of asks once no button is held), so reading the state here never waits
// for another client. Main thread only.
class X11DragWatch : public QObject {
    Q_OBJECT
public:
    // What the current drag offers, as far as it is known.
    struct Contents {
        int changeCount = 0;
        bool known = false;      // the owner answered (or refused) for this change count
        QStringList fileUris;    // the `file:` entries of its uri-list, in order
        QStringList uris;        // every entry of its uri-list, in order
    };

    // Connects to `display` (nullptr: $DISPLAY); nullptr without an X server or without XFixes.
    static std::unique_ptr<X11DragWatch> open(const char* display = nullptr);
    ~X11DragWatch() override;

    // Grows by one with every new owner of the drag selection. Never blocks.
    int changeCount() const { return m_changeCount; }
    // The change count as it was before the server time `time`: owners that took the selection
    // at that time or later are not counted. Events come on several connections, so a press
    // can be handled after the drag it began was already seen here.
    int changeCountBefore(std::uint32_t time) const;
    // The contents of the latest change count; `known` stays false until the owner answered.
    const Contents& contents() const { return m_contents; }
    bool offersFileURLs() const { return m_contents.known && !m_contents.fileUris.isEmpty(); }

    // How long an owner may take to answer before the request is given up (default 1000 ms).
    void setRequestTimeout(int milliseconds) { m_timeoutMs = milliseconds; }

    // Reads every event already queued on the connection (tests and the notifier call it).
    void drain();
    // Waits until the server has seen everything sent so far (tests).
    void sync();

signals:
    void changeCountChanged(int changeCount);
    void contentsChanged();

private:
    X11DragWatch() = default;
    std::uint32_t internAtom(const char* name);
    // `timestamp`: the time the owner gave; `serverTime`: when the server made the change.
    void ownerChanged(std::uint32_t owner, std::uint32_t timestamp, std::uint32_t serverTime);
    void requestUriList();
    void selectionArrived(std::uint32_t property, std::uint32_t target, std::uint32_t time);
    void incrementArrived();
    void finish(const QStringList& uris);
    void giveUp();
    void retryOrFinish();
    bool buttonHeld() const;
    void watchMotion(bool on);

    xcb_connection_t* m_connection = nullptr;
    std::uint32_t m_root = 0;
    std::uint32_t m_window = 0;
    std::uint8_t m_xfixesEvent = 0;
    std::uint32_t m_xdndSelection = 0;
    std::uint32_t m_uriList = 0;
    std::uint32_t m_property = 0;
    std::uint32_t m_incr = 0;
    bool m_incremental = false; // an INCR transfer runs: chunks arrive as new property values
    QByteArray m_incrementBody;
    int m_changeCount = 0;
    std::deque<std::uint32_t> m_changeTimes; // server times of the latest changes, oldest first
    Contents m_contents;
    std::uint32_t m_ownerTime = 0;
    std::uint32_t m_requestTime = 0; // echoed by the answer: a late answer to an older request is told apart
    bool m_requestPending = false;
    int m_attempts = 0; // asks made for the current change count
    QList<std::uint32_t> m_askedTimes; // the times named by the asks for the current change count
    std::uint8_t m_xiOpcode = 0;
    bool m_watchingMotion = false; // raw motion is selected only while the files are asked for
    std::uint32_t m_lastMotionTime = 0;
    int m_timeoutMs = 1000;
    QSocketNotifier* m_notifier = nullptr;
    QTimer* m_timeout = nullptr;
};

// The entries of a `text/uri-list` body: lines split at CR LF (or LF), comments and blank lines
// left out. Bodies larger than `maximumBytes` are cut at the last whole line.
QStringList parseUriList(const QByteArray& body, qsizetype maximumBytes = 4 * 1024 * 1024);

} // namespace brevold
