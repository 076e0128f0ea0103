#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

namespace brevold {

// The login item's executable, held open from its signature check to its start, so that what
// starts is what was checked.
class LoginItemExecutable {
public:
    // Opens the file (read-only, close-on-exec, the last component never followed).
    static std::unique_ptr<LoginItemExecutable> open(const std::filesystem::path& executable);
    ~LoginItemExecutable();
    LoginItemExecutable(const LoginItemExecutable&) = delete;
    LoginItemExecutable& operator=(const LoginItemExecutable&) = delete;

    // Whether the open file is signed by our team as `identifier`.
    bool satisfies(std::string_view identifier) const;

    // Starts the open file in a session of its own, with /dev/null on 0-2 and no other descriptor
    // of ours; true once it runs (the new program has replaced the child). The child is reaped
    // in the background when it ends.
    bool launch() const;

    const std::filesystem::path& path() const { return m_path; }

private:
    LoginItemExecutable(int fd, std::filesystem::path path) : m_fd(fd), m_path(std::move(path)) {}
    int m_fd;
    std::filesystem::path m_path;
};

} // namespace brevold
