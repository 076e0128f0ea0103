/*
 * Checks text lookup, format filling and error messages against translation tables written to a
 * temporary bundle. A global test environment writes the bundle and points BREVOLD_BUNDLE_PATH at
 * it before the tests run. The tests then select a language through a stored default or a
 * substituted system locale and compare the results. The Korean texts are themselves the keys, so
 * a text without a usable translation comes back in Korean.
 */
#include "core/text/Localization.h"

#include "tests/app/core/CoreTestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

namespace brevold {
namespace {

// A bundle of this test's own whose English tables hold the cases below. It is installed before
// the first lookup, so the process-wide table is built from it.
class FixtureBundle : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        QDir root(m_dir.path());
        // QFile creates files but not directories, so the whole path has to exist before the first
        // write.
        ASSERT_TRUE(root.mkpath("Fixture.app/Contents/Resources/Localization"));
        write("Fixture.app/Contents/Info.json", R"({"CFBundleIdentifier": "app.brevold.Fixture"})");
        // Two entries disagree with their keys about arguments: "폴더 1개" reads none but its
        // translation reads a %d, and "%@ 남음" takes a text where its translation takes a number.
        // The fallback tests depend on both mismatches.
        write("Fixture.app/Contents/Resources/Localization/a-en.json", R"({
            "홈": "Home",
            "파일 %d개": "%d files",
            "파일 1개": "1 file",
            "파일 %d개를 추가하지 못했습니다. %@": "Couldn't add %d files. %@",
            "파일 1개를 추가하지 못했습니다. %@": "Couldn't add 1 file. %@",
            "폴더 %d개": "%d folders",
            "폴더 1개": "%d folder",
            "%@ 남음": "%d left",
            "%1$@ · %2$@": "%2$@ · %1$@",
            "목록에는 파일을 최대 %d개까지 추가할 수 있습니다.": "You can add up to %d files to the list."
        })");
        // Repeats one key with another value and adds a new one, so lookups show both that the
        // files are merged and which one wins a duplicate.
        write("Fixture.app/Contents/Resources/Localization/b-en.json", R"({"홈": "Start", "도구": "Tools"})");
        qputenv("BREVOLD_BUNDLE_PATH", QFile::encodeName(root.filePath("Fixture.app")));
    }

private:
    // The file is closed, and so flushed, when it goes out of scope on return; the tables are
    // complete before the environment variable is set.
    void write(const QString& relative, const QByteArray& bytes) {
        QFile file(QDir(m_dir.path()).filePath(relative));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    // Deletes the directory when destroyed. As a member it lasts as long as the environment, so
    // the files are still there when a test triggers the first lookup.
    QTemporaryDir m_dir;
};
// The initialiser registers the environment before main runs the tests, and googletest takes
// ownership of the pointer.
const auto* const kFixture = ::testing::AddGlobalTestEnvironment(new FixtureBundle);

class Localization : public ::testing::Test {
protected:
    test::ScopedStandardDefaults defaults;
    test::ScopedSystemLocale system{{QStringLiteral("ja-JP"), QStringLiteral("en-US")}, QStringLiteral("en_US")};

    void choose(BVLanguage language) { defaults->setValue(BVLanguage::defaultsKey, language.rawValue()); }
};

TEST_F(Localization, LookupFollowsTheLanguageAtEachCall) {
    choose(BVLanguage::english);
    EXPECT_EQ(localized(QStringLiteral("홈")), QStringLiteral("Home")); // a-en.json sorts first
    EXPECT_EQ(localized(QStringLiteral("도구")), QStringLiteral("Tools"));
    EXPECT_EQ(localized(QStringLiteral("번역 없는 글")), QStringLiteral("번역 없는 글"));
    choose(BVLanguage::korean);
    EXPECT_EQ(localized(QStringLiteral("홈")), QStringLiteral("홈"));
    choose(BVLanguage::system); // ja, then en: English
    EXPECT_EQ(localized(QStringLiteral("홈")), QStringLiteral("Home"));
}

// No language is stored here, so the system's list decides: ja-JP is passed over and ko-KR is
// taken, which returns the key itself.
TEST_F(Localization, SystemLanguageKoreanKeepsKorean) {
    test::ScopedSystemLocale korean({QStringLiteral("ja-JP"), QStringLiteral("ko-KR")}, QStringLiteral("ko_KR"));
    EXPECT_EQ(localized(QStringLiteral("홈")), QStringLiteral("홈"));
}

TEST_F(Localization, FormatUsesTheTranslationWhenItReadsTheSameArguments) {
    choose(BVLanguage::english);
    EXPECT_EQ(localizedFormat(QStringLiteral("파일 %d개"), {3}), QStringLiteral("3 files"));
    // Numbered placeholders let a translation reorder its arguments: "%2$@ · %1$@" puts the second
    // one, b, first.
    EXPECT_EQ(localizedFormat(QStringLiteral("%1$@ · %2$@"), {"a", "b"}), QStringLiteral("b · a"));
    choose(BVLanguage::korean);
    EXPECT_EQ(localizedFormat(QStringLiteral("파일 %d개"), {3}), QStringLiteral("파일 3개"));
}

TEST_F(Localization, CountFormatTakesTheEntryForOneWhenThereIsOne) {
    const struct {
        BVLanguage language;
        const char* format;
        std::int64_t count;
        // Arguments after the count, which itself fills the leading %d.
        std::vector<FormatArgument> rest;
        QString expected;
    } cases[] = {
        {BVLanguage::english, "파일 %d개", 1, {}, "1 file"},
        {BVLanguage::english, "파일 %d개", 2, {}, "2 files"},
        {BVLanguage::english, "파일 %d개", 0, {}, "0 files"},
        {BVLanguage::english, "파일 %d개를 추가하지 못했습니다. %@", 1, {"Too big."}, "Couldn't add 1 file. Too big."},
        {BVLanguage::english, "파일 %d개를 추가하지 못했습니다. %@", 3, {"Too big."}, "Couldn't add 3 files. Too big."},
        // An entry for one that reads other arguments than its key is not trusted.
        {BVLanguage::english, "폴더 %d개", 1, {}, "1 folders"},
        // No entry for one: the general entry.
        {BVLanguage::english, "홈 %d개", 1, {}, "홈 1개"},
        {BVLanguage::korean, "파일 %d개를 추가하지 못했습니다. %@", 1, {"너무 큼"}, "파일 1개를 추가하지 못했습니다. 너무 큼"},
        {BVLanguage::korean, "파일 %d개", 4, {}, "파일 4개"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + std::to_string(c.count));
        choose(c.language);
        EXPECT_EQ(localizedCountFormat(QString::fromUtf8(c.format), c.count, c.rest), c.expected);
    }
}

TEST_F(Localization, FormatFallsBackToKoreanWhenTheTranslationReadsOtherArguments) {
    // "%@ 남음" is translated as "%d left": filling it with a text must not be trusted.
    choose(BVLanguage::english);
    // The percent sign in the argument is plain text; it is not read as part of a format.
    EXPECT_EQ(localizedFormat(QStringLiteral("%@ 남음"), {"42%"}), QStringLiteral("42% 남음"));
}

TEST_F(Localization, FormatFillsInTheFormattingLocale) {
    // The language list and the formatting locale are separate: the text stays English while de_DE
    // supplies the decimal comma.
    test::ScopedSystemLocale german({QStringLiteral("en")}, QStringLiteral("de_DE"));
    choose(BVLanguage::english);
    EXPECT_EQ(localizedFormat(QStringLiteral("%.1f"), {2.5}), QStringLiteral("2,5"));
}

struct TooManyFiles : LocalizedError {
    QString errorDescription() const override { return QStringLiteral("unused"); }
    // This flag outranks the description: the message is the file limit text with 500 filled in,
    // and "unused" must not appear.
    bool isTooManyFilesInVault() const override { return true; }
};
// Its what() and its description differ, so "Home" proves that the description was used and then
// looked up as a key.
struct OtherError : std::runtime_error, LocalizedError {
    OtherError() : std::runtime_error("other") {}
    QString errorDescription() const override { return QStringLiteral("홈"); }
};

TEST_F(Localization, ErrorMessages) {
    choose(BVLanguage::korean);
    EXPECT_EQ(localizedErrorMessage(TooManyFiles()), QStringLiteral("목록에는 파일을 최대 500개까지 추가할 수 있습니다."));
    choose(BVLanguage::english);
    EXPECT_EQ(localizedErrorMessage(TooManyFiles()), QStringLiteral("You can add up to 500 files to the list."));
    EXPECT_EQ(localizedErrorMessage(OtherError()), QStringLiteral("Home"));
    const std::exception& thrown = OtherError();
    EXPECT_EQ(localizedErrorMessage(thrown), QStringLiteral("Home")); // recognised through the exception
    EXPECT_EQ(localizedErrorMessage(std::runtime_error("plain")), QStringLiteral("plain"));
}

TEST_F(Localization, LookupsFromManyThreads) {
    choose(BVLanguage::english);
    std::vector<std::thread> threads;
    // Shared by the four threads, hence atomic. It is read only after the joins, which also keep
    // the captured locals alive while the threads run.
    std::atomic<int> wrong = 0;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i)
                if (localized(QStringLiteral("도구")) != QLatin1String("Tools"))
                    ++wrong;
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrong, 0);
}

TEST(NotificationNames, AreTheAppWideNames) {
    EXPECT_EQ(NotificationName::languageDidChange, QStringLiteral("BrevoldLanguageDidChange"));
    EXPECT_EQ(NotificationName::menuBarVisibilityDidChange, QStringLiteral("BrevoldMenuBarVisibilityDidChange"));
}

} // namespace
} // namespace brevold
