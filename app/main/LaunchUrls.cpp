#include "app/main/LaunchUrls.h"

#include <cctype>

namespace brevold {

namespace {

// "file:" items are URLs (the desktop entry's %U), and so is any "scheme://" item (a remote file,
// refused later as not local); anything else is a path, even with a colon in it ("notes:2024.txt").
bool isUrl(const std::string& item) {
    const size_t colon = item.find(':');
    if (colon == std::string::npos || colon < 2 || !std::isalpha(static_cast<unsigned char>(item[0])))
        return false;
    for (size_t i = 1; i < colon; ++i) {
        const unsigned char c = static_cast<unsigned char>(item[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.')
            return false;
    }
    std::string scheme;
    for (size_t i = 0; i < colon; ++i)
        scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(item[i])));
    return scheme == "file" || item.compare(colon, 3, "://") == 0;
}

// "." and ".." segments resolved and repeated "/" folded, as a path of text (no link followed).
std::string cleanPath(const std::string& path) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string part = path.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string clean;
    for (const std::string& part : parts)
        clean += "/" + part;
    return clean.empty() ? "/" : clean;
}

std::string percentEncoded(const std::string& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : path) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

} // namespace

std::vector<std::string> launchUrls(const std::vector<std::string>& items, const std::string& workingDirectory) {
    std::vector<std::string> urls;
    for (const std::string& item : items) {
        if (isUrl(item)) {
            urls.push_back(item);
            continue;
        }
        const std::string absolute = !item.empty() && item[0] == '/' ? item : workingDirectory + "/" + item;
        urls.push_back("file://" + percentEncoded(cleanPath(absolute)));
    }
    return urls;
}

} // namespace brevold
