// Qt's own texts follow the app's language, the kinds of files in Qt's file dialog included.

#include "app/main/QtTranslations.h"
#include "tests/app/main/TestSupport.h"

#include <QAbstractFileIconProvider>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace brevold {
namespace {

TEST(QtTranslations, FileDialogTextsAndFileKindsFollowTheAppLanguage) {
    const auto defaults = test::freshStandardDefaults();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case {
        BVLanguage language;
        const char* cancel;
        const char* folder;
    } const cases[] = {
        {BVLanguage::korean, "취소", "폴더"},
        {BVLanguage::english, "Cancel", "Folder"},
        {BVLanguage::korean, "취소", "폴더"}, // back again: the English pass left nothing behind
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language.rawValue().toStdString());
        defaults->setValue(BVLanguage::defaultsKey, c.language.rawValue());
        applyQtTranslations();
        EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel").toStdString(), c.cancel);
        // The type column of Qt's file dialog for a folder.
        EXPECT_EQ(QAbstractFileIconProvider().type(QFileInfo(dir.path())).toStdString(), c.folder);
    }
}

} // namespace
} // namespace brevold
