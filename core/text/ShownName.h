#pragma once

// The one form in which a file name is drawn wherever the app shows it on a line of its own: the
// file browser, the tray checklist and the Home tiles.

#include <QString>

namespace brevold {

// Drawn in place of each line break of a name: U+000A to U+000D, U+0085, U+2028, U+2029.
inline constexpr char32_t kShownLineBreak = 0x23CE; // ⏎
// Drawn in place of every other control character (Cc: tab, C0, DEL, C1) and of every
// bidirectional control (the marks, embeddings, overrides and isolates).
inline constexpr char32_t kShownControl = 0xFFFD; // �

// `name` on one line, with every character that moves or breaks the line made visible: each line
// break scalar becomes ⏎ (so CR LF gives two), each other control character and each bidirectional
// control becomes �, and nothing is removed. Other invisible characters stay as they are: the
// joiners hold an emoji sequence or a script's letters together (U+200D, U+200C, U+2060), and tag
// characters spell a flag. A name with none of the replaced ones comes back unchanged. Both marks
// are in the fonts the shelf draws with, so none of them shows as a missing-glyph box, and a
// bidirectional override cannot turn the rest of the name around.
QString shownFileName(const QString& name);

} // namespace brevold
