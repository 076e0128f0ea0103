#pragma once

#include "core/text/BVLanguage.h"
#include "platform/defaults/Defaults.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <memory>

namespace brevold::test {

// One application object for every widget test of the binary.
inline QApplication& application() {
    static int argc = 1;
    static char name[] = "brevold_shelf_tools_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        auto* created = new QApplication(argc, argv);
        return created;
    }();
    return *app;
}

// Creates the application before any test (fixtures may hold widgets).
class ApplicationEnvironment : public ::testing::Environment {
public:
    void SetUp() override { application(); }
};
inline ::testing::Environment* const applicationEnvironment =
    ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

// Gives the test its own in-memory standard store with the app language set.
class LanguageScope {
public:
    explicit LanguageScope(const QString& language = QStringLiteral("korean")) {
        auto store = std::make_shared<Defaults>(QString());
        store->setValue(BVLanguage::defaultsKey, language);
        m_previous = Defaults::setStandard(store);
    }
    ~LanguageScope() { Defaults::setStandard(m_previous); }

private:
    std::shared_ptr<Defaults> m_previous;
};

} // namespace brevold::test
