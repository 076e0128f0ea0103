#pragma once

#include <string>
#include <vector>

namespace brevold {

// Command-line items as URL texts, without Qt: an item with a scheme ("file:", "sftp:", ...) stays
// as written; a path becomes the file URL of its absolute form (relative to `workingDirectory`),
// every byte outside the unreserved characters and "/" percent-encoded.
std::vector<std::string> launchUrls(const std::vector<std::string>& items, const std::string& workingDirectory);

} // namespace brevold
