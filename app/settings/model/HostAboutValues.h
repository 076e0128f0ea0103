#pragma once

#include <QString>
#include <QUrl>

#include <optional>
#include <vector>

namespace brevold {

// What the About pane shows: the version line and the fixed names and links.
namespace HostAboutValues {

// "버전 %@ (빌드 %@)" filled with the bundle's version and build; "—" for a missing or non-text entry.
QString versionLine(const std::optional<QString>& version, const std::optional<QString>& build);
// The running bundle's line.
QString versionLine();

QString developerName();
// The app's icon among the running bundle's resources; empty outside a bundle.
QString appIconPath();
QString websiteTitle();
QUrl websiteURL();

struct Source {
    QString label;    // looked up
    QString title;    // shown as written
    QUrl page;
};
// The data sources and licences, in order.
std::vector<Source> sources();

QString footer();
QString trademarkNotice();

} // namespace HostAboutValues

} // namespace brevold
