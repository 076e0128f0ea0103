#pragma once

#include <QApplication>
#include <QDir>
#include <QString>
#include <QWidget>

namespace brevold::test {

// Saves a picture of `view` as <build>/screenshots/ai/<name>.png, to be looked at.
inline void shootAIView(QWidget& view, const QString& name) {
    const QString folder = QString::fromLocal8Bit(qgetenv("BREVOLD_BUILD_DIR")) + QStringLiteral("/screenshots/ai");
    QDir().mkpath(folder);
    QApplication::processEvents();
    view.grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

} // namespace brevold::test
