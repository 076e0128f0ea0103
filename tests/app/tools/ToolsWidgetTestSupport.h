#pragma once

#include <QDir>
#include <QString>
#include <QWidget>

namespace brevold::test {

// Saves a picture of `widget` under <build>/tests/shots/<name>.png, for looking at.
inline void saveShot(QWidget& widget, const QString& name) {
    const QString folder = qEnvironmentVariable("BREVOLD_BUILD_DIR") + QStringLiteral("/tests/shots");
    QDir().mkpath(folder);
    widget.grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

} // namespace brevold::test
