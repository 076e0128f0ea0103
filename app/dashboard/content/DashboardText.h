#pragma once

#include <QString>

namespace brevold::dashboardtext {

// The app's text lookup for the dashboard's Korean texts.
QString localized(const QString& korean);
// A format with one integer ("%d") or one text ("%@") placeholder, looked up and filled.
QString localizedFormat(const QString& korean, int value);
QString localizedFormat(const QString& korean, const QString& value);

} // namespace brevold::dashboardtext
