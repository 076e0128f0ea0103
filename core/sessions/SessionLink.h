#pragma once

#include "core/sessions/SessionRecords.h"

#include <QUrl>

#include <cstdint>
#include <optional>
#include <string_view>

namespace brevold {

enum class SessionAction { open, share, close };

std::string_view rawValue(SessionAction action);
std::optional<SessionAction> sessionActionFromRawValue(std::string_view raw);

// A link that names one revision of the share session and one action on it:
// "brevold://session/<UUID>?action=<action>&revision=<revision>".
struct SessionLink {
    Uuid sessionID;
    std::int64_t revision = 0;
    SessionAction action = SessionAction::open;

    // The link's parts, or none when any rule of the link form is broken.
    static std::optional<SessionLink> parse(const QUrl& url);
    // True for the session's own id and revision while its activity is shown and it has files.
    bool matches(const ShareSession& session) const;

    friend bool operator==(const SessionLink&, const SessionLink&) = default;
};

// Writes a link (upper-case UUID; action before revision).
QUrl makeSessionActionURL(const Uuid& sessionID, SessionAction action, std::int64_t revision);

} // namespace brevold
