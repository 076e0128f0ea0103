#pragma once

#include <string>
#include <vector>

namespace brevold {

// Command-line items as URL texts, without Qt: a "file:" URL or a "scheme://" URL stays as
// written; anything else is a path ("notes:2024.txt" too) and becomes the file URL of its absolute
// form (relative to `workingDirectory`), every byte outside the unreserved characters and "/"
// percent-encoded.
std::vector<std::string> launchUrls(const std::vector<std::string>& items, const std::string& workingDirectory);

} // namespace brevold
