#pragma once

#include <QColor>
#include <QFont>

class QLabel;
class QWidget;

namespace brevold {

// Text roles of the usage views, resolved for the shelf appearance the widget sits in.
enum class UsageTextRole { primary, secondary, tertiary };

QColor usageTextColor(UsageTextRole role, const QWidget* widget);
// Font and colour of a label; `points` in the panel's type scale.
void styleUsageLabel(QLabel* label, UsageTextRole role, double points, QFont::Weight weight = QFont::Normal);

// Type scale of the panel (points).
inline constexpr double kUsageCaption = 10.5;
inline constexpr double kUsageCallout = 12;
inline constexpr double kUsageBody = 13;
inline constexpr double kUsageHeadline = 13;

} // namespace brevold
