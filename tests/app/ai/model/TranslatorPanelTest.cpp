/*
 * Drives the translator panel with a fake engine and checks what it shows. The panel takes its
 * language pair from Defaults, asks the engine whether that pair can be used and publishes the
 * result as its readiness; submit() then sends the draft, and the outcome arrives later in
 * request().completion(). Engine work runs off the test's thread, so the tests wait for a state
 * instead of reading it at once. Engine statuses must be set before appear() or before the pair
 * changes, as these start a check.
 */
#include "app/ai/model/ShelfTranslatorPanel.h"
#include "platform/defaults/Defaults.h"
#include "tests/support/EventWait.h"

#include <gtest/gtest.h>

#include <QThreadPool>

#include <condition_variable>

using namespace brevold;
using namespace brevold::test;

namespace {

// Member order matters: defaults and sharedEngine must exist before the panel, whose constructor
// takes both.
class TranslatorPanelTest : public ::testing::Test {
protected:
    // The panel member already exists when this body runs, so appear() comes last, once the
    // statuses, the stored pair and the listener are in place.
    TranslatorPanelTest() {
        engine.setStatus(QStringLiteral("en"), QStringLiteral("es"), LanguagePairStatus::installed);
        engine.setStatus(QStringLiteral("es"), QStringLiteral("en"), LanguagePairStatus::installed);
        // Supported but not installed is what the panel reports as downloadRequired.
        engine.setStatus(QStringLiteral("en"), QStringLiteral("ca"), LanguagePairStatus::supported);
        ShelfLanguageLabs::storePair(defaults, {QStringLiteral("en"), QStringLiteral("es")});
        QObject::connect(&panel, &ShelfTranslatorPanel::announcement, [this](const QString& t) { announcements << t; });
        panel.appear();
    }
    // Callers assert the result, so a readiness that never arrives ends the test there instead of
    // upsetting later checks.
    bool settles(ShelfTranslationReadiness readiness) {
        return waitUntil([&] { return panel.readiness() == readiness; });
    }

    Defaults defaults{QString()};
    std::shared_ptr<FakeTranslationEngine> sharedEngine = std::make_shared<FakeTranslationEngine>();
    FakeTranslationEngine& engine = *sharedEngine;
    ShelfTranslatorPanel panel{defaults, sharedEngine};
    QStringList announcements;
};

TEST_F(TranslatorPanelTest, ReadyPairTranslates) {
    // Nothing has processed events since appear() in the constructor, so the first answer is still
    // on its way.
    EXPECT_EQ(panel.readiness(), ShelfTranslationReadiness::checking);
    ASSERT_TRUE(settles(ShelfTranslationReadiness::ready));
    // A ready pair is not enough; the draft must hold text as well.
    EXPECT_FALSE(panel.canSubmit());
    panel.request().setDraft(QStringLiteral("hello"));
    ASSERT_TRUE(panel.canSubmit());
    panel.submit();
    EXPECT_TRUE(panel.isTranslating());
    ASSERT_TRUE(waitUntil([&] { return panel.request().completion().has_value(); }));
    // The fake engine puts the target language in brackets before the text, which shows that the
    // pair reached it the right way round.
    EXPECT_EQ(panel.request().completion()->outcome.text, QStringLiteral("[es] hello"));
}

TEST_F(TranslatorPanelTest, ReadinessCases) {
    struct Case {
        const char* raw;
        ShelfTranslationReadiness readiness;
        bool offersConnections;
    };
    // No two neighbouring rows expect the same readiness, so the wait in the loop cannot be met by
    // what the row before left behind. Keep that when adding rows. The pair "en|ko" has no status
    // in the fixture and so counts as unsupported.
    const Case cases[] = {
        {"en|en", ShelfTranslationReadiness::sameLanguage, false},
        {"en|ca", ShelfTranslationReadiness::downloadRequired, true},
        {"en|ko", ShelfTranslationReadiness::unsupported, false},
        {"es|en", ShelfTranslationReadiness::ready, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw);
        // Written straight to the store and not through setPair(), so the panel has to notice the
        // change by itself.
        defaults.setValue(ShelfLanguageLabs::translationLanguagesKey, QString::fromUtf8(c.raw));
        ASSERT_TRUE(settles(c.readiness));
        EXPECT_EQ(panel.offersConnections(), c.offersConnections);
    }
}

// Errors that say the pair cannot be used change the readiness and clear the request, leaving no
// completion. Any other failure leaves the readiness alone and becomes a completed outcome that
// offers a retry.
TEST_F(TranslatorPanelTest, FailuresBecomeReadinessOrAProblem) {
    ASSERT_TRUE(settles(ShelfTranslationReadiness::ready));
    struct Case {
        TranslationError error;
        std::optional<ShelfTranslationReadiness> readiness;
    };
    const Case cases[] = {
        {TranslationError::notInstalled, ShelfTranslationReadiness::downloadRequired},
        {TranslationError::unsupportedTargetLanguage, ShelfTranslationReadiness::unsupported},
        {TranslationError::failed, std::nullopt},
    };
    for (const Case& c : cases) {
        engine.translator = [&](const QString&, const QString&, const QString&) { return c.error; };
        // The row before may have left the panel at downloadRequired or unsupported, although the
        // engine still reports the pair as installed. Going to another pair and back makes the
        // panel check again and return to ready.
        defaults.setValue(ShelfLanguageLabs::translationLanguagesKey, QStringLiteral("es|en"));
        defaults.setValue(ShelfLanguageLabs::translationLanguagesKey, QStringLiteral("en|es"));
        ASSERT_TRUE(settles(ShelfTranslationReadiness::ready));
        // The error's number gives each row its own draft.
        panel.request().setDraft(QStringLiteral("text %1").arg(int(c.error)));
        panel.submit();
        if (c.readiness) {
            ASSERT_TRUE(settles(*c.readiness));
            EXPECT_FALSE(panel.request().submission());
            EXPECT_FALSE(panel.request().completion());
            EXPECT_EQ(announcements.back(), readinessTitle(*c.readiness));
        } else {
            ASSERT_TRUE(waitUntil([&] { return panel.request().completion().has_value(); }));
            EXPECT_EQ(panel.request().completion()->outcome.message, QStringLiteral("번역하지 못했습니다. 다시 시도해 주세요."));
            EXPECT_EQ(panel.request().completion()->outcome.recovery, ShelfLanguageRecovery::retry);
        }
    }
}

TEST_F(TranslatorPanelTest, TooLongTextIsRefusedBeforeTheEngineStarts) {
    ASSERT_TRUE(settles(ShelfTranslationReadiness::ready));
    const int before = engine.translateCalls;
    // One character over the limit. The panel must answer by itself, so the count of engine calls
    // stays where it was.
    panel.request().setDraft(QString(TranslationEngine::inputLimit + 1, QLatin1Char('a')));
    panel.submit();
    ASSERT_TRUE(waitUntil([&] { return panel.request().completion().has_value(); }));
    EXPECT_EQ(engine.translateCalls, before);
    const ShelfLanguageOutcome& outcome = panel.request().completion()->outcome;
    EXPECT_EQ(outcome.kind, ShelfLanguageOutcome::Kind::problem);
    EXPECT_TRUE(outcome.message.startsWith(QStringLiteral("텍스트가 너무 깁니다.")));
    // The digits may be grouped or not, depending on the locale, so both spellings pass.
    EXPECT_TRUE(outcome.message.contains(QStringLiteral("1000000")) || outcome.message.contains(QStringLiteral("1,000,000")))
        << outcome.message.toStdString();
    // The same text would be refused again, so a retry must not be offered.
    EXPECT_NE(outcome.recovery, ShelfLanguageRecovery::retry);

    // At the limit the text is translated.
    panel.request().setDraft(QString(TranslationEngine::inputLimit, QLatin1Char('b')));
    panel.submit();
    // The problem from the first half may still be the completion at this point, so the wait also
    // asks for a text outcome.
    ASSERT_TRUE(waitUntil([&] { return panel.request().completion().has_value() && panel.request().completion()->outcome.isText(); }));
    EXPECT_EQ(engine.translateCalls, before + 1);
}

TEST_F(TranslatorPanelTest, PairChangeDropsTheRunningTranslation) {
    ASSERT_TRUE(settles(ShelfTranslationReadiness::ready));
    std::mutex mutex;
    std::condition_variable released;
    bool go = false;
    // Holds the translation open until go is set, so that the pair can change while it is running.
    // The wait tests go itself, so it also works when the notification comes before the wait
    // begins.
    engine.translator = [&](const QString& text, const QString&, const QString&) -> std::variant<QString, TranslationError> {
        std::unique_lock lock(mutex);
        released.wait(lock, [&] { return go; });
        return text;
    };
    panel.request().setDraft(QStringLiteral("hi"));
    panel.submit();
    // The submission is dropped at once, while the engine is still busy with it.
    panel.setPair(panel.pair().swapped());
    EXPECT_FALSE(panel.request().submission());
    {
        std::lock_guard lock(mutex);
        go = true;
    }
    released.notify_all();
    // The order is what makes the next check mean something: the worker ends first, then its
    // result gets its chance to be delivered, and only then does a missing completion show that it
    // was dropped. The worker also uses the local mutex and flag, so it must be done before they
    // go away.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    EXPECT_FALSE(panel.request().completion());
    // A change of pair keeps the text the user typed; only leaving the panel clears it.
    EXPECT_EQ(panel.request().draft(), QStringLiteral("hi"));
    panel.disappear();
    EXPECT_EQ(panel.request().draft(), QString());
}

TEST(TranslationOptionsTest, NamedAndSortedInTheFormattingLocale) {
    // The two lists are merged: "en" is in both but appears once. Sorting goes by the shown name
    // and not by the code, so "es" comes last, as Spanish.
    const auto options = translationLanguageOptions({QStringLiteral("es"), QStringLiteral("en"), QStringLiteral("ca")},
                                                    {QStringLiteral("en"), QStringLiteral("ko")}, QStringLiteral("en_US"));
    QStringList titles;
    for (const auto& o : options) titles << o.title;
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Catalan"), QStringLiteral("English"), QStringLiteral("Korean"),
                                   QStringLiteral("Spanish")}));
    const auto korean = translationLanguageOptions({}, {QStringLiteral("en"), QStringLiteral("x y")}, QStringLiteral("ko_KR"));
    ASSERT_EQ(korean.size(), 2u);
    // Korean collation puts Hangul before Latin; an identifier with no name keeps its text.
    EXPECT_EQ(korean[0].title, QStringLiteral("영어"));
    EXPECT_EQ(korean[1].title, QStringLiteral("x y"));
}

// A fresh install starts on English to Spanish when it is installed, else on the first installed
// pair, which is then kept; a pair the user stored is never replaced, even one that cannot translate.
TEST(TranslatorStartingPair, FreshInstallStartsOnAnInstalledPair) {
    struct Case {
        const char* name;
        std::optional<QString> stored;
        std::vector<std::pair<QString, QString>> installed;
        QString pair;
        ShelfTranslationReadiness readiness;
        bool storedAfter;
    };
    // In the second row "gl" is set up before "ca", yet "ca|en" is chosen, so the order in which
    // statuses were set does not decide. In the third row the pair falls back to "en|es" but is
    // not stored, which leaves a later start free to choose again.
    const Case cases[] = {
        {"default installed", std::nullopt, {{"en", "es"}, {"es", "en"}}, "en|es", ShelfTranslationReadiness::ready, false},
        {"first installed", std::nullopt, {{"gl", "en"}, {"ca", "en"}}, "ca|en", ShelfTranslationReadiness::ready, true},
        {"nothing installed", std::nullopt, {}, "en|es", ShelfTranslationReadiness::unsupported, false},
        {"stored choice kept", QStringLiteral("en|ko"), {{"ca", "en"}}, "en|ko", ShelfTranslationReadiness::unsupported, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row needs its own store, or the pair kept by the second row would look like a
        // user's choice in the third.
        Defaults defaults{QString()};
        if (c.stored)
            defaults.setValue(ShelfLanguageLabs::translationLanguagesKey, *c.stored);
        auto sharedEngine = std::make_shared<FakeTranslationEngine>();
        FakeTranslationEngine& engine = *sharedEngine;
        engine.languages = {QStringLiteral("en"), QStringLiteral("ca"), QStringLiteral("es"), QStringLiteral("gl")};
        for (const auto& [source, target] : c.installed)
            engine.setStatus(source, target, LanguagePairStatus::installed);
        ShelfTranslatorPanel panel{defaults, sharedEngine};
        panel.appear();
        // Both are waited for together, because the pair may still change while the first check
        // runs.
        ASSERT_TRUE(waitUntil([&] { return panel.pair().rawValue() == c.pair && panel.readiness() == c.readiness; }))
            << panel.pair().rawValue().toStdString() << " " << int(panel.readiness());
        // Lets late work finish before looking again, so a pair replaced or stored after the wait
        // is caught too.
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        EXPECT_EQ(panel.pair().rawValue(), c.pair);
        EXPECT_EQ(defaults.stringValue(ShelfLanguageLabs::translationLanguagesKey).has_value(), c.storedAfter);
    }
}

} // namespace
