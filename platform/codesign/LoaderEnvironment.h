#pragma once

// The environment the app runs with, as one list: the launcher gives the app the variables whose
// names pass and no others; the usage agent refuses a peer whose environment holds a variable that
// can make it load code (or a registry or manifest naming code) and does not pass; the app removes
// such variables from its own environment before the toolkit reads it.
//
// A name passes when the app or the desktop session needs it and it names no code: session
// places and addresses, language and time, and the toolkit's settings that only choose among the
// plugins of the toolkit's installed folder by name. One variable that names code passes, to be
// judged by its value where it matters: LD_LIBRARY_PATH, whose folders the agent accepts only when
// root alone holds them in the agent's own view of the machine.
//
// Plain C++ without Qt: the launcher, a static program, links it too.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brevold::codesign::LoaderEnvironment {

// Whether the launcher passes a variable of this name on to the app.
bool passes(std::string_view name);

// Whether a variable of this name can lead the program, its dynamic loader, the toolkit or a
// library below the toolkit to load code, or a registry or manifest that names code, from a place
// the variable chooses. Errs on the side of yes: every LD_* name, every QT_* name, and the
// families of the libraries the toolkit loads here (GStreamer, GLib's GIO, GTK and GDK, the
// graphics and video drivers, the sound servers, OpenSSL, the C library's converters).
bool loadsCode(std::string_view name);

// A variable that loads code and does not pass: its presence alone disqualifies a peer.
inline bool refused(std::string_view name) { return loadsCode(name) && !passes(name); }

// The name of an environment entry ("NAME=value"); the whole entry when it has no '='.
std::string_view nameOf(std::string_view entry);

// The entries of a null-terminated environment array that pass, in their order; the pointers are
// the array's own.
std::vector<char*> passing(char* const* environment);

// The first refused name in an environment block (entries separated by NUL, as in
// /proc/<pid>/environ), or none.
std::optional<std::string> firstRefused(std::string_view block);

// The names (and name prefixes, ending in '_') that pass, for documentation and tests.
const std::vector<std::string_view>& passingNames();
const std::vector<std::string_view>& passingPrefixes();

// The name that passes but whose value is judged where it is read.
inline constexpr std::string_view libraryPathVariable = "LD_LIBRARY_PATH";

} // namespace brevold::codesign::LoaderEnvironment
