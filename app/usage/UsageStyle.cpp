/*
 * Gives usage labels their font and a colour that fits the appearance around them. styleUsageLabel
 * stores the role as a property on the label and installs one shared event filter, which resolves
 * the colour again when the label is shown or gets a new parent.
 */
#include "app/usage/UsageStyle.h"

#include "app/shelf/ShelfAppearance.h"
#include "app/shelf/ShelfLabel.h"

#include <QEvent>
#include <QLabel>

namespace brevold {

namespace {

const char* const kRoleProperty = "brevoldUsageTextRole";

void applyRole(QLabel* label) {
    const QVariant role = label->property(kRoleProperty);
    if (!role.isValid())
        return;
    const QColor color = usageTextColor(static_cast<UsageTextRole>(role.toInt()), label);
    // An unchanged colour ends here, sparing the label a palette change on each show.
    if (label->palette().color(QPalette::WindowText) == color)
        return;
    QPalette palette = label->palette();
    // A label inside a button draws with the button's text role.
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(role, color);
    label->setPalette(palette);
}

// Labels are often made before they join the panel: their colour follows the appearance of
// wherever they are shown.
class RoleFollower : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show || event->type() == QEvent::ParentChange)
            applyRole(static_cast<QLabel*>(watched));
        // The event goes on to the label; the filter only listens.
        return false;
    }
};

RoleFollower* roleFollower() {
    // The filter has no state, so one serves every label; it is never deleted.
    static RoleFollower* follower = new RoleFollower;
    return follower;
}

} // namespace

QColor usageTextColor(UsageTextRole role, const QWidget* widget) {
    const auto& colors = shelfColors(effectiveShelfAppearance(widget));
    switch (role) {
    case UsageTextRole::primary: return colors.label;
    case UsageTextRole::secondary: return colors.secondaryLabel;
    case UsageTextRole::tertiary: break;
    }
    return colors.tertiaryLabel;
}

void styleUsageLabel(QLabel* label, UsageTextRole role, double points, QFont::Weight weight) {
    label->setFont(shelfFont(points, weight));
    // The role must be stored before applyRole, which does nothing without it.
    label->setProperty(kRoleProperty, static_cast<int>(role));
    label->installEventFilter(roleFollower());
    applyRole(label);
}

} // namespace brevold
