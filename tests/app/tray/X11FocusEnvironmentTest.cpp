/*
 * Checks the X11 focus environment against a real X server. The first test starts a private Xvfb
 * and plays the window manager on its own connection: it publishes an active window on the root,
 * then expects the environment to read it back and to send an activation request. Since two
 * connections are involved, the test makes a round trip after changing properties and before the
 * environment reads them.
 */
#include "TrayTestSupport.h"

#include <xcb/xcb.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program; it hands the test's environment on to the server.
extern char** environ;

namespace brevold {
namespace {

using namespace brevold::testing;

// A private X server for one test, on a display number the server picks itself.
class Xvfb {
public:
    Xvfb() {
        int fds[2];
        // Close-on-exec keeps both pipe ends out of the server; the copy made on descriptor 3
        // below does not inherit the flag.
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> args = {"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "640x480x24"};
        std::vector<char*> argv;
        // The pointers refer into the strings of args, which must stay unchanged until the spawn
        // has returned.
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // The pid is unspecified after a failed spawn, so it is reset; the read loop and the
        // destructor both test it.
        if (::posix_spawnp(&m_pid, "Xvfb", &actions, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        // Waits up to ten seconds for each byte. With the parent's write end closed, a server that
        // exits early causes end of file, and the display stays empty.
        while (m_pid > 0 && ::poll(&p, 1, 10000) > 0) {
            char c;
            if (::read(fds[0], &c, 1) != 1 || c == '\n')
                break;
            number += c;
        }
        ::close(fds[0]);
        // For example, the bytes 1, 2 and a newline give ":12".
        if (!number.empty())
            m_display = ":" + number;
    }
    ~Xvfb() {
        // The guard matters: kill with -1 would signal every process the user may signal. Waiting
        // afterwards reaps the child.
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    const std::string& display() const { return m_display; }

private:
    pid_t m_pid = -1;
    std::string m_display;
};

xcb_atom_t intern(xcb_connection_t* c, const char* name) {
    // The 0 asks the server to create the atom if it does not exist, as may be the case on a fresh
    // server. The reply is heap memory the caller frees.
    auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    xcb_atom_t atom = reply ? reply->atom : 0;
    std::free(reply);
    return atom;
}

TEST(X11FocusEnvironmentTest, ReadsTheActiveWindowAndAsksForActivation) {
    Xvfb server;
    if (server.display().empty())
        GTEST_SKIP() << "Xvfb is not available";
    xcb_connection_t* c = xcb_connect(server.display().c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_window_t window = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, 0, nullptr);
    const xcb_atom_t active = intern(c, "_NET_ACTIVE_WINDOW");
    const xcb_atom_t pidAtom = intern(c, "_NET_WM_PID");
    std::uint32_t pid = 4321;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, pidAtom, XCB_ATOM_CARDINAL, 32, 1, &pid);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, screen->root, active, XCB_ATOM_WINDOW, 32, 1, &window);
    // Stand in for the window manager: receive what is sent to the root for redirection.
    std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT;
    // Only one client at a time may select this mask on the root, which works here because no
    // window manager runs on the private server.
    xcb_change_window_attributes(c, screen->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);
    // Flushing only sends the requests. A connection's requests are handled in order, so this
    // reply proves the properties are set before the other connection looks.
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));

    auto focus = makeX11FocusEnvironment(server.display().c_str());
    auto front = focus->frontmostApplication();
    ASSERT_TRUE(front);
    EXPECT_EQ(front->pid, 4321);
    EXPECT_EQ(front->window, window);

    focus->activate(*front);
    xcb_generic_event_t* event = nullptr;
    // Polls for about one second in total, so a missing message fails the test instead of hanging
    // it.
    for (int i = 0; i < 500 && !event; ++i) {
        event = xcb_poll_for_event(c);
        if (!event)
            QThread::msleep(2);
    }
    ASSERT_NE(event, nullptr);
    // The top bit marks events sent by another client, as this one is, so it is masked off before
    // comparing.
    ASSERT_EQ(event->response_type & 0x7f, XCB_CLIENT_MESSAGE);
    auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
    EXPECT_EQ(message->type, active);
    EXPECT_EQ(message->window, window);
    // In the EWMH message the first value is the source of the request; 2 stands for pagers and
    // similar tools.
    EXPECT_EQ(message->data.data32[0], 2u);
    std::free(event);

    // Window 0 means that no window is active, which must read as no front application.
    std::uint32_t none = 0;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, screen->root, active, XCB_ATOM_WINDOW, 32, 1, &none);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    EXPECT_FALSE(focus->frontmostApplication());

    EXPECT_FALSE(focus->isTerminated({static_cast<std::int64_t>(::getpid()), 0}));
    // Signalling pid 0 addresses the caller's own process group, so a bare kill probe would report
    // it as alive.
    EXPECT_TRUE(focus->isTerminated({0, 0}));
    xcb_disconnect(c);
}

TEST(X11FocusEnvironmentTest, WithoutAServerNobodyIsInFront) {
    auto focus = makeX11FocusEnvironment("");
    // The same empty answer as for window 0 above, so a caller cannot tell the two cases apart.
    EXPECT_FALSE(focus->frontmostApplication());
    focus->activate({1, 2}); // nothing to talk to: no effect, no crash
}

} // namespace
} // namespace brevold
