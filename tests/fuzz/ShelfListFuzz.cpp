// The stored lists of pinned tools and Home widgets. A NUL byte splits the input into the tools
// text and the legacy tools text.
#include "tests/fuzz/FuzzTarget.h"

#include "app/core/NotchShelfPreferences.h"

BREVOLD_FUZZ_TARGET(ShelfList) {
    using namespace brevold::NotchShelfPreferences;
    const std::string_view input = brevold::fuzz::text(data, size);
    const std::size_t split = input.find('\0');
    const QString first = QString::fromUtf8(input.substr(0, split));
    const std::optional<QString> legacy =
        split == std::string_view::npos ? std::nullopt : std::optional(QString::fromUtf8(input.substr(split + 1)));
    (void)decodeTools(encodeTools(decodeTools(first, legacy)), std::nullopt);
    (void)decodeTools(std::nullopt, legacy);
    (void)decodeWidgets(encodeWidgets(decodeWidgets(first)));
    return 0;
}
