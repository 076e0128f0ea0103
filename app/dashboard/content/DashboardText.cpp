/*
 * Returns Korean texts unchanged as their lookup result and fills formats by replacing every %d or
 * %@, so a format without its placeholder stays as is.
 */
#include "app/dashboard/content/DashboardText.h"

namespace brevold::dashboardtext {

QString localized(const QString& korean) { return korean; }

QString localizedFormat(const QString& korean, int value) {
    QString format = localized(korean);
    return format.replace(QStringLiteral("%d"), QString::number(value));
}

QString localizedFormat(const QString& korean, const QString& value) {
    QString format = localized(korean);
    return format.replace(QStringLiteral("%@"), value);
}

} // namespace brevold::dashboardtext
