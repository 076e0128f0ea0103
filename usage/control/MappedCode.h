#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "usage/control/MountTable.h"
#include "usage/control/UniqueFd.h"

// The code a process runs, judged by what the kernel lists as mapped into it (/proc/<pid>/maps).
// The process cannot rewrite that list, as it can rewrite its own environment: a library loaded
// from a folder of the user's stays listed under its file's name, whatever variable named it.
// That name is only where the file lay when it was mapped, as seen from the mapping process's
// world: a file of another mount namespace (a folder of the user's bound over a root library's
// path there, reached through /proc/<pid>/root) or of a mount detached since is listed under a
// name that leads to another file here. So each mapping is judged by the object it maps: its
// device and inode, and the mount that object lies on.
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
        // owner a file system of a user's makes up), a file its name does not lead to here (of
        // another mount namespace, or of a mount detached since), a program on a mount whose
        // owners the kernel does not keep, a removed file of such a folder, memory of a device
        // that holds no files (shared memory, memory files), or a memory file that is not one of
        // the app's sealed, signed plugins.
        foreign,
        // The process's list of mappings, or the program it runs, could not be read.
        unreadable,
    };
    Reason reason = Reason::unreadable;
    std::string path;  // the mapped file, as the kernel names it (empty for `unreadable`)

    bool operator==(const CodeRefusal&) const = default;
};

// Why the object a file mapping maps is not taken for the file its name gives here.
enum class MappedObjectFault {
    // The name leads to nothing here (or to no regular file), or the object cannot be examined.
    unopenable,
    // The name leads to another file than the one mapped: another device or inode, or another
    // mount than the mapping's own (/proc/<pid>/map_files) shows.
    otherObject,
    // The object lies on a mount that is not one of this process's (another namespace's, or one
    // detached since), or on one whose owners the kernel does not keep (MountTable).
    untrustedMount,
};

// The object behind a file mapping, or why it is not taken.
struct MappedObject {
    std::optional<MappedObjectFault> fault = MappedObjectFault::unopenable;
    UniqueFd file;  // an O_PATH descriptor of the object, when there is no fault
};

// The object a file mapping of the process of an open /proc/<pid> folder maps, found by the name
// the kernel prints for it, which must lead here to the very file mapped (its device and inode),
// on one of `mounts` whose owners the kernel keeps. Where the kernel lets this process open the
// mapping itself (/proc/<pid>/map_files/<start>-<end>, which takes CAP_CHECKPOINT_RESTORE), that
// object must also be the one the name leads to, on the same mount. `processFolder` -1: by the
// name alone.
MappedObject mappedObject(const Mapping& mapping, int processFolder, const MountTable& mounts);

// The same for the program a process runs: the object of its /proc/<pid>/exe, which must be the
// file of `text` (the mapping that holds its start of code), on one of `mounts` whose owners the
// kernel keeps. Its name is not asked: the program may have been removed or replaced since.
// Without `throughMapFiles`, /proc/<pid>/map_files is not tried.
MappedObject programObject(const Mapping& text, int processFolder, const MountTable& mounts, bool throughMapFiles = true);

// What counts as code of the machine's and as a plugin of the app's. The product's defaults;
// tests give their own.
struct CodeRules {
    // Whether a file lies where root alone writes: by default a regular file owned by root,
    // writable by neither group nor others, in a folder that passes isTrustedLibraryFolder. Asked
    // only of a name that leads to the very object mapped, on a mount whose owners the kernel
    // keeps (mappedObject). Also asked of a mapped file that was removed since, by the name it
    // had; by default its folder alone is judged then, and a folder on a mount whose owners the
    // kernel does not keep, or of another device than the mapping's, is not root's.
    std::function<bool(const std::string& file)> trustedFile;
    // The signing team and the identifier prefix of the app's plugins ("<bundle id>.plugin.").
    std::string pluginTeam;
    std::string pluginIdentifierPrefix;
    // The mounts files are judged on; by default this process's, read at each judgement.
    std::optional<MountTable> mounts;
    // Whether a mapping is also opened through /proc/<pid>/map_files where the kernel allows it;
    // tests turn it off to judge as a process without the capability does.
    bool throughMapFiles = true;

    static CodeRules standard();
};

// Judges every executable mapping of the process of an open /proc/<pid> folder. A mapping passes
// when it is
// - of no file (anonymous memory, the kernel's vdso and the like);
// - the program the process executes (the file of the mapping that holds the process's start of
//   code, which is also /proc/<pid>/exe), on a mount of this process's whose owners the kernel
//   keeps (programObject);
// - a file root alone can have written (CodeRules::trustedFile), still under its name, which leads
//   here to the very object mapped, on a mount of this process's whose owners the kernel keeps
//   (mappedObject);
// - a memory file named "brevold-<name>" that the process holds open, sealed against every change
//   and signed by the plugin team as "<prefix><name>": the app's copy of one of its plugins, the
//   very copy that was checked before it was loaded.
// Anything else refuses the process, the first such mapping named.
std::optional<CodeRefusal> refusedMappedCode(int processFolder, const CodeRules& rules = CodeRules::standard());

// refusedMappedCode, and, when nothing is refused, the program's file held open for reading: the
// very object mapped as the process's code (reopened from programObject's descriptor, never by a
// name), for its signature to be checked over.
struct MappedCodeJudgement {
    std::optional<CodeRefusal> refusal;
    UniqueFd program;
};
MappedCodeJudgement judgeMappedCode(int processFolder, const CodeRules& rules = CodeRules::standard());

// refusedMappedCode for this process (what the agent finds in the app); none also when the list
// cannot be read.
std::optional<CodeRefusal> ownMappedCodeRefusal();

} // namespace brevold::UsageAgent
