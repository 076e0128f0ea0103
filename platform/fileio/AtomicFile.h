#pragma once

#include <filesystem>
#include <string_view>
#include <sys/types.h>

namespace brevold {

// Replaces `path` with `bytes` so that a crash or power loss leaves either the old or the new
// file, never a part of one: a temporary file in the same folder (created with `mode`, never
// through a symbolic link), fsync, rename over the target, fsync of the folder. False when any
// step failed (errno then tells why); the temporary file is then gone. Qt-free, so the helper programs use it too.
// While the temporary file exists the writer holds a shared lock on the folder (flock), so that
// `removeStaleTemporaries` never takes a temporary file that is still being written.
bool writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0600);

// Removes the temporary files that `writeFileAtomically(path, ...)` left behind when its process
// was killed in the middle of a write (".<name>.<random>.tmp" next to `path`). Runs only with the
// folder's lock held exclusively, so no writer of this folder, in this process or another, can be
// between creating and renaming its temporary file; when a writer holds it, nothing is removed
// (the next start tries again). Returns the number of files removed.
int removeStaleTemporaries(const std::filesystem::path& path);

} // namespace brevold
