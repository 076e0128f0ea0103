/*
 * Supplies the names, paths, record formats and file checks that the usage programs share.
 * Identifiers are built from three configured constants, and the folders, requirement texts and
 * legacy lookups build on them in turn. Requests and responses are written as JSON and read back
 * through parseStrictJson and a check of each needed member, so a decode yields a whole record or
 * none. The file functions look at what actually lies on disk and report failure through their
 * results.
 */
#include "usage/control/UsageControl.h"

#include "platform/bundle/Bundle.h"
#include "platform/codesign/CodeSignature.h"
#include "usage/UsageIdentity.h"
#include "usage/control/StrictJson.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brevold::UsageControl {
namespace {

// HOME counts only when absolute; otherwise the password entry of the real user is asked. An entry
// that is missing, has a relative folder or does not fit the buffer gives none.
std::optional<std::filesystem::path> homeFolder() {
    if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        return std::filesystem::path(home);
    struct passwd pw {};
    struct passwd* result = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &pw, buffer, sizeof buffer, &result) == 0 && result && result->pw_dir &&
        result->pw_dir[0] == '/')
        return std::filesystem::path(result->pw_dir);
    return std::nullopt;
}

// An XDG base folder: the variable when it holds an absolute path, else home + fallback.
std::optional<std::filesystem::path> xdgFolder(const char* variable, const char* fallback) {
    if (const char* value = std::getenv(variable); value && value[0] == '/')
        return std::filesystem::path(value);
    auto home = homeFolder();
    if (!home)
        return std::nullopt;
    return *home / fallback;
}

// A private folder of ours: a real directory owned by the effective user with no group or other
// permission bits.
bool isPrivateFolder(const std::filesystem::path& path) {
    // lstat looks at the entry itself, so a symbolic link fails S_ISDIR even when it leads to a
    // private folder. With the 077 mask, mode 0700 passes and 0750 does not.
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 077) == 0;
}

// The pointer leads into `object` and is valid only while that value lives; null means the key is
// absent, whereas a JSON null gives a non-null pointer.
nlohmann::json const* member(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

} // namespace

const std::string& appBundleIdentifier() {
    static const std::string value = kAppBundleIdentifier;
    return value;
}
const std::string& appCodeIdentifier() {
    static const std::string value = kAppCodeIdentifier;
    return value;
}
const std::string& teamIdentifier() {
    static const std::string value = kTeamIdentifier;
    return value;
}
const std::string& setupBundleIdentifier() {
    // A local static is built at the first call, so this may be used during the start-up of other
    // translation units without depending on their initialization order.
    static const std::string value = appBundleIdentifier() + ".UsageSetup";
    return value;
}
const std::string& agentIdentifier() {
    static const std::string value = appBundleIdentifier() + ".UsageSetup.UsageQueries";
    return value;
}
const std::string& machServiceName() { return agentIdentifier(); }
const std::string& appGroupIdentifier() {
    static const std::string value = teamIdentifier() + "." + appBundleIdentifier() + ".UsageControl";
    return value;
}

std::string_view rawValue(Operation operation) { return operation == Operation::enable ? "enable" : "disable"; }

std::string_view rawValue(Status status) {
    switch (status) {
    case Status::disabled:
        return "disabled";
    case Status::enabled:
        return "enabled";
    case Status::approval:
        return "approval";
    case Status::failed:
        break;
    }
    // Also the answer for a value outside the enumeration, so such a status reads as a failure.
    return "failed";
}

std::optional<Operation> operationFromRawValue(std::string_view raw) {
    if (raw == "enable")
        return Operation::enable;
    if (raw == "disable")
        return Operation::disable;
    return std::nullopt;
}

std::optional<Status> statusFromRawValue(std::string_view raw) {
    // Searching through rawValue keeps parsing in step with writing; a new status must be added to
    // this list as well, or its text will not be read back.
    for (Status s : {Status::disabled, Status::enabled, Status::approval, Status::failed})
        if (raw == rawValue(s))
            return s;
    return std::nullopt;
}

std::string Request::encode() const {
    // JSON has no form for NaN or infinity: the library writes such an issuedAt as null, and
    // decode then refuses the text.
    nlohmann::json json = {{"id", id.toString()}, {"operation", std::string(rawValue(operation))}, {"issuedAt", issuedAt}};
    return json.dump();
}

std::optional<Request> Request::decode(std::string_view text) {
    const auto json = parseStrictJson(text);
    if (!json)
        return std::nullopt;
    const auto* id = member(*json, "id");
    const auto* operation = member(*json, "operation");
    const auto* issuedAt = member(*json, "issuedAt");
    // The string checks must come before the get calls below, which throw on another type.
    // issuedAt needs only to be present here, since strictNumber judges its type.
    if (!id || !id->is_string() || !operation || !operation->is_string() || !issuedAt)
        return std::nullopt;
    auto uuid = Uuid::fromString(id->get<std::string>());
    auto op = operationFromRawValue(operation->get<std::string>());
    auto when = strictNumber(*issuedAt);
    if (!uuid || !op || !when)
        return std::nullopt;
    return Request{*uuid, *op, *when};
}

std::string Response::encode() const {
    nlohmann::json json = {{"id", id.toString()}, {"status", std::string(rawValue(status))}};
    return json.dump();
}

std::optional<Response> Response::decode(std::string_view text) {
    const auto json = parseStrictJson(text);
    if (!json)
        return std::nullopt;
    const auto* id = member(*json, "id");
    const auto* status = member(*json, "status");
    // As in Request::decode, the types are settled before get can throw; an unknown status text is
    // caught further down by statusFromRawValue.
    if (!id || !id->is_string() || !status || !status->is_string())
        return std::nullopt;
    auto uuid = Uuid::fromString(id->get<std::string>());
    auto value = statusFromRawValue(status->get<std::string>());
    if (!uuid || !value)
        return std::nullopt;
    return Response{*uuid, *value};
}

std::optional<std::filesystem::path> stateHome() { return xdgFolder("XDG_STATE_HOME", ".local/state"); }

std::optional<std::filesystem::path> containerURL() {
    auto state = stateHome();
    if (!state)
        return std::nullopt;
    return containerURL(*state);
}

std::optional<std::filesystem::path> containerURL(const std::filesystem::path& stateHome) {
    std::error_code ec;
    // Only a state folder made here is narrowed to 0700; one that already exists keeps its mode,
    // as other programs may share it.
    if (!std::filesystem::is_directory(stateHome, ec)) {
        std::filesystem::create_directories(stateHome, ec);
        if (ec)
            return std::nullopt;
        ::chmod(stateHome.c_str(), 0700);
    }
    const auto container = stateHome / appGroupIdentifier();
    // EEXIST is the normal case after the first run. It says nothing about what lies there, so the
    // check below runs for new and old entries alike and refuses a link, a file or a folder open
    // to others.
    if (::mkdir(container.c_str(), 0700) != 0 && errno != EEXIST)
        return std::nullopt;
    if (!isPrivateFolder(container))
        return std::nullopt;
    return container;
}

std::filesystem::path loginItemURL(const Bundle& mainBundle) { return loginItemURL(mainBundle.bundlePath()); }

std::filesystem::path loginItemURL(const std::filesystem::path& mainBundlePath) {
    return mainBundlePath / std::filesystem::path(std::string(loginItemPath));
}

std::filesystem::path loginItemExecutableURL(const std::filesystem::path& mainBundlePath) {
    return loginItemURL(mainBundlePath) / "Contents" / "MacOS" / "Brevold Usage";
}

std::string requirement(std::string_view identifier) {
    // The last field is false here and true in clientRequirement; it decides whether the text
    // carries the sandbox clause.
    return codesign::Requirement{teamIdentifier(), std::string(identifier), false}.text();
}

const std::string& clientRequirement() {
    static const std::string value = codesign::Requirement{teamIdentifier(), appCodeIdentifier(), true}.text();
    return value;
}

bool staticCodeSatisfies(const std::filesystem::path& url, std::string_view identifier) {
    // O_NONBLOCK keeps the open from waiting when the path names a FIFO without a writer.
    const int fd = ::open(url.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    // The check works on the open descriptor, so replacing the path meanwhile does not change
    // which file is judged.
    const bool ok = staticCodeSatisfies(fd, identifier);
    ::close(fd);
    return ok;
}

bool staticCodeSatisfies(int fd, std::string_view identifier) {
    // An identifier whose requirement text does not compile gives false, the same answer as a
    // signature that does not match.
    const auto compiled = codesign::Requirement::compile(requirement(identifier));
    if (!compiled)
        return false;
    return codesign::satisfies(fd, *compiled);
}

std::optional<std::filesystem::path> applicationScriptsFolder() {
    auto data = xdgFolder("XDG_DATA_HOME", ".local/share");
    if (!data)
        return std::nullopt;
    return *data / appBundleIdentifier() / "Application Scripts";
}

std::optional<std::filesystem::path> legacyScriptURL(std::string_view name, bool requireExecutable) {
    auto folder = applicationScriptsFolder();
    if (!folder)
        return std::nullopt;
    return legacyScriptURL(*folder, name, requireExecutable);
}

std::optional<std::filesystem::path> legacyScriptURL(const std::filesystem::path& folder, std::string_view name,
                                                     bool requireExecutable) {
    const auto url = folder / std::filesystem::path(std::string(name));
    struct stat st {};
    // lstat refuses a symbolic link, even one to a regular file. Having ruled links out, the
    // access call below, which would follow them, asks about this same entry.
    if (::lstat(url.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    if (requireExecutable && ::access(url.c_str(), X_OK) != 0)
        return std::nullopt;
    return url;
}

bool hasLegacyHelpers() {
    auto folder = applicationScriptsFolder();
    return folder && hasLegacyHelpers(*folder);
}

bool hasLegacyHelpers(const std::filesystem::path& folder) {
    // The signature file counts by its presence alone, while a tool must also be executable: a
    // lone codex-tally with mode 0644 does not make this true.
    if (legacyScriptURL(folder, legacySignatureName, false))
        return true;
    for (const char* tool : {"codex-tally", "claude-tally", "agy-tally"})
        if (legacyScriptURL(folder, tool, true))
            return true;
    return false;
}

// `error` starts as unreadable, which is what the early returns after a failed fstat or read
// report. It keeps that value on success too, so callers must look at `bytes` first.
ControlRead readControlFile(const std::filesystem::path& path, std::size_t maximumBytes) {
    ControlRead result;
    // O_NOFOLLOW makes the open fail with ELOOP when the last path component is a symbolic link,
    // reported below as notRegular. O_NONBLOCK keeps a FIFO from blocking the open before fstat
    // can refuse it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        result.error = errno == ENOENT ? ControlReadError::missing
                       : errno == ELOOP ? ControlReadError::notRegular
                                        : ControlReadError::unreadable;
        return result;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return result;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        result.error = ControlReadError::notRegular;
        return result;
    }
    // Refuses a file already too large before allocating or reading; the size may still change
    // afterwards, so the count is tested again after the loop.
    if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > maximumBytes) {
        ::close(fd);
        result.error = ControlReadError::tooLarge;
        return result;
    }
    // The extra byte reveals a file that grew after fstat. With a limit of 512 the buffer holds
    // 513: a total of 512 is accepted, while 513 means there was more than allowed.
    std::string bytes(maximumBytes + 1, '\0');
    std::size_t total = 0;
    while (total < bytes.size()) {
        // One read may return less than asked, so reading goes on until the end of the file or a
        // full buffer; an interrupted call is simply repeated.
        const ssize_t n = ::read(fd, bytes.data() + total, bytes.size() - total);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return result;
        }
        if (n == 0)
            break;
        total += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (total > maximumBytes) {
        result.error = ControlReadError::tooLarge;
        return result;
    }
    // Cuts off the unused zero bytes, so the caller gets exactly what was read; an empty file
    // gives an empty string, not none.
    bytes.resize(total);
    result.bytes = std::move(bytes);
    return result;
}

} // namespace brevold::UsageControl
