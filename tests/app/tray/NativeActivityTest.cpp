/*
 * Checks which session action links are accepted and how a request waits for the host that is to
 * handle it. The routing tests start from a session at revision 3 and change one property of the
 * session or link at a time, so a refusal points at that property. The phase tests map names and
 * states to the tray's status and button. The dispatcher tests advance time by hand and collect
 * each completion in one vector, where a null entry means success and the position is the order of
 * arrival.
 */
#include "TrayTestSupport.h"

namespace brevold {
namespace {

using namespace brevold::testing;

// The URLs are only names: no file is created under them. With a count of 0, appendFiles is not
// called at all.
ShareSession sessionWithFiles(int count) {
    ShareSession session;
    std::vector<SessionFile> files;
    for (int i = 0; i < count; ++i) {
        SessionFile file;
        file.id = Uuid::random();
        file.url = QUrl::fromLocalFile(QStringLiteral("/tmp/f%1").arg(i));
        files.push_back(file);
    }
    if (count)
        session.appendFiles(files);
    // Set last, so whatever appendFiles does to the revision is overwritten; links in these tests
    // must carry 3 to match.
    session.revision = 3;
    return session;
}

// Turns the throwing validate into a value that can be compared: nullopt means the link was
// accepted. An exception of another type passes through and fails the test.
std::optional<NativeSessionActionError> validationError(const SessionLink& link, const std::optional<ShareSession>& s) {
    try {
        HostSessionActionRouting::validate(link, s);
    } catch (const NativeSessionActionException& e) {
        return e.error();
    }
    return std::nullopt;
}

TEST(RoutingTest, OnlyMatchingOpenLinksRoute) {
    auto session = sessionWithFiles(2);
    auto open = makeSessionActionURL(session.id, SessionAction::open, 3);
    EXPECT_TRUE(HostSessionActionRouting::route(open, session));
    EXPECT_FALSE(HostSessionActionRouting::route(open, std::nullopt));
    EXPECT_FALSE(HostSessionActionRouting::route(makeSessionActionURL(session.id, SessionAction::share, 3), session));
    // The link still says 3 while the session is at 4, so it belongs to an earlier state and must
    // not route.
    auto moved = session;
    moved.revision = 4;
    EXPECT_FALSE(HostSessionActionRouting::route(open, moved));
    auto hidden = session;
    hidden.activityHidden = true;
    EXPECT_FALSE(HostSessionActionRouting::route(open, hidden));
}

TEST(RoutingTest, ShareValidationByPhase) {
    auto base = sessionWithFiles(1);
    SessionLink share{base.id, 3, SessionAction::share};
    struct Case {
        SharePhase phase;
        bool attempt;
        std::optional<NativeSessionActionError> expected;
    };
    // Ended or unknown attempts leave sharing open, since it may be tried again; a completed
    // service or an attempt under way closes it.
    for (const auto& c : {Case{SharePhase::ready, false, std::nullopt},
                          Case{SharePhase::cancelled, false, std::nullopt},
                          Case{SharePhase::failed, false, std::nullopt},
                          Case{SharePhase::outcomeUnknown, false, std::nullopt},
                          Case{SharePhase::serviceCompleted, false, NativeSessionActionError::shareUnavailable},
                          Case{SharePhase::preparing, true, NativeSessionActionError::shareUnavailable}}) {
        auto session = base;
        session.phase = c.phase;
        if (c.attempt)
            session.attempt = ShareAttempt{Uuid::random(), session.files, std::nullopt};
        EXPECT_EQ(validationError(share, session), c.expected) << rawValue(c.phase);
    }
    // Hidden and preparing at once: staleRequest must be the answer, not the shareUnavailable that
    // the preparing row expects.
    auto hidden = base;
    hidden.activityHidden = true;
    hidden.phase = SharePhase::preparing;
    EXPECT_EQ(validationError(share, hidden), NativeSessionActionError::staleRequest);
    EXPECT_EQ(validationError(SessionLink{base.id, 3, SessionAction::close}, base), std::nullopt);
    EXPECT_EQ(validationError(share, std::nullopt), NativeSessionActionError::staleRequest);
    // An open link is refused here although route accepts it above. FAIL returns from the test
    // rather than throwing, so the catch below cannot swallow it.
    try {
        HostSessionActionRouting::validatedLink(makeSessionActionURL(base.id, SessionAction::open, 3), base);
        FAIL();
    } catch (const NativeSessionActionException& e) {
        EXPECT_EQ(e.error(), NativeSessionActionError::invalidRequest);
    }
}

TEST(ActivityPhaseTest, PhaseNamesActionsAndStatus) {
    using namespace ActivityPhase;
    EXPECT_EQ(fromPhaseName(QStringLiteral("serviceWillShare")), ShareSessionActivityPhase::serviceWillShare);
    // Names are matched by exact case: "Ready" is not "ready" and falls back to unknown.
    EXPECT_EQ(fromPhaseName(QStringLiteral("Ready")), ShareSessionActivityPhase::unknown);
    EXPECT_TRUE(isBusy(ShareSessionActivityPhase::presentingShareUI));
    EXPECT_FALSE(isBusy(ShareSessionActivityPhase::ready));
    EXPECT_EQ(inlineStatus(ShareSessionActivityPhase::failed, false), InlineStatus::failed);
    EXPECT_FALSE(inlineStatus(ShareSessionActivityPhase::failed, true));
    EXPECT_EQ(shareAction(ShareSessionActivityPhase::ready, 1, false, false), ShareAction::share);
    EXPECT_EQ(shareAction(ShareSessionActivityPhase::outcomeUnknown, 1, false, false), ShareAction::retry);
    // Each of these three calls changes one argument of the accepted ready call above, and each
    // change alone removes the action.
    EXPECT_FALSE(shareAction(ShareSessionActivityPhase::ready, 0, false, false));
    EXPECT_FALSE(shareAction(ShareSessionActivityPhase::ready, 1, true, false));
    EXPECT_FALSE(shareAction(ShareSessionActivityPhase::unknown, 1, false, false));
}

// The scheduler is declared before the dispatcher because the dispatcher's initializer uses it.
struct DispatcherTest : ::testing::Test {
    std::shared_ptr<ManualTimeoutScheduler> timeouts = std::make_shared<ManualTimeoutScheduler>();
    NativeSessionActionDispatcher dispatcher{timeouts};
    std::vector<std::exception_ptr> results;
    NativeSessionActionDispatcher::Completion record() {
        return [this](std::exception_ptr e) { results.push_back(e); };
    }
    // Gives nullopt for a success. An index that has not arrived makes at() throw out_of_range,
    // which is not caught here, so a missing result cannot pass as a success.
    std::optional<NativeSessionActionError> errorOf(std::size_t i) {
        try {
            if (results.at(i))
                std::rethrow_exception(results.at(i));
        } catch (const NativeSessionActionException& e) {
            return e.error();
        }
        return std::nullopt;
    }
};

TEST_F(DispatcherTest, OpenOrMalformedRequestsFailAtOnce) {
    QString id = QString::fromStdString(Uuid::random().toString());
    dispatcher.dispatch(id, SessionAction::open, 1, record());
    dispatcher.dispatch(QStringLiteral("nope"), SessionAction::share, 1, record());
    dispatcher.dispatch(id, SessionAction::close, -1, record());
    // Fatal on purpose: the loop below reads three entries.
    ASSERT_EQ(results.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(errorOf(i), NativeSessionActionError::invalidRequest);
    EXPECT_EQ(dispatcher.waiting(), 0u);
}

TEST_F(DispatcherTest, WaitsForTheHostsHandler) {
    auto session = Uuid::random();
    std::vector<QUrl> handled;
    dispatcher.dispatch(QString::fromStdString(session.toString()), SessionAction::share, 5, record());
    EXPECT_TRUE(results.empty());
    // Two seconds are inside the eight-second limit, so the request is still waiting when the
    // handler comes.
    timeouts->advance(2);
    dispatcher.install([&](const QUrl& url) { handled.push_back(url); });
    ASSERT_EQ(results.size(), 1u);
    // A null exception_ptr: the waiting request succeeded during install itself, without another
    // turn of the clock.
    EXPECT_FALSE(results[0]);
    EXPECT_EQ(handled, std::vector<QUrl>{makeSessionActionURL(session, SessionAction::share, 5)});
    dispatcher.dispatch(QString::fromStdString(session.toString()), SessionAction::close, 5, record());
    EXPECT_EQ(results.size(), 2u) << "no waiting once a handler is installed";
}

TEST_F(DispatcherTest, NoHandlerWithinEightSeconds) {
    dispatcher.dispatch(QString::fromStdString(Uuid::random().toString()), SessionAction::share, 0, record());
    // 7.9 leaves the request waiting and 0.1 more reaches exactly 8, so the limit itself counts as
    // expired. Revision 0 is accepted here, whereas -1 is refused above.
    timeouts->advance(7.9);
    EXPECT_TRUE(results.empty());
    timeouts->advance(0.1);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(errorOf(0), NativeSessionActionError::hostUnavailable);
    EXPECT_EQ(dispatcher.waiting(), 0u);
}

TEST_F(DispatcherTest, CancelledWaitEndsOnceWithTheCancellation) {
    auto waiter = dispatcher.dispatch(QString::fromStdString(Uuid::random().toString()), SessionAction::share, 0,
                                      record());
    waiter->cancel();
    // Both ways a waiting request could end, the time-out at 8 and a handler arriving, are tried
    // after the cancellation; neither may add a second result.
    timeouts->advance(10);
    dispatcher.install([](const QUrl&) {});
    ASSERT_EQ(results.size(), 1u);
    EXPECT_THROW(std::rethrow_exception(results[0]), CancellationError);
}

} // namespace
} // namespace brevold
