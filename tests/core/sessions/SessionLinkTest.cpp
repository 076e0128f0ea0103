/*
 * Checks the text form of session action links and the rule for when a link still applies to a
 * session. Links are written by makeSessionActionURL and read by SessionLink::parse, which accepts
 * some variation in letter case and query order but is strict about everything else. A parsed link
 * is then compared with a live ShareSession through matches, which looks at id, revision,
 * visibility and whether there are files.
 */
#include "core/sessions/SessionLink.h"

#include "core/sessions/FileUrl.h"

#include <gtest/gtest.h>

namespace brevold {
namespace {

const std::string kId = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";

// Goes through QUrl as a real link would, so a case tests what is left after Qt's own URL parsing,
// not the raw text alone.
std::optional<SessionLink> parse(const std::string& text) {
    return SessionLink::parse(QUrl(QString::fromStdString(text)));
}

TEST(SessionLinkTest, WriterUsesUpperCaseAndFixedOrder) {
    auto id = *Uuid::fromString(kId);
    QUrl link = makeSessionActionURL(id, SessionAction::share, 12);
    EXPECT_EQ(link.toString().toStdString(), "brevold://session/" + kId + "?action=share&revision=12");
    EXPECT_EQ(SessionLink::parse(link), (SessionLink{id, 12, SessionAction::share}));
}

// Scheme, host and UUID may come in either case and the two query items in either order. Revision
// 0 is valid, although a leading zero as in 012 is not.
TEST(SessionLinkTest, AcceptedForms) {
    auto id = *Uuid::fromString(kId);
    EXPECT_EQ(parse("BREVOLD://SESSION/e621e1f8-c36c-495a-93fc-0c247a3e6e5f?revision=0&action=open"),
              (SessionLink{id, 0, SessionAction::open}));
    EXPECT_EQ(parse("brevold://session/" + kId + "?action=close&revision=12"),
              (SessionLink{id, 12, SessionAction::close}));
}

TEST(SessionLinkTest, RejectedForms) {
    const std::string base = "brevold://session/" + kId;
    // Starts from a form that would be accepted and spoils it in one respect where possible. The
    // revision must be plain decimal digits, so signs, encoded spaces and a leading zero fail. The
    // repeated action case has the right number of items but no revision, so counting items is not
    // enough. Even an empty fragment or a trailing ampersand is refused.
    for (const std::string& bad : {
             base + "?action=share&revision=012",
             base + "?action=share&revision=+1",
             base + "?action=share&revision=-0",
             base + "?action=share&revision=-1",
             base + "?action=share&revision=%201",
             base + "?action=share&revision=1%20",
             base + "?action=share&revision=",
             base + "?action=share&revision",
             base + "?action=share&revision=9223372036854775808",
             base + "?action=share&revision=1&extra=1",
             base + "?action=share&action=open",
             base + "?action=Share&revision=1",
             base + "/?action=share&revision=1",
             base + "?action=share&revision=1#frag",
             base + "?action=share&revision=1#",
             base + "?action=share&revision=1&",
             base + "?action=share&=1&revision=1",
             base + "?action=share&revision=1=2",
             base + "?",
             "brevold://session:80/" + kId + "?action=share&revision=1",
             "brevold://user@session/" + kId + "?action=share&revision=1",
             "brevold://other/" + kId + "?action=share&revision=1",
             "https://session/" + kId + "?action=share&revision=1",
             base,
             std::string("brevold://session/not-a-uuid-at-all-but-36-characters!?action=share&revision=1"),
         })
        EXPECT_FALSE(parse(bad)) << bad;
    // The largest signed 64-bit value passes, while the list above holds the same number plus one,
    // which must fail instead of wrapping.
    EXPECT_TRUE(parse(base + "?action=share&revision=9223372036854775807"));
}

TEST(SessionLinkTest, MatchesOnlyTheCurrentShownNonEmptySession) {
    ShareSession session;
    SessionFile file;
    file.id = Uuid::random();
    file.url = fileUrlFromPath("/tmp/a");
    session.appendFiles({file});
    session.revision = 4;
    // Built after appendFiles, because adding to an empty session gives it a new id; a link made
    // earlier would carry the old one.
    SessionLink link{session.id, 4, SessionAction::open};
    EXPECT_TRUE(link.matches(session));
    EXPECT_FALSE((SessionLink{session.id, 5, SessionAction::open}).matches(session));
    EXPECT_FALSE((SessionLink{Uuid::random(), 4, SessionAction::open}).matches(session));
    session.activityHidden = true;
    EXPECT_FALSE(link.matches(session));
    session.activityHidden = false;
    // Clearing the list directly leaves id and revision as they were, so the empty list alone must
    // make the link fail.
    session.files.clear();
    EXPECT_FALSE(link.matches(session));
}

} // namespace
} // namespace brevold
