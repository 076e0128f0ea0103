/*
 * Checks ApertiumTranslationEngine from listing modes to installing a pair, translating and
 * cancelling. Some tests use the apertium found on the machine and need its English-Spanish data.
 * Others hand the engine a shell script from a temporary directory, which answers -l with a mode
 * list and plays the translator on other calls. A translation returns either text or a
 * TranslationError, and the caller stops one by setting an atomic flag that the engine was given
 * by reference.
 */
#include "platform/translation/TranslationEngine.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <chrono>
#include <csignal>
#include <future>
#include <thread>

using namespace brevold;
using namespace std::chrono_literals;

namespace {

// A stand-in for apertium that lists one mode and then runs `body` as the translation.
QString fakeApertium(const QTemporaryDir& dir, const QString& body) {
    // The script answers -l and exits before reaching the body, so the body runs on the other
    // calls only. The file lives in the caller's directory, which must therefore outlast the
    // engine that runs it.
    const QString path = dir.filePath(QStringLiteral("fake-apertium"));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(("#!/bin/sh\nif [ \"$1\" = -l ]; then echo '  eng-spa'; exit 0; fi\n" + body + "\n").toUtf8());
    // Closing writes out the buffered text and also lets the script start, since Linux refuses to
    // execute a file that is still open for writing.
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// Signal 0 delivers nothing and only tests whether the pid can be signalled. A zombie still counts
// as existing until it is reaped, so a false result means more than that the process has stopped.
bool processExists(pid_t pid) { return ::kill(pid, 0) == 0; }

} // namespace

TEST(ApertiumTest, StatusComesFromTheCatalogueAndTheInstalledModes) {
    ApertiumTranslationEngine engine;
    ASSERT_TRUE(engine.installedModes().contains(QStringLiteral("eng-spa"))) << "apertium-eng-spa is needed";
    EXPECT_EQ(engine.status(QStringLiteral("en"), QStringLiteral("es")), LanguagePairStatus::installed);
    // Only eng-spa is required above, yet the opposite direction is expected to be installed as
    // well.
    EXPECT_EQ(engine.status(QStringLiteral("es"), QStringLiteral("en")), LanguagePairStatus::installed);
    EXPECT_EQ(engine.status(QStringLiteral("en"), QStringLiteral("ko")), LanguagePairStatus::unsupported);
    // Codes must match exactly. A leading space is not trimmed away, and text holding shell syntax
    // is just another unknown code.
    EXPECT_EQ(engine.status(QStringLiteral(" en"), QStringLiteral("es")), LanguagePairStatus::unsupported);
    EXPECT_EQ(engine.status(QStringLiteral("en;touch /tmp/x"), QStringLiteral("es")), LanguagePairStatus::unsupported);
    // The state between installed and unsupported shows only where the eng-cat mode is absent, so
    // a machine that has it skips this check.
    if (!engine.installedModes().contains(QStringLiteral("eng-cat"))) {
        EXPECT_EQ(engine.status(QStringLiteral("en"), QStringLiteral("ca")), LanguagePairStatus::supported);
    }
    EXPECT_TRUE(engine.supportedLanguages().contains(QStringLiteral("es")));
    EXPECT_FALSE(engine.supportedLanguages().contains(QStringLiteral("ko")));
}

// Preparing a pair installs its package through the installer and is ready only once apertium
// lists the pair's mode; without an installer the package to install is named.
TEST(ApertiumTest, PreparingInstallsThePairsPackageAndWaitsUntilThePairAnswers) {
    QTemporaryDir dir;
    // The script looks for this file on each -l call, so creating it plays the part of installing
    // the package: from then on eng-cat is listed beside eng-spa.
    const QString marker = dir.filePath(QStringLiteral("eng-cat-installed"));
    const QString program = dir.filePath(QStringLiteral("fake-apertium"));
    QFile file(program);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(("#!/bin/sh\nif [ \"$1\" = -l ]; then echo eng-spa; [ -f '" + marker + "' ] && echo eng-cat; exit 0; fi\n")
                   .toUtf8());
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    using Install = ApertiumTranslationEngine::InstallResult;
    // One row of the table. What the installer reports (result) is kept apart from whether the
    // mode really appears (installs), so a reported success without a usable pair can be tested.
    // An empty asked list means that the installer must not be called at all.
    struct Case {
        const char* what;
        QString source, target;
        Install result;
        bool installs;
        QStringList asked;
        TranslationPreparation expected;
    };
    const QString engCat = QStringLiteral("apertium-eng-cat");
    // In the second row the installer reports success but creates no marker, so eng-cat stays
    // unlisted and the pair is not ready. That row goes from ca to en and still asks for
    // apertium-eng-cat, the same package as en to ca.
    const Case cases[] = {
        {"installed and answering", "en", "ca", Install::installed, true, {engCat}, {true, {}}},
        {"installed but not answering", "ca", "en", Install::installed, false, {engCat}, {false, {}}},
        {"refused", "en", "ca", Install::failed, false, {engCat}, {false, {}}},
        {"no installer here", "en", "ca", Install::unavailable, false, {engCat}, {false, engCat}},
        {"already there", "en", "es", Install::failed, false, {}, {true, {}}},
        {"unsupported", "en", "ko", Install::installed, false, {}, {false, {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The first row leaves the marker behind. Without this removal the later rows would find
        // eng-cat already listed and never reach the installer.
        QFile::remove(marker);
        QStringList asked;
        // Each row gets a new engine, so no state passes from one to the next. The installer
        // captures locals of this loop by reference and must not be called after the iteration
        // ends.
        ApertiumTranslationEngine engine(program, [&](const QString& package) {
            asked << package;
            // Opening for writing creates an empty file, which is enough because the script tests
            // only that it exists.
            if (c.installs) QFile(marker).open(QIODevice::WriteOnly);
            return c.result;
        });
        EXPECT_EQ(engine.prepareTranslation(c.source, c.target), c.expected);
        EXPECT_EQ(asked, c.asked);
    }
}

TEST(ApertiumTest, TranslatesWithTheRealPipeline) {
    ApertiumTranslationEngine engine;
    const std::atomic<bool> cancelled{false};
    const auto result = engine.translate(QStringLiteral("The house is big."), QStringLiteral("en"), QStringLiteral("es"), cancelled);
    ASSERT_TRUE(std::holds_alternative<QString>(result));
    // Only one word is looked for, in either case, so the rest of the sentence may vary with the
    // installed language data.
    EXPECT_TRUE(std::get<QString>(result).contains(QStringLiteral("casa"), Qt::CaseInsensitive)) << std::get<QString>(result).toStdString();
}

TEST(ApertiumTest, UnsupportedAndMissingPairsAreTypedErrors) {
    ApertiumTranslationEngine engine;
    const std::atomic<bool> cancelled{false};
    // An unexpected translation is turned into failed, which none of the checks below expects, so
    // it shows up as a plain mismatch.
    auto error = [&](const char* s, const char* t) {
        const auto r = engine.translate(QStringLiteral("x"), QString::fromUtf8(s), QString::fromUtf8(t), cancelled);
        return std::holds_alternative<TranslationError>(r) ? std::get<TranslationError>(r) : TranslationError::failed;
    };
    EXPECT_EQ(error("en", "ko"), TranslationError::unsupportedTargetLanguage);
    EXPECT_EQ(error("ko", "en"), TranslationError::unsupportedSourceLanguage);
    // Both languages are known on their own here, so the error must name the pairing and not one
    // side.
    EXPECT_EQ(error("es", "ca"), TranslationError::unsupportedLanguagePairing);
    if (!engine.installedModes().contains(QStringLiteral("eng-cat"))) {
        EXPECT_EQ(error("en", "ca"), TranslationError::notInstalled);
    }
    // The flag is set before the call, so even an installed pair must end as cancelled. If text
    // came back, std::get would throw and fail the test.
    const std::atomic<bool> already{true};
    EXPECT_EQ(std::get<TranslationError>(engine.translate(QStringLiteral("x"), QStringLiteral("en"), QStringLiteral("es"), already)),
              TranslationError::cancelled);
}

TEST(ApertiumTest, CancelKillsAndReapsTheWholePipeline) {
    QTemporaryDir dir;
    const QString pids = dir.filePath(QStringLiteral("pids"));
    // The sleeping child's pid is written first and the shell's own is appended, giving two lines.
    // After the input ends, wait holds the shell for as long as the child sleeps, so only a kill
    // can end the run early.
    ApertiumTranslationEngine engine(fakeApertium(
        dir, QStringLiteral("sleep 60 & echo $! > '%1'; echo $$ >> '%1'; cat > /dev/null; wait").arg(pids)));
    std::atomic<bool> cancelled{false};
    // The call blocks, so it needs a thread of its own. If a check below returns early, the
    // future's destructor waits for that thread before the flag and the engine are destroyed.
    auto running = std::async(std::launch::async, [&] {
        return engine.translate(QStringLiteral("text"), QStringLiteral("en"), QStringLiteral("es"), cancelled);
    });
    auto readIds = [&] {
        QFile file(pids);
        file.open(QIODevice::ReadOnly);
        return QString::fromLatin1(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    };
    // Cancelling waits until both pids are on file. An earlier cancel could strike before the
    // child exists and would prove nothing about killing it.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (readIds().size() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    const QStringList ids = readIds();
    ASSERT_EQ(ids.size(), 2);
    const auto started = std::chrono::steady_clock::now();
    cancelled = true;
    const auto result = running.get();
    EXPECT_EQ(std::get<TranslationError>(result), TranslationError::cancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s); // not the child's 60 s
    // The shell and its background child are gone (the child may linger as a zombie of init
    // only for an instant).
    const auto gone = std::chrono::steady_clock::now() + 30s;
    // The first id is the sleeping child and the second the shell, in the order in which the
    // script wrote them.
    while ((processExists(ids[0].toInt()) || processExists(ids[1].toInt())) && std::chrono::steady_clock::now() < gone)
        std::this_thread::sleep_for(5ms);
    EXPECT_FALSE(processExists(ids[1].toInt()));
    EXPECT_FALSE(processExists(ids[0].toInt()));
}

TEST(ApertiumTest, EndlessOutputIsRefused) {
    QTemporaryDir dir;
    // Once its input is consumed the script prints lines without end, and the flag is never set.
    // The call can return only if the engine itself puts a stop to the output.
    ApertiumTranslationEngine engine(fakeApertium(dir, QStringLiteral("cat > /dev/null; exec yes translated")));
    const std::atomic<bool> cancelled{false};
    const auto result = engine.translate(QStringLiteral("x"), QStringLiteral("en"), QStringLiteral("es"), cancelled);
    ASSERT_TRUE(std::holds_alternative<TranslationError>(result));
    EXPECT_EQ(std::get<TranslationError>(result), TranslationError::failed);
}
