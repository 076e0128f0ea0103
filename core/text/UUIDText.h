#pragma once

#include <QString>
#include <QUuid>

#include <optional>

namespace brevold {

// The canonical text of a UUID: 36 characters, 8-4-4-4-12 upper-case hexadecimal digits.
QString uuidString(const QUuid& uuid);

// Reads a UUID written as 8-4-4-4-12 hexadecimal digits in either case, nothing else (no braces,
// no blanks, no other length). None for any other text.
std::optional<QUuid> parseUUID(QStringView text);

} // namespace brevold
