#include "app/main/QtTranslations.h"

#include "app/core/MainThread.h"
#include "core/text/BVLanguage.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include <memory>

namespace brevold {

namespace {

// Qt 6 names the kinds of files in its file dialog ("Folder", "%1 File") under a context of their
// own, while the translation catalogues still carry those names under the file dialog's context:
// they are looked up there.
class FileKindNames final : public QTranslator {
public:
    explicit FileKindNames(const QTranslator& catalogue) : m_catalogue(catalogue) {}

    QString translate(const char* context, const char* source, const char* disambiguation, int n) const override {
        if (qstrcmp(context, "QAbstractFileIconProvider") != 0)
            return {};
        QString text = m_catalogue.translate("QFileDialog", source, disambiguation, n);
        if (text.isEmpty())
            text = m_catalogue.translate("QFileDialog", source, nullptr, n);
        return text;
    }
    bool isEmpty() const override { return false; }

private:
    const QTranslator& m_catalogue;
};

} // namespace

void applyQtTranslations() {
    assertMainThread();
    static std::unique_ptr<QTranslator> installed;
    static std::unique_ptr<QTranslator> kindNames;
    if (kindNames) {
        QCoreApplication::removeTranslator(kindNames.get());
        kindNames.reset();
    }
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
    kindNames = std::make_unique<FileKindNames>(*installed);
    QCoreApplication::installTranslator(kindNames.get());
}

} // namespace brevold
