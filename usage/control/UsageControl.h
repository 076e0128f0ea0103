#pragma once

#include "platform/fileio/AtomicFile.h"

#include "platform/uuid/Uuid.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace brevold {
class Bundle;
}

// The shared vocabulary of the background usage machinery: identifiers, the two control
// records and their files in the shared container, and the code-signing checks that the app,
// the login item and the agent run before trusting one another. Stateless; callable from any
// thread; failures give false or none.
namespace brevold::UsageControl {

// The app's bundle identifier (B) and the signing team (T) of this build.
const std::string& appBundleIdentifier();
const std::string& teamIdentifier();
// B + ".App": the code identifier of the app's program, the only client the agent serves. Programs
// signed before the agent judged its clients' namespaces and environment carry B (the app, and the
// launcher of those days) or B + ".Launcher"; the agent trusts neither.
const std::string& appCodeIdentifier();
// B + ".UsageSetup": bundle and code identifier of the login item.
const std::string& setupBundleIdentifier();
// B + ".UsageSetup.UsageQueries": code identifier of the agent; also its service name.
const std::string& agentIdentifier();
const std::string& machServiceName();
// T + "." + B + ".UsageControl".
const std::string& appGroupIdentifier();

inline constexpr std::string_view loginItemPath = "Contents/Library/LoginItems/Brevold Usage.app";
inline constexpr std::string_view requestFileName = "usage-request.json";
inline constexpr std::string_view responseFileName = "usage-response.json";
inline constexpr std::string_view legacySignatureName = "tally-agent-signature";
// A claimed request larger than this is refused; the app reads at most this much of a response.
inline constexpr std::size_t maximumControlFileBytes = 512;

enum class Operation { enable, disable };
enum class Status { disabled, enabled, approval, failed };

std::string_view rawValue(Operation operation);
std::string_view rawValue(Status status);
// Exact, case-sensitive; any other text gives none.
std::optional<Operation> operationFromRawValue(std::string_view raw);
std::optional<Status> statusFromRawValue(std::string_view raw);

// Dates are seconds since 2001-01-01 00:00:00 UTC.
struct Request {
    Uuid id;
    Operation operation = Operation::enable;
    double issuedAt = 0;

    std::string encode() const;
    // Members outside the table are ignored; a missing member or a raw value outside the table
    // makes the whole text unreadable.
    static std::optional<Request> decode(std::string_view json);
    bool operator==(const Request&) const = default;
};

struct Response {
    Uuid id;
    Status status = Status::failed;

    std::string encode() const;
    static std::optional<Response> decode(std::string_view json);
    bool operator==(const Response&) const = default;
};

// The user's state folder: $XDG_STATE_HOME when it is absolute, else ~/.local/state; not created.
std::optional<std::filesystem::path> stateHome();

// The shared container: $XDG_STATE_HOME/<app group>, created 0700 when missing; none when it
// cannot be made, is a symbolic link, belongs to another user or is open to group or others.
std::optional<std::filesystem::path> containerURL();
// The same below an explicit state folder (tests).
std::optional<std::filesystem::path> containerURL(const std::filesystem::path& stateHome);

// The bundle's path with the login item's relative path appended; nothing is checked.
std::filesystem::path loginItemURL(const Bundle& mainBundle);
std::filesystem::path loginItemURL(const std::filesystem::path& mainBundlePath);
// The login item's executable ("Contents/MacOS/Brevold Usage" inside it): what carries the
// signature that the app checks before writing a request.
std::filesystem::path loginItemExecutableURL(const std::filesystem::path& mainBundlePath);

// Requirement texts: anchor, team T and the identifier; the client's adds the sandbox clause.
std::string requirement(std::string_view identifier);
const std::string& clientRequirement();

// Whether the file is validly signed by team T as `identifier` (path followed; or an open
// descriptor, which is what a caller then executes or trusts).
bool staticCodeSatisfies(const std::filesystem::path& url, std::string_view identifier);
bool staticCodeSatisfies(int fd, std::string_view identifier);

// The user's Application Scripts folder of the app: $XDG_DATA_HOME/<B>/Application Scripts.
std::optional<std::filesystem::path> applicationScriptsFolder();
// A regular file (not a symbolic link) of that name in the folder; executable when asked.
std::optional<std::filesystem::path> legacyScriptURL(std::string_view name, bool requireExecutable);
std::optional<std::filesystem::path> legacyScriptURL(const std::filesystem::path& folder, std::string_view name,
                                                     bool requireExecutable);
bool hasLegacyHelpers();
bool hasLegacyHelpers(const std::filesystem::path& folder);

// Control-file input and output. Reading never follows a symbolic link, refuses anything but a
// regular file and reads at most `maximumBytes` + 1 bytes (more gives none). Writing goes
// through a fresh temporary file in the same folder, flushed and renamed over the target.
enum class ControlReadError { missing, notRegular, tooLarge, unreadable };
struct ControlRead {
    std::optional<std::string> bytes;
    ControlReadError error = ControlReadError::unreadable;
};
ControlRead readControlFile(const std::filesystem::path& path, std::size_t maximumBytes = maximumControlFileBytes);
using brevold::writeFileAtomically;

} // namespace brevold::UsageControl
