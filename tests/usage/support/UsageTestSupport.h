#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// Helpers shared by the usage machinery's tests: private temporary folders, signing files with
// the build tree's team key (or another team's), starting programs with extra environment, and
// the built programs' paths.
namespace brevold::usage_test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

void writeFile(const std::filesystem::path& path, const std::string& content, unsigned mode = 0644);
std::string readFile(const std::filesystem::path& path);
// The state letter of a process as /proc/<pid>/stat gives it ('T' stopped, 'Z' ended); '?' when
// there is none.
char processState(pid_t pid);
// A shell script (#!/bin/sh) ending in "exit", so a trailer after it is never parsed.
void writeScript(const std::filesystem::path& path, const std::string& body);

// Signs with the build tree's team key (team T) or with another team's key.
void signAs(const std::filesystem::path& path, const std::string& identifier, unsigned flags = 0);
void signWithOtherTeam(const std::filesystem::path& path, const std::string& team, const std::string& identifier);

std::filesystem::path tallyAgentPath();         // the bundle's tally-agent
std::filesystem::path tallyAgentFixturePath();  // tally-agent that also runs shell-script tools
std::filesystem::path agyTallyPath();           // the bundle's agy-tally
std::filesystem::path agyTallyFixturePath();    // agy-tally with the home folder taken from the environment
std::filesystem::path usageSetupFixturePath();  // Brevold Usage with a file-backed fake service manager
std::filesystem::path usageSetupPath();         // the bundle's Brevold Usage
std::filesystem::path testBinaryPath();         // /proc/self/exe

// A login-item folder inside a fresh app bundle: <root>/Brevold.app/.../Brevold Usage.app/Contents/MacOS.
struct FixtureBundle {
    std::filesystem::path appBundle;
    std::filesystem::path macOS;
};
FixtureBundle makeFixtureBundle(const std::filesystem::path& root);

// A started process: stdin is a pipe whose write end the caller may keep (the lifeline);
// `stdinPrefill` is in the pipe before the process starts.
struct Child {
    pid_t pid = -1;
    int stdinWrite = -1;
    int stdoutRead = -1;
};
Child spawnProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extraEnvironment,
                   bool pipeStdin, bool pipeStdout, const std::string& stdinPrefill = {});
struct Finished {
    int exitStatus = -1;   // -1 when signalled
    std::string output;
};
// Reads stdout to the end and waits for the process.
Finished finish(Child& child);
// Runs to completion; stdin /dev/null unless `input` is given (written, then closed).
Finished runProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extraEnvironment = {},
                    std::optional<std::string> input = std::nullopt);

// Polls `condition` every 10 ms until it holds or `limit` passes (a ceiling that a passing run
// never reaches, even on a loaded machine).
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(60));

// Whether a process exists (zombies included).
bool processExists(pid_t pid);
// Child processes of this process (from /proc), zombies included.
std::vector<pid_t> childProcesses();
// Open descriptors of this process; with `target`, only those that lead to it (as readlink shows
// them, "anon_inode:[pidfd]" for instance).
int openDescriptorCount(const std::string& target = {});

} // namespace brevold::usage_test
