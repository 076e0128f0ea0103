#pragma once

// The app's one distribution service, made on first use with the real transfer, clock, timer and
// versions, the offer and failure alerts, the save panel and the reveal in the file manager.

#include <QString>

#include <functional>

namespace brevold {

class AppDistribution;

AppDistribution& sharedAppDistribution();

// Whether the running bundle is the release build, which alone starts the service at launch.
bool isReleaseBundle(const QString& bundleIdentifier);

// How a saved package is shown in the file manager (the app sets it at launch; until then the
// package's folder is opened).
void setDistributionRevealer(std::function<void(const QString& path)> reveal);

} // namespace brevold
