#include "app/core/text/BVLanguage.h"
#include "platform/defaults/Defaults.h"

#include <gtest/gtest.h>

#include <QGuiApplication>

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    auto defaults = std::make_shared<brevold::Defaults>(QString());
    defaults->setValue(brevold::BVLanguage::defaultsKey, brevold::BVLanguage(brevold::BVLanguage::korean).rawValue());
    brevold::Defaults::setStandard(defaults);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
