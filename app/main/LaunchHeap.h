#pragma once

#include <cstddef>

namespace brevold {

// Makes the first `bytes` of the heap resident in one call, and has every thread allocate from
// that one heap. A launch allocates a few megabytes on the main thread and its workers; touching
// each new page one fault at a time costs far more than populating them together, and a worker's
// own arena would start from untouched pages again. The free top of the heap kept from then on is
// at most `bytes`. Returns whether the pages were populated (not under a sanitizer's allocator,
// nor on a kernel that cannot populate in advance).
bool prepareLaunchHeap(std::size_t bytes);

} // namespace brevold
