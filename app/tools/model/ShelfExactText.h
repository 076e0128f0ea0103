#pragma once

// Text that a plain-text editor shows and the user edits, kept character for character. Qt's
// text document splits the text into blocks at every line break ("\r\n", "\r", "\n", U+2029)
// and hands the text back with no-break spaces turned into spaces: read back whole, one
// keystroke would change characters the user never touched. Instead only the part that the
// edit changed is taken from the editor.

#include <QString>

namespace brevold::ShelfExactText {

// `text` as the editor shows it: each line break as one '\n', everything else unchanged.
QString shown(const QString& text);

// `stored`, whose shown form the editor held, after the user edited it into `edited`: the part
// before and after the change keeps its characters exactly; the changed part is the editor's.
QString applyEdit(const QString& stored, const QString& edited);

} // namespace brevold::ShelfExactText
