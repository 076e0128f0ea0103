/*
 * Checks the text that HostPreferencesDamage::notice gives for a preferences file that could be
 * read only in part or not at all. Each case writes raw bytes to a file in a temporary folder,
 * opens a Defaults store on it and compares the notice with the whole expected sentence. The store
 * has to be opened after the write, because the notice tells what that store met while reading.
 * The language of the sentence comes from the standard store and not from the damaged one.
 */
#include "app/settings/model/HostPreferencesDamage.h"
#include "core/text/BVLanguage.h"
#include "platform/defaults/Defaults.h"
#include "tests/app/core/CoreTestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace brevold;

namespace {

// On a failed open the ASSERT marks the test as failed but leaves only this helper, so the caller
// goes on. The bytes reach the disk when `file` is closed at the end of the function, before a
// store opens the path.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

} // namespace

TEST(HostPreferencesDamage, TheNoticeSaysWhatWasResetAndWhereTheFileIsKept) {
    test::ScopedStandardDefaults standard;
    standard->setValue(BVLanguage::defaultsKey, QStringLiteral("korean"));
    struct Case {
        const char* name;
        QByteArray file;
        QString expected; // "@" stands for the path of the kept file
    };
    // In the second case `tru` is no JSON literal and 1e999 is beyond the range of a double, so
    // both keys are named, while `keep` between them is not. The cut-off case names no key, since
    // `"sh` is not a complete name. The byte C0 never occurs in UTF-8; its value is kept with a
    // replacement character, so no key is reported as reset.
    const Case cases[] = {
        {"nothing readable", "not json",
         QStringLiteral("설정 파일이 손상되어 모든 설정을 기본값으로 되돌렸습니다. 손상된 파일은 @에 보관됩니다.")},
        {"two bad values", R"({"shelfHoverPlacement": tru, "keep": 1, "shelfQuickNote": 1e999})",
         QStringLiteral("설정 파일이 손상되어 읽을 수 있는 설정만 가져왔습니다. 기본값으로 되돌린 설정: "
                        "shelfHoverPlacement, shelfQuickNote. 손상된 파일은 @에 보관됩니다.")},
        {"an end cut off", R"({"keep": 1, "sh)",
         QStringLiteral("설정 파일이 손상되어 읽을 수 있는 설정만 가져왔습니다. 파일의 끝부분이 잘려 그 뒤에 있던 설정은 "
                        "기본값으로 되돌렸습니다. 손상된 파일은 @에 보관됩니다.")},
        {"a bracket typo at the start", "{\n  \"shelfHoverPlacement\": [1, 2},\n  \"keep\": 1\n}",
         QStringLiteral("설정 파일이 손상되어 읽을 수 있는 설정만 가져왔습니다. 기본값으로 되돌린 설정: "
                        "shelfHoverPlacement. 손상된 파일은 @에 보관됩니다.")},
        // A string left open costs its own member only, and names it, however the file is laid out.
        {"a string left open", "{\n  \"shelfQuickNote\": \"hello,\n  \"shelfPrompterSpeed\": 2\n}\n",
         QStringLiteral("설정 파일이 손상되어 읽을 수 있는 설정만 가져왔습니다. 기본값으로 되돌린 설정: "
                        "shelfQuickNote. 손상된 파일은 @에 보관됩니다.")},
        {"a string left open on one line", "{\"shelfQuickNote\":\"hello,\"shelfPrompterSpeed\":2}\n",
         QStringLiteral("설정 파일이 손상되어 읽을 수 있는 설정만 가져왔습니다. 기본값으로 되돌린 설정: "
                        "shelfQuickNote. 손상된 파일은 @에 보관됩니다.")},
        {"a damaged part without a name", "{\n  \"keep: 1,\n  \"other\": 2\n}",
         QStringLiteral("설정 파일이 손상되어 읽을 수 있는 설정만 가져왔습니다. 손상된 부분에 있던 설정은 기본값으로 "
                        "되돌렸습니다. 손상된 파일은 @에 보관됩니다.")},
        {"a bad byte", "{\"keep\": \"a\xc0\"}",
         QStringLiteral("설정 파일이 손상되어 읽을 수 있는 설정만 가져왔습니다. 읽을 수 없는 글자는 �로 바꿨습니다. "
                        "손상된 파일은 @에 보관됩니다.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("defaults.json"));
        writeFile(path, c.file);
        Defaults store(path);
        QString expected = c.expected;
        // The folder differs for each case, so the path is filled in here: `defaults.json` is kept
        // as `defaults.json.corrupt`.
        expected.replace(u'@', path + QStringLiteral(".corrupt"));
        EXPECT_EQ(HostPreferencesDamage::notice(store), expected);
    }
}

TEST(HostPreferencesDamage, NoNoticeForAFileReadInFullOrNoFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("defaults.json"));
    // This check has to come before writeFile, while the path still names no file.
    EXPECT_FALSE(HostPreferencesDamage::notice(Defaults(path)));
    writeFile(path, R"({"keep": 1})");
    EXPECT_FALSE(HostPreferencesDamage::notice(Defaults(path)));
    EXPECT_FALSE(HostPreferencesDamage::notice(Defaults(QString())));
}

TEST(HostPreferencesDamage, TheNoticeIsInTheAppsLanguage) {
    test::ScopedStandardDefaults standard;
    // The damaged file holds no language of its own, so an English sentence shows that the
    // standard store decides.
    standard->setValue(BVLanguage::defaultsKey, QStringLiteral("english"));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("defaults.json"));
    writeFile(path, R"({"a": tru, "keep": 1})");
    EXPECT_EQ(HostPreferencesDamage::notice(Defaults(path)),
              QStringLiteral("The preferences file was damaged; only the preferences that could be read were kept. "
                             "Set back to the default: a. The damaged file is kept at ") +
                  path + QStringLiteral(".corrupt."));
}
