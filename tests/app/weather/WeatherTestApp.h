#pragma once

// The application object the weather tests need, made once per test binary.

#include <QApplication>
#include <QCoreApplication>

namespace brevold::test {

// A QCoreApplication, or the QApplication when `widgets` (the first call decides).
inline QCoreApplication& weatherTestApp(bool widgets = false) {
    static int argc = 1;
    static char name[] = "weather_tests";
    static char* argv[] = {name, nullptr};
    if (QCoreApplication* existing = QCoreApplication::instance())
        return *existing;
    if (widgets)
        return *new QApplication(argc, argv);
    return *new QCoreApplication(argc, argv);
}

} // namespace brevold::test
