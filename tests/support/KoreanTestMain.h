#pragma once

// Runs a test binary's tests with its texts checked in Korean, whatever language the machine
// prefers. The caller's main makes the application object the tests need first.

#include "core/text/BVLanguage.h"
#include "platform/defaults/Defaults.h"

#include <gtest/gtest.h>

#include <memory>

namespace brevold::test {

inline int runKoreanTests(int argc, char** argv) {
    auto defaults = std::make_shared<Defaults>(QString());
    defaults->setValue(BVLanguage::defaultsKey, BVLanguage(BVLanguage::korean).rawValue());
    Defaults::setStandard(defaults);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

} // namespace brevold::test
