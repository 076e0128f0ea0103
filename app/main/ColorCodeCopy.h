#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace brevold {

class Announcer;

// Copies a sampled colour's code the way the unit converter copies its result: `write` puts it
// on the clipboard (true when the clipboard holds it), then "%@ 복사됨" shows as the shelf's
// feedback and the same text is spoken by assistive technologies from `announceFrom` (the shelf
// panel, made by the feedback). Nothing shows or is said when the clipboard did not take the
// code. Answers whether it did.
bool copyColorCode(const QString& code, const std::function<bool(const QString&)>& write, Announcer& announcer,
                   const std::function<void(const QString&)>& showFeedback,
                   const std::function<QWidget*()>& announceFrom);

} // namespace brevold
