#include "core/text/ShownName.h"

#include <QList>

#include <unicode/uchar.h>

#include <algorithm>

namespace brevold {

QString shownFileName(const QString& name) {
    const auto plain = [](char16_t u) {
        return u >= 0x20 && u != 0x7F && !(u >= 0x80 && u <= 0x9F) && !(u >= 0xD800 && u <= 0xDFFF) &&
               u_charType(UChar32(u)) != U_FORMAT_CHAR && u != 0x2028 && u != 0x2029;
    };
    // Most names hold nothing to show: no copy for them.
    if (std::all_of(name.begin(), name.end(), [&](QChar c) { return plain(c.unicode()); }))
        return name;
    QString shown;
    shown.reserve(name.size());
    for (const char32_t scalar : name.toUcs4()) {
        const bool lineBreak =
            (scalar >= 0x0A && scalar <= 0x0D) || scalar == 0x85 || scalar == 0x2028 || scalar == 0x2029;
        const int category = u_charType(UChar32(scalar));
        const char32_t drawn = lineBreak ? kShownLineBreak
                               : category == U_CONTROL_CHAR || category == U_FORMAT_CHAR ? kShownControl
                                                                                        : scalar;
        shown += QString::fromUcs4(&drawn, 1);
    }
    return shown;
}

} // namespace brevold
