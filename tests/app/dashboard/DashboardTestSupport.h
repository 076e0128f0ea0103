#pragma once

#include "core/text/BVLanguage.h"
#include "platform/defaults/Defaults.h"

#include <QApplication>
#include <QString>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace brevold::testing {

// One widget application for the whole binary (offscreen platform under CTest).
inline QApplication& application() {
    static int argc = 1;
    static char name[] = "dashboard_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// Every case runs with the app language set to Korean and its own in-memory defaults.
class KoreanDefaults : public ::testing::Environment {
public:
    void SetUp() override {
        application();
        auto store = std::make_shared<Defaults>(QString());
        store->setValue(BVLanguage::defaultsKey, QStringLiteral("korean"));
        Defaults::setStandard(store);
    }
};

} // namespace brevold::testing
