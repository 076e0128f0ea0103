#pragma once

#include <cstdint>

// Code that is checked is the code that runs. A file on disk may be rewritten in place by anyone
// who can write it, also between a check and a load or an execution, and the loader maps the file,
// so pages read after the check come from whatever the file holds then. The code is therefore
// copied once into an anonymous memory file, sealed there against writing, growing and shrinking,
// verified in that copy, and loaded or executed from it: nothing can change it after its check.
namespace brevold::codesign {

// Files larger than this are not copied: no program or plugin of the bundle comes near it.
inline constexpr std::uint64_t kSealedCopyLimit = std::uint64_t(512) << 20;

// A sealed copy of the whole file open at `fd` (read from offset 0; the descriptor's own offset is
// left alone): a close-on-exec descriptor of a memory file whose contents can no longer change,
// or -1 with errno set (the file is too large, not a regular file, or the system has no sealable
// memory files). `name` only names the copy in /proc/self/fd.
int sealedCopy(int fd, const char* name);

// True when the descriptor is a memory file sealed against every change (write, grow, shrink)
// and against further sealing.
bool isSealed(int fd);

} // namespace brevold::codesign
