/*
 * Gives each request a comparable text; two requests without a clock share one identity.
 */
#include "app/settings/model/WorldClockPickerRequest.h"

namespace brevold {

QString WorldClockPickerRequest::identity() const {
    if (!clock)
        return QStringLiteral("new");
    return clock->id().toString(QUuid::WithoutBraces).toUpper();
}

} // namespace brevold
