#pragma once

#include <filesystem>
#include <string_view>
#include <sys/types.h>

namespace brevold {

// Replaces `path` with `bytes` so that a crash or power loss leaves either the old or the new
// file, never a part of one: a temporary file in the same folder (created with `mode`, never
// through a symbolic link), fsync, rename over the target, fsync of the folder. False when any
// step failed (errno then tells why); the temporary file is then gone. Qt-free, so the helper programs use it too.
bool writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0600);

} // namespace brevold
