#pragma once

#include <QString>

namespace brevold {

// A fraction as a percentage (0.425 -> "42.5%", 0.4 -> "40%", 1.2 -> "120%"), zero or one
// fraction digit, not clamped, in the given locale (default: the formatting locale of the
// current app language).
QString usagePercentText(double fraction, const QString& localeIdentifier = {});

// A date (seconds since 2001) with the abbreviated date style and the short time style, in the
// system's time zone and the given locale (default as above).
QString usageTimestampText(double date, const QString& localeIdentifier = {});

} // namespace brevold
