#include "app/ai/Announcer.h"
#include "app/shelf/ShelfLabel.h"

#include <QAccessible>
#include <QLabel>
#include <QWidget>

namespace brevold {

namespace {

// An alert raised on a hidden label named with the text: screen readers read the alert's name.
class AlertAnnouncer final : public Announcer {
public:
    void announce(QWidget* source, const QString& text) override {
        if (!source) return;
        auto* label = source->findChild<QLabel*>(QStringLiteral("brevold-announcement"), Qt::FindDirectChildrenOnly);
        if (!label) {
            label = plainLabel({}, source);
            label->setObjectName(QStringLiteral("brevold-announcement"));
            label->setGeometry(0, 0, 1, 1);
            label->lower();
        }
        label->setText(text);
        label->setAccessibleName(text);
        if (QAccessible::isActive()) {
            QAccessibleEvent event(label, QAccessible::Alert);
            QAccessible::updateAccessibility(&event);
        }
    }
};

} // namespace

Announcer& Announcer::system() {
    static AlertAnnouncer announcer;
    return announcer;
}

} // namespace brevold
