/*
 * Ties what the user sees and hears about a copy to the clipboard write that came first.
 */
#include "app/main/ColorCodeCopy.h"

#include "app/ai/Announcer.h"
#include "core/text/Localization.h"

namespace brevold {

bool copyColorCode(const QString& code, const std::function<bool(const QString&)>& write, Announcer& announcer,
                   const std::function<void(const QString&)>& showFeedback,
                   const std::function<QWidget*()>& announceFrom) {
    if (!write || !write(code))
        return false;
    const QString copied = localizedFormat(QStringLiteral("%@ 복사됨"), {code});
    if (showFeedback)
        showFeedback(copied);
    // Asked for only after the feedback ran; without a widget nothing is spoken, yet the copy
    // still succeeds.
    if (QWidget* source = announceFrom ? announceFrom() : nullptr)
        announcer.announce(source, copied);
    return true;
}

} // namespace brevold
