#pragma once

#include "core/text/BVLanguage.h"
#include "core/sessions/SessionRecords.h"
#include "platform/defaults/Defaults.h"

#include <QApplication>
#include <QUrl>

#include <memory>

namespace brevold::test {

// The process's application object (timers and menus need one) and a standard store of its own per
// test, with the app in Korean.
inline std::shared_ptr<Defaults> freshStandardDefaults() {
    static int argc = 1;
    static char name[] = "app_main_tests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QApplication(argc, argv);
    auto store = std::make_shared<Defaults>(QString());
    store->setValue(BVLanguage::defaultsKey, BVLanguage(BVLanguage::korean).rawValue());
    Defaults::setStandard(store);
    return store;
}

inline SessionFile trayFile(const QString& name, const QString& folder) {
    SessionFile file;
    file.id = Uuid::random();
    file.name = name;
    file.url = QUrl::fromLocalFile(folder + QLatin1Char('/') + name);
    return file;
}

inline ShareSession sessionWith(std::vector<SessionFile> files) {
    ShareSession session;
    session.files = std::move(files);
    return session;
}

} // namespace brevold::test
