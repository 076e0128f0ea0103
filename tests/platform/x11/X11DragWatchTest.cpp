// The drag selection watch and the active-window client against a private Xvfb, with the test
// playing the drag source (owner of XdndSelection) and the window manager.

#include "EventWait.h"
#include "XvfbServer.h"

#include "platform/x11/X11ActiveWindow.h"
#include "platform/x11/X11DragWatch.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <poll.h>
#include <vector>
#include <unistd.h>

using namespace brevold;
using namespace brevold::test;

namespace {

// QCoreApplication keeps a reference to argc and uses argv for its whole life, so both are static
// like the instance. It is created on the first call, shared by the tests and never deleted.
QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "x11_drag_watch_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* instance = new QCoreApplication(argc, argv);
    return *instance;
}

// Passing 0 makes the server create an atom that does not exist yet. The result is 0 if no reply
// comes. Atoms are numbered per server, so the same name gives the same number on each connection.
std::uint32_t internAtom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const std::uint32_t atom = reply ? reply->atom : 0;
    std::free(reply);
    return atom;
}

// The X server's clock now: the time stamp of a property change on a window of a connection of
// its own.
std::uint32_t serverTime(const QString& display) {
    xcb_connection_t* c = xcb_connect(display.toLocal8Bit().constData(), nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const xcb_window_t window = xcb_generate_id(c);
    const std::uint32_t mask[] = {XCB_EVENT_MASK_PROPERTY_CHANGE};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, mask);
    // The value does not matter. Changing the property makes the server send back an event stamped
    // with its own clock in milliseconds.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 1, "t");
    xcb_flush(c);
    std::uint32_t time = 0;
    // This blocks until an event arrives and yields null once the connection breaks, in which case
    // the returned time is 0.
    while (xcb_generic_event_t* e = xcb_wait_for_event(c)) {
        // The mask drops the top bit, which marks events sent by another client. The result is
        // kept in a variable because the event is freed before the loop decides whether to stop.
        const bool notify = (e->response_type & 0x7f) == XCB_PROPERTY_NOTIFY;
        if (notify)
            time = reinterpret_cast<xcb_property_notify_event_t*>(e)->time;
        std::free(e);
        if (notify)
            break;
    }
    xcb_disconnect(c);
    return time;
}

// A second client of the display: owns the drag selection and answers (or ignores) requests.
class FakeClient {
public:
    explicit FakeClient(const QString& display) {
        c = xcb_connect(display.toLocal8Bit().constData(), nullptr);
        root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        window = xcb_generate_id(c);
        // The window is never shown. It exists because a selection must be owned by a window.
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        xdnd = internAtom(c, "XdndSelection");
        uriList = internAtom(c, "text/uri-list");
        xcb_flush(c);
    }
    ~FakeClient() { xcb_disconnect(c); }
    // By default the server stamps the claim with its own time. An explicit time must not be older
    // than the selection's last change, or the server ignores the claim. Claiming again from the
    // same window is how the tests begin another drag.
    void ownDrag(std::uint32_t time = XCB_CURRENT_TIME) {
        xcb_set_selection_owner(c, window, xdnd, time);
        xcb_flush(c);
    }
    // Answers pending selection requests with `body` (as text/uri-list); refuses other targets.
    // While `answers` is false the requests are kept for `answer`.
    void serve() {
        // Returning here leaves the events queued for a test that polls this connection itself.
        if (!serving)
            return;
        while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
            // The request is copied because the event that holds it is freed at the end of this
            // turn.
            if ((e->response_type & 0x7f) == XCB_SELECTION_REQUEST && !answers)
                held.push_back(*reinterpret_cast<xcb_selection_request_event_t*>(e));
            if ((e->response_type & 0x7f) == XCB_SELECTION_REQUEST && answers) {
                auto request = *reinterpret_cast<xcb_selection_request_event_t*>(e);
                // Counts down one refusal per request. With refusals at 3, the first three
                // requests are turned away and the fourth gets the body.
                if (refusals > 0) {
                    --refusals;
                    request.target = XCB_ATOM_NONE; // as a source that is not ready refuses
                    answer(request, std::nullopt);
                } else {
                    // An empty optional as the body also ends in a refusal, but one that is
                    // repeated for each request.
                    answer(request, body);
                }
            }
            std::free(e);
        }
    }
    // Replies to one request, which may be an old one taken from held. The reply repeats the time
    // of that request, so a late answer can still be traced to the ask it belongs to.
    void answer(const xcb_selection_request_event_t& request, const std::optional<QByteArray>& with) {
        {
            {
                const auto* req = &request;
                xcb_selection_notify_event_t notify;
                std::memset(&notify, 0, sizeof notify);
                notify.response_type = XCB_SELECTION_NOTIFY;
                notify.time = req->time;
                notify.requestor = req->requestor;
                notify.selection = req->selection;
                notify.target = req->target;
                // No property in the notification means a refusal. It is replaced below only when
                // the target is text/uri-list and there is data to give.
                notify.property = XCB_ATOM_NONE;
                if (req->target == uriList && with) {
                    // The data is stored before the notification is sent. Both travel in order on
                    // one connection, so the reader finds the property filled when it hears of it.
                    xcb_change_property(c, XCB_PROP_MODE_REPLACE, req->requestor, req->property, uriList, 8,
                                        static_cast<std::uint32_t>(with->size()), with->constData());
                    notify.property = req->property;
                }
                // With an empty event mask the server delivers the event to the client that
                // created the requestor window.
                xcb_send_event(c, 0, req->requestor, 0, reinterpret_cast<const char*>(&notify));
                xcb_flush(c);
            }
        }
    }
    // Requests in the order they arrived, so the first element is the earliest ask and the last
    // the newest.
    std::vector<xcb_selection_request_event_t> held;
    xcb_connection_t* c;
    std::uint32_t root, window, xdnd, uriList;
    std::optional<QByteArray> body;
    bool answers = true;
    int refusals = 0; // requests refused before the source answers
    bool serving = true; // false: the test reads this client's events itself
};

// Gives each test a private X server with one watch and one drag source on it, so counts start
// from zero. All of it runs in the test's own thread, and the two clients move on only when the
// test drives them.
class X11DragWatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The application object must exist before the watch is opened and events are processed.
        app();
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
            GTEST_SKIP() << "Xvfb is needed";
        // A failed assertion or a skip in SetUp also keeps the test body from running, so the
        // tests may use watch and source without checking them.
        ASSERT_TRUE(m_x.start(800, 600)) << m_x.error().toStdString();
        watch = X11DragWatch::open(m_x.display().toLocal8Bit().constData());
        ASSERT_TRUE(watch);
        source = std::make_unique<FakeClient>(m_x.display());
    }
    // Runs both clients and the event loop until `done`.
    bool until(const std::function<bool()>& done, qint64 limitMs = kStateWaitMs) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < limitMs) {
            // One turn lets the source answer, then has the watch read, then runs Qt's events, and
            // only then tests the condition. Nothing here runs between two calls, so a test can
            // stop at an exact state, such as the third request, and act on it.
            source->serve();
            watch->sync();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            if (done())
                return true;
            usleep(2000);
        }
        return false;
    }
    // Declared first and so destroyed last: the watch and the source go away while their server is
    // still running.
    XvfbServer m_x;
    std::unique_ptr<X11DragWatch> watch;
    std::unique_ptr<FakeClient> source;
};

TEST_F(X11DragWatchTest, EveryNewOwnerRaisesTheCountAndItsFilesArriveLater) {
    EXPECT_EQ(watch->changeCount(), 0);
    // Four lines go in. The comment is dropped, which leaves three URIs, and the https entry is no
    // file, which leaves two files. The escape %20 is expected to stay as it was sent.
    source->body = QByteArray("# a comment\r\nfile:///tmp/a%20b.pdf\r\nhttps://example.invalid/x\r\nfile:///tmp/c\r\n");
    source->ownDrag();
    ASSERT_TRUE(until([&] { return watch->contents().known; }));
    EXPECT_EQ(watch->changeCount(), 1);
    EXPECT_TRUE(watch->offersFileURLs());
    EXPECT_EQ(watch->contents().fileUris,
              (QStringList{QStringLiteral("file:///tmp/a%20b.pdf"), QStringLiteral("file:///tmp/c")}));
    EXPECT_EQ(watch->contents().uris.size(), 3);

    // A second drag by the same client is a new drag: the count grows again.
    source->body = QByteArray("text only");
    source->ownDrag();
    // Both conditions are needed. Until the watch notices the second claim, its contents are still
    // the known ones of the first drag.
    ASSERT_TRUE(until([&] { return watch->changeCount() == 2 && watch->contents().known; }));
    EXPECT_FALSE(watch->offersFileURLs()) << "no file: entry";
}

TEST_F(X11DragWatchTest, AnOwnerThatRefusesOrNeverAnswersOffersNoFiles) {
    // Without a body the source refuses each request, and the contents must still become known,
    // only with no files in them.
    source->body.reset();
    source->ownDrag();
    ASSERT_TRUE(until([&] { return watch->contents().known; }));
    EXPECT_FALSE(watch->offersFileURLs());

    // A short timeout keeps the wait for a silent owner brief.
    watch->setRequestTimeout(100);
    source->answers = false;
    source->body = QByteArray("file:///tmp/a\r\n");
    source->ownDrag();
    // This stops as soon as the second owner is counted, which is before the asks have run out.
    ASSERT_TRUE(until([&] { return watch->changeCount() == 2; }));
    EXPECT_FALSE(watch->contents().known) << "reading the count never waits for the owner";
    // Asked again after each timeout (a loaded owner may answer late), then given up.
    ASSERT_TRUE(until([&] { return watch->contents().known; })) << "given up after the timeouts";
    EXPECT_FALSE(watch->offersFileURLs());
}

TEST_F(X11DragWatchTest, AnOwnerSlowerThanEveryAskIsStillAskedWhileTheButtonIsHeld) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_x.display());
    // Presses or releases the first button on the private server, not on the display the tests
    // were started from. It returns true only if xdotool finished in time and without an error.
    const auto button = [&env](const char* action) {
        QProcess xdotool;
        xdotool.setProcessEnvironment(env);
        xdotool.start(QStringLiteral("xdotool"), {QString::fromLatin1(action), QStringLiteral("1")});
        return xdotool.waitForFinished(kStateWaitMs) && xdotool.exitCode() == 0;
    };
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        GTEST_SKIP() << "xdotool is needed";
    watch->setRequestTimeout(20);
    source->answers = false;
    ASSERT_TRUE(button("mousedown"));
    source->ownDrag();
    // Past the usual number of asks the drag goes on, so the watch keeps asking.
    ASSERT_TRUE(until([&] { return source->held.size() > 26; })) << source->held.size();
    EXPECT_FALSE(watch->contents().known);
    // Only the newest request is answered, by hand. The source still has answers set to false, so
    // serve keeps collecting any further ones.
    source->answer(source->held.back(), QByteArray("file:///tmp/late\r\n"));
    ASSERT_TRUE(until([&] { return watch->contents().known; }));
    EXPECT_EQ(watch->contents().fileUris, QStringList{QStringLiteral("file:///tmp/late")});

    // With the button up, an owner that never answers is given up.
    ASSERT_TRUE(button("mouseup"));
    // Drops the requests of the first drag. Nothing answers the second one, so the wait below can
    // end only by the watch giving up.
    source->held.clear();
    source->ownDrag();
    ASSERT_TRUE(until([&] { return watch->contents().known; })) << "given up";
    EXPECT_FALSE(watch->offersFileURLs());
}

TEST_F(X11DragWatchTest, ASourceThatRefusesAtFirstIsAskedAgain) {
    // A drag source may refuse while it sets up, or answer only to a later pointer time.
    source->refusals = 3;
    // The three refusals are used up first, so these contents arrive only if the watch asks a
    // fourth time.
    source->body = QByteArray("file:///tmp/late\r\n");
    source->ownDrag();
    ASSERT_TRUE(until([&] { return watch->contents().known; }));
    EXPECT_TRUE(watch->offersFileURLs());
    EXPECT_EQ(watch->contents().fileUris, QStringList{QStringLiteral("file:///tmp/late")});
}

TEST_F(X11DragWatchTest, TheCountBeforeATimeLeavesOutOwnersFromThatTimeOn) {
    source->ownDrag();
    ASSERT_TRUE(until([&] { return watch->changeCount() == 1; }));
    // A server time after the first owner and before the second.
    const std::uint32_t afterFirst = serverTime(m_x.display());
    std::uint32_t between = 0;
    // The clock counts in milliseconds, so two readings can be equal, and each wait makes sure
    // that it has moved on. Say the first claim is at 5000, afterFirst reads 5001 and between
    // 5003. The second claim then comes at 5004 or later, and the count before 5003 is 1.
    ASSERT_TRUE(until([&] { return (between = serverTime(m_x.display())) > afterFirst; }));
    ASSERT_TRUE(until([&] { return serverTime(m_x.display()) > between; }));
    source->ownDrag();
    ASSERT_TRUE(until([&] { return watch->changeCount() == 2; }));
    EXPECT_EQ(watch->changeCountBefore(between), 1);
    // This relies on the first claim being no more than a second older than afterFirst.
    EXPECT_EQ(watch->changeCountBefore(afterFirst - 1000), 0);
    // The given time itself is left out of the count, so one is added to take in a claim made in
    // the current millisecond.
    EXPECT_EQ(watch->changeCountBefore(serverTime(m_x.display()) + 1), 2);
}

TEST_F(X11DragWatchTest, AnOwnerGivingAnOlderTimeCountsFromWhenItTookTheSelection) {
    // Toolkits claim the selection with the last time they saw, which can be older than the
    // press that began the drag: the drag still counts as one from after the press.
    const std::uint32_t seenByTheSource = serverTime(m_x.display());
    std::uint32_t press = 0;
    ASSERT_TRUE(until([&] { return (press = serverTime(m_x.display())) > seenByTheSource; }));
    // The claim must be made strictly after the press. Say the source last saw 5000, the press is
    // at 5002 and the claim is made at 5003 but states 5000. Counted by the stated time it would
    // fall before the press, while the expected count before 5002 is 0.
    ASSERT_TRUE(until([&] { return serverTime(m_x.display()) > press; }));
    source->ownDrag(seenByTheSource);
    ASSERT_TRUE(until([&] { return watch->changeCount() == 1; }));
    EXPECT_EQ(watch->changeCountBefore(press), 0);
}

TEST_F(X11DragWatchTest, ALateAnswerToAnOlderDragIsNotTakenForTheNewOne) {
    source->answers = false;
    source->ownDrag();
    ASSERT_TRUE(until([&] { return source->held.size() == 1; }));
    // The next owner gets a later server time than the first one.
    const std::uint32_t firstOwned = serverTime(m_x.display());
    // An answer repeats the time of its request, so two drags with equal times could not be told
    // apart by it.
    ASSERT_TRUE(until([&] { return serverTime(m_x.display()) > firstOwned; }));
    source->ownDrag();
    ASSERT_TRUE(until([&] { return source->held.size() == 2; }));
    // Answers the first drag although the second already owns the selection.
    source->answer(source->held[0], QByteArray("file:///old\r\n"));
    watch->sync(); // the watch reads the late answer before the new one exists
    EXPECT_FALSE(watch->contents().known) << "the answer to the older drag is not this drag's";
    // The answer to the second request must still be accepted after the stale one was passed over.
    source->answer(source->held[1], QByteArray("file:///new\r\n"));
    ASSERT_TRUE(until([&] { return watch->contents().known; }));
    EXPECT_EQ(watch->changeCount(), 2);
    EXPECT_EQ(watch->contents().fileUris, QStringList{QStringLiteral("file:///new")});
}

TEST_F(X11DragWatchTest, ALateAnswerToAnEarlierAskOfTheSameDragIsTaken) {
    watch->setRequestTimeout(20);
    source->answers = false;
    source->ownDrag();
    // The watch runs only inside `until`: it stops at the third ask, which names no time, while
    // the first named the owner's.
    ASSERT_TRUE(until([&] { return source->held.size() == 3; }));
    // Makes sure the case is a real one: the first and the third ask carry different times, so
    // comparing an answer with the latest ask alone would reject this one, although it belongs to
    // the same drag.
    ASSERT_NE(source->held[0].time, source->held[2].time);
    source->answer(source->held[0], QByteArray("file:///tmp/first-ask\r\n"));
    ASSERT_TRUE(until([&] { return watch->contents().known; }));
    EXPECT_EQ(watch->contents().fileUris, QStringList{QStringLiteral("file:///tmp/first-ask")});
}

TEST_F(X11DragWatchTest, ALargeListArrivesInChunks) {
    source->answers = false;
    source->ownDrag();
    ASSERT_TRUE(until([&] { return source->held.size() == 1; }));
    const xcb_selection_request_event_t req = source->held[0];
    // From here the loop below reads the source's events. Otherwise serve would take the property
    // notifications and throw them away.
    source->serving = false;
    xcb_connection_t* c = source->c;
    const std::uint32_t incr = internAtom(c, "INCR");
    const std::uint32_t watchMask[] = {XCB_EVENT_MASK_PROPERTY_CHANGE};
    // Event masks are kept per client, so this does not change what the watch receives on its own
    // window. It comes before the first write so that no deletion can be missed.
    xcb_change_window_attributes(c, req.requestor, XCB_CW_EVENT_MASK, watchMask);
    const std::uint32_t size = 1000;
    // The type INCR in place of text/uri-list announces that the data will follow in pieces. The
    // chunks below hold 53 bytes and not 1000, so their end is marked by the empty chunk and not
    // by this number.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, req.requestor, req.property, incr, 32, 1, &size);
    xcb_selection_notify_event_t notify;
    std::memset(&notify, 0, sizeof notify);
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = req.time;
    notify.requestor = req.requestor;
    notify.selection = req.selection;
    notify.target = req.target;
    notify.property = req.property;
    xcb_send_event(c, 0, req.requestor, 0, reinterpret_cast<const char*>(&notify));
    xcb_flush(c);

    // Each deletion of the property by the reader asks for the next chunk; an empty one ends it.
    const QList<QByteArray> chunks{"file:///tmp/one\r\nfile:///tm", "p/two\r\nfile:///tmp/three\r\n", ""};
    int sent = 0;
    ASSERT_TRUE(until([&] {
        while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
            if ((e->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
                auto* p = reinterpret_cast<xcb_property_notify_event_t*>(e);
                // Writing a chunk raises a notification for the same property too, so only
                // deletions count. Without that test each write would set off the next one before
                // the reader had taken the data.
                if (p->window == req.requestor && p->atom == req.property && p->state == XCB_PROPERTY_DELETE &&
                    sent < chunks.size()) {
                    // Deleting the INCR marker releases the first chunk, deleting that one the
                    // second, and deleting the second the empty one. That makes three sends, after
                    // which the size check stops any more.
                    const QByteArray& chunk = chunks[sent++];
                    xcb_change_property(c, XCB_PROP_MODE_REPLACE, req.requestor, req.property, source->uriList, 8,
                                        static_cast<std::uint32_t>(chunk.size()), chunk.constData());
                    xcb_flush(c);
                }
            }
            std::free(e);
        }
        return watch->contents().known;
    }));
    EXPECT_EQ(sent, 3);
    EXPECT_EQ(watch->contents().fileUris,
              (QStringList{QStringLiteral("file:///tmp/one"), QStringLiteral("file:///tmp/two"),
                           QStringLiteral("file:///tmp/three")}));
}

TEST(UriList, ParsesLinesCommentsAndOversizedBodies) {
    // Comments and blank lines are dropped, and a last entry without a line end is kept.
    EXPECT_EQ(parseUriList("file:///a\r\n#c\r\n\r\nfile:///b"), (QStringList{"file:///a", "file:///b"}));
    // A bare line feed ends a line as well as the usual pair does.
    EXPECT_EQ(parseUriList("file:///a\nfile:///b\n"), (QStringList{"file:///a", "file:///b"}));
    // The first line takes 14 bytes with its line end, so a limit of 16 leaves only "fi" of the
    // second. That remainder is dropped, not returned as a damaged entry.
    EXPECT_EQ(parseUriList("file:///aaaa\r\nfile:///bbbb\r\n", 16), QStringList{"file:///aaaa"})
        << "cut at the last whole line";
    EXPECT_TRUE(parseUriList(QByteArray()).isEmpty());
}

TEST_F(X11DragWatchTest, ActiveWindowFollowsTheWindowManagersProperty) {
    auto active = X11ActiveWindow::open(m_x.display().toLocal8Bit().constData());
    ASSERT_TRUE(active);
    EXPECT_FALSE(active->active().has_value()) << "no window manager, no active window";

    // The test plays the window manager: it sets the property and takes activation requests.
    xcb_connection_t* wm = source->c;
    const std::uint32_t netActive = internAtom(wm, "_NET_ACTIVE_WINDOW");
    const std::uint32_t netPid = internAtom(wm, "_NET_WM_PID");
    const std::uint32_t pid = static_cast<std::uint32_t>(::getpid());
    // Puts the test's own pid on the window. It is a process known to be running, so both the pid
    // lookup and isTerminated can be checked with it.
    xcb_change_property(wm, XCB_PROP_MODE_REPLACE, source->window, netPid, XCB_ATOM_CARDINAL, 32, 1, &pid);
    const std::uint32_t redirect[] = {XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT};
    // The server lets only one client hold this mask on the root window, and holding it is what
    // makes this connection the window manager. It must be in place before activate is called, so
    // that the request is delivered here.
    xcb_change_window_attributes(wm, source->root, XCB_CW_EVENT_MASK, redirect);
    int changes = 0;
    // Connected before the property is written, so the first change cannot slip by uncounted.
    QObject::connect(active.get(), &X11ActiveWindow::activeChanged, [&changes] { ++changes; });
    xcb_change_property(wm, XCB_PROP_MODE_REPLACE, source->root, netActive, XCB_ATOM_WINDOW, 32, 1, &source->window);
    xcb_flush(wm);
    QElapsedTimer timer;
    timer.start();
    // The fixture's until does not drive this object, so the loop runs Qt's events and drains the
    // connection itself.
    while (changes == 0 && timer.elapsed() < kStateWaitMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        active->drain();
    }
    EXPECT_GE(changes, 1);
    const auto client = active->active();
    ASSERT_TRUE(client.has_value());
    EXPECT_EQ(client->window, source->window);
    EXPECT_EQ(client->pid, std::optional<std::int64_t>(::getpid()));
    EXPECT_FALSE(X11ActiveWindow::isTerminated(::getpid()));

    // No window with this number has to exist, as the number is only carried inside the message.
    active->activate(1234);
    bool requested = false;
    timer.restart();
    while (!requested && timer.elapsed() < kStateWaitMs) {
        // Nothing calls serve in this test, so the request stays in the queue of this connection
        // until it is read here.
        while (xcb_generic_event_t* e = xcb_poll_for_event(wm)) {
            if ((e->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                auto* m = reinterpret_cast<xcb_client_message_event_t*>(e);
                // The first data word says who is asking, and 2 stands for a pager or similar tool
                // acting directly for the user.
                requested = m->type == netActive && m->window == 1234 && m->data.data32[0] == 2;
            }
            std::free(e);
        }
        usleep(2000);
    }
    EXPECT_TRUE(requested) << "the activation request reaches the window manager as a pager's";
}

// A change the window manager makes while the app waits for an answer on the same connection is
// read off the socket by that wait: it is still reported, without another event to wake it.
TEST_F(X11DragWatchTest, AnActiveWindowChangeReadWhileAskingIsStillReported) {
    auto active = X11ActiveWindow::open(m_x.display().toLocal8Bit().constData());
    ASSERT_TRUE(active);
    int changes = 0;
    QObject::connect(active.get(), &X11ActiveWindow::activeChanged, [&changes] { ++changes; });
    xcb_connection_t* wm = source->c;
    const std::uint32_t netActive = internAtom(wm, "_NET_ACTIVE_WINDOW");
    xcb_change_property(wm, XCB_PROP_MODE_REPLACE, source->root, netActive, XCB_ATOM_WINDOW, 32, 1, &source->window);
    // The reply is not used. The server handles a connection's requests in order, so its arrival
    // shows that the property change has been carried out.
    std::free(xcb_get_input_focus_reply(wm, xcb_get_input_focus(wm), nullptr));
    // Waits until the change notification has reached the other client's socket, but reads
    // nothing, so it is still there when the next call asks its question.
    pollfd socket{xcb_get_file_descriptor(active->connection()), POLLIN, 0};
    ASSERT_EQ(::poll(&socket, 1, kStateWaitMs), 1);
    // Waiting for its reply, this call also takes the notification off the socket, after which the
    // socket need not become readable again.
    EXPECT_TRUE(active->active().has_value());
    QElapsedTimer timer;
    timer.start();
    // Unlike the test above, this loop does not call drain. The signal has to come from the event
    // loop alone.
    while (changes == 0 && timer.elapsed() < kStateWaitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_GE(changes, 1);
}

} // namespace
