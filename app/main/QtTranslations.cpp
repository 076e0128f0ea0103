#include "app/main/QtTranslations.h"

#include "app/core/MainThread.h"
#include "core/text/BVLanguage.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include <memory>

namespace brevold {

void applyQtTranslations() {
    assertMainThread();
    static std::unique_ptr<QTranslator> installed;
    if (installed) {
        QCoreApplication::removeTranslator(installed.get());
        installed.reset();
    }
    const QString code = BVLanguage::current().resolvedCode();
    if (code == QLatin1String("en"))
        return;
    auto translator = std::make_unique<QTranslator>();
    // qtbase holds the widgets' texts; without the package the app simply keeps Qt's English.
    if (!translator->load(QStringLiteral("qtbase_") + code, QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return;
    QCoreApplication::installTranslator(translator.get());
    installed = std::move(translator);
}

} // namespace brevold
