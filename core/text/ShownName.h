#pragma once

// The one form in which a file name is drawn wherever the app shows it on a line of its own: the
// file browser, the tray checklist and the Home tiles.

#include <QString>

namespace brevold {

// Drawn in place of each line break of a name: U+000A to U+000D, U+0085, U+2028, U+2029.
inline constexpr char32_t kShownLineBreak = 0x23CE; // ⏎
// Drawn in place of every other control (Cc: tab, C0, DEL, C1) or format character (Cf: the
// bidirectional embeddings, overrides and isolates, zero-width space, byte-order mark).
inline constexpr char32_t kShownControl = 0xFFFD; // �

// `name` on one line, with every invisible character made visible: each line break scalar becomes
// ⏎ (so CR LF gives two), each other Cc or Cf scalar becomes �, and nothing is removed. A name
// with none of them comes back unchanged. Both marks are in the fonts the shelf draws with, so
// none of them shows as a missing-glyph box, and a bidirectional override cannot turn the rest of
// the name around.
QString shownFileName(const QString& name);

} // namespace brevold
