/*
 * Turns a session id, an action and a revision into a brevold link, and reads such a link back.
 * Reading is strict: SessionLink::parse checks scheme, host, path and query in turn and gives
 * nothing at the first broken rule. A parsed link is only well formed; matches then compares it
 * with the live session to tell whether it still applies.
 */
#include "core/sessions/SessionLink.h"

#include <QUrlQuery>

#include <charconv>
#include <string>

namespace brevold {

std::string_view rawValue(SessionAction action) {
    switch (action) {
    case SessionAction::open:
        return "open";
    case SessionAction::share:
        return "share";
    case SessionAction::close:
        return "close";
    }
    return {};
}

std::optional<SessionAction> sessionActionFromRawValue(std::string_view raw) {
    // Searching through rawValue keeps each spelling in one place. A new action must be added to
    // this list as well, or its links can be written but not parsed.
    for (auto action : {SessionAction::open, SessionAction::share, SessionAction::close})
        if (rawValue(action) == raw)
            return action;
    return std::nullopt;
}

QUrl makeSessionActionURL(const Uuid& sessionID, SessionAction action, std::int64_t revision) {
    std::string text = "brevold://session/" + sessionID.toString() + "?action=" + std::string(rawValue(action)) +
                       "&revision=" + std::to_string(revision);
    return QUrl(QString::fromStdString(text), QUrl::StrictMode);
}

namespace {
std::optional<std::int64_t> parseRevision(const std::string& text) {
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it cannot use, so "12x" gives 12 with end short of
    // the text; overflow is reported in ec.
    if (ec != std::errc() || end != text.data() + text.size() || value < 0)
        return std::nullopt;
    // Printing the value back leaves one spelling per number: "007" reads as 7, prints as "7" and
    // is refused, as is "-0".
    if (std::to_string(value) != text)
        return std::nullopt;
    return value;
}
} // namespace

std::optional<SessionLink> SessionLink::parse(const QUrl& url) {
    if (!url.isValid())
        return std::nullopt;
    if (url.scheme().toLower() != QStringLiteral("brevold"))
        return std::nullopt;
    if (url.host().isEmpty() || url.host().toLower() != QStringLiteral("session"))
        return std::nullopt;
    if (!url.userName().isNull() || !url.password().isNull() || url.port() != -1 || url.hasFragment())
        return std::nullopt;
    QString path = url.path(QUrl::FullyEncoded);
    // One slash and the 36 characters of a UUID make 37.
    if (path.size() != 37 || !path.startsWith(u'/'))
        return std::nullopt;
    auto id = Uuid::fromString(path.mid(1).toStdString());
    if (!id)
        return std::nullopt;
    if (!url.hasQuery())
        return std::nullopt;
    QUrlQuery query(url.query(QUrl::FullyEncoded));
    auto items = query.queryItems(QUrl::FullyDecoded);
    if (items.size() != 2)
        return std::nullopt;
    // A query item written without "=" has no value.
    const QStringList rawItems = url.query(QUrl::FullyEncoded).split(u'&');
    for (const auto& raw : rawItems)
        if (!raw.contains(u'='))
            return std::nullopt;
    std::optional<SessionAction> action;
    std::optional<std::int64_t> revision;
    int actionCount = 0;
    int revisionCount = 0;
    for (const auto& [name, value] : items) {
        if (name == QStringLiteral("action")) {
            ++actionCount;
            action = sessionActionFromRawValue(value.toStdString());
        } else if (name == QStringLiteral("revision")) {
            ++revisionCount;
            revision = parseRevision(value.toStdString());
        }
    }
    // With exactly two items, a repeated name leaves the other count at 0, and an unknown name
    // leaves at least one at 0.
    if (actionCount != 1 || revisionCount != 1 || !action || !revision)
        return std::nullopt;
    return SessionLink{*id, *revision, *action};
}

bool SessionLink::matches(const ShareSession& session) const {
    return sessionID == session.id && revision == session.revision && !session.activityHidden &&
           !session.files.empty();
}

} // namespace brevold
