/*
 * Makes characters that would break or reorder a drawn file name visible, replacing them scalar by
 * scalar after a quick pass that returns unaffected names as they are.
 */
#include "core/text/ShownName.h"

#include <QList>

#include <unicode/uchar.h>

#include <algorithm>

namespace brevold {

namespace {

bool lineBreak(char32_t scalar) {
    return (scalar >= 0x0A && scalar <= 0x0D) || scalar == 0x85 || scalar == 0x2028 || scalar == 0x2029;
}

bool replaced(char32_t scalar) {
    return lineBreak(scalar) || u_charType(UChar32(scalar)) == U_CONTROL_CHAR ||
           u_hasBinaryProperty(UChar32(scalar), UCHAR_BIDI_CONTROL);
}

} // namespace

QString shownFileName(const QString& name) {
    // Names are mostly plain text: no copy for them. (A lone surrogate is drawn as � too.)
    const auto plain = [](QChar c) { return !c.isSurrogate() && !replaced(c.unicode()); };
    // A surrogate half cannot be classified alone, so a name with an emoji takes the decoding path
    // below.
    if (std::all_of(name.begin(), name.end(), plain))
        return name;
    QString shown;
    shown.reserve(name.size());
    for (const char32_t scalar : name.toUcs4()) {
        // Line breaks are tested first because `replaced` is true for them too: "a", CR, LF, "b"
        // becomes "a⏎⏎b".
        const char32_t drawn = lineBreak(scalar) ? kShownLineBreak : replaced(scalar) ? kShownControl : scalar;
        shown += QString::fromUcs4(&drawn, 1);
    }
    return shown;
}

} // namespace brevold
