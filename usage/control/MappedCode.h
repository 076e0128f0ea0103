#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "usage/control/MountTable.h"

// The code a process runs, judged by what the kernel lists as mapped into it (/proc/<pid>/maps).
// The process cannot rewrite that list, as it can rewrite its own environment: a library loaded
// from a folder of the user's stays listed under its file's name, whatever variable named it.
namespace brevold::UsageAgent {

// One line of /proc/<pid>/maps.
struct Mapping {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    bool executable = false;
    unsigned deviceMajor = 0;
    unsigned deviceMinor = 0;
    std::uint64_t inode = 0;
    std::string path;      // as the kernel names the file, without the " (deleted)" it appends
    bool deleted = false;  // the file was removed, or replaced by another, since it was mapped

    bool operator==(const Mapping&) const = default;
};

// The whole of the file `name` of a /proc folder, at most `limit` bytes (false past it).
bool readProcFile(int folder, const char* name, std::string& out, std::size_t limit);

// Every line of a maps file; none when a line does not read as the kernel writes them.
std::optional<std::vector<Mapping>> parseMappings(std::string_view maps);

// Why a process's mapped code is refused.
struct CodeRefusal {
    enum class Reason {
        // A library of a folder only root writes was replaced on disk since the process mapped it
        // (a system update while the process ran): the process runs what it ran before, which
        // nothing can show any longer; started again, it maps the new file.
        replaced,
        // A file that someone other than root can write or could have put there (also one whose
        // owner a file system of a user's makes up), a removed file of such a folder, memory of a
        // device that holds no files (shared memory, memory files), or a memory file that is not
        // one of the app's sealed, signed plugins.
        foreign,
        // The process's list of mappings, or the program it runs, could not be read.
        unreadable,
    };
    Reason reason = Reason::unreadable;
    std::string path;  // the mapped file, as the kernel names it (empty for `unreadable`)

    bool operator==(const CodeRefusal&) const = default;
};

// What counts as code of the machine's and as a plugin of the app's. The product's defaults;
// tests give their own.
struct CodeRules {
    // Whether a file lies where root alone writes: by default a regular file owned by root,
    // writable by neither group nor others, in a folder that passes isTrustedLibraryFolder. Also
    // asked of a mapped file that was removed since, by the name it had; by default its folder
    // alone is judged then. Whatever it says, a file (a removed file's folder) on a mount whose
    // owners the kernel does not keep is not root's.
    std::function<bool(const std::string& file)> trustedFile;
    // The signing team and the identifier prefix of the app's plugins ("<bundle id>.plugin.").
    std::string pluginTeam;
    std::string pluginIdentifierPrefix;
    // The mounts files are judged on; by default this process's, read at each judgement.
    std::optional<MountTable> mounts;

    static CodeRules standard();
};

// Judges every executable mapping of the process of an open /proc/<pid> folder. A mapping passes
// when it is
// - of no file (anonymous memory, the kernel's vdso and the like);
// - the program the process executes (the file of the mapping that holds the process's start of
//   code, which is also /proc/<pid>/exe);
// - a file root alone can have written (CodeRules::trustedFile), still under its name, on a mount
//   whose owners the kernel keeps;
// - a memory file named "brevold-<name>" that the process holds open, sealed against every change
//   and signed by the plugin team as "<prefix><name>": the app's copy of one of its plugins, the
//   very copy that was checked before it was loaded.
// Anything else refuses the process, the first such mapping named.
std::optional<CodeRefusal> refusedMappedCode(int processFolder, const CodeRules& rules = CodeRules::standard());

// refusedMappedCode for this process (what the agent finds in the app); none also when the list
// cannot be read.
std::optional<CodeRefusal> ownMappedCodeRefusal();

} // namespace brevold::UsageAgent
