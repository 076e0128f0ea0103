#pragma once

#include "platform/defaults/Defaults.h"
#include "platform/locale/SystemLocale.h"

#include <QApplication>

#include <memory>

namespace brevold::test {

// The one QApplication of a widget test binary (offscreen platform under CTest).
// Korean app language and an in-memory standard store, so texts read as written whatever the
// machine's locale and preferences are.
inline void useKoreanForShelfTests() {
    static const bool installed = [] {
        Defaults::setStandard(std::make_shared<Defaults>(QString()));
        SystemLocale::setCurrent(std::make_shared<FixedLocale>(QStringList{QStringLiteral("ko-KR")}, QStringLiteral("ko_KR")));
        return true;
    }();
    (void)installed;
}

inline QApplication& shelfTestApp() {
    useKoreanForShelfTests();
    static int argc = 1;
    static char name[] = "brevold_shelf_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = QApplication::instance() ? nullptr : new QApplication(argc, argv);
    return app ? *app : *static_cast<QApplication*>(QApplication::instance());
}

} // namespace brevold::test
