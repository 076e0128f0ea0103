/*
 * Checks language pair parsing and storage, the mapping from engine status to readiness, and how
 * results travel back from worker threads. The asynchronous calls take shared ownership of an
 * engine, a receiver object and a callback, and the answer arrives once this thread processes
 * events. The tests therefore wait or pump the event loop before they look at the locals that the
 * callbacks fill in by reference.
 */
#include "app/ai/model/ShelfLanguageLabs.h"
#include "platform/defaults/Defaults.h"
#include "tests/support/EventWait.h"

#include <gtest/gtest.h>

#include <QObject>
#include <QCoreApplication>
#include <QThreadPool>

#include <atomic>
#include <future>
#include <memory>

using namespace brevold;
using namespace brevold::test;

TEST(LanguageLabsTest, PairRawValues) {
    const auto pair = ShelfTranslationPair::fromRawValue(QStringLiteral("en|ko"));
    ASSERT_TRUE(pair);
    EXPECT_EQ(pair->source, QStringLiteral("en"));
    EXPECT_EQ(pair->rawValue(), QStringLiteral("en|ko"));
    EXPECT_EQ(pair->swapped().rawValue(), QStringLiteral("ko|en"));
    // A raw value needs exactly two parts, both non-empty. Three parts, a missing side or a
    // missing separator give no pair.
    for (const char* raw : {"en|ko|ja", "|ko", "en|", "|", "", "en"})
        EXPECT_FALSE(ShelfTranslationPair::fromRawValue(QString::fromUtf8(raw))) << raw;
    // Parts are taken as they stand: the leading space stays in the source language instead of
    // being trimmed.
    EXPECT_EQ(ShelfTranslationPair::fromRawValue(QStringLiteral(" en|ko"))->source, QStringLiteral(" en"));

    Defaults defaults{QString()};
    EXPECT_EQ(ShelfLanguageLabs::storedPair(defaults).rawValue(), QStringLiteral("en|es"));
    EXPECT_TRUE(ShelfLanguageLabs::hasNoStoredPair(defaults));
    // A malformed stored value still counts as stored. storedPair falls back to en|es, yet
    // hasNoStoredPair turns false, so the two answer different questions.
    defaults.setValue(ShelfLanguageLabs::translationLanguagesKey, QStringLiteral("en|ko|ja"));
    EXPECT_EQ(ShelfLanguageLabs::storedPair(defaults).rawValue(), QStringLiteral("en|es"));
    EXPECT_FALSE(ShelfLanguageLabs::hasNoStoredPair(defaults));
    ShelfLanguageLabs::storePair(defaults, {QStringLiteral("es"), QStringLiteral("en")});
    EXPECT_EQ(ShelfLanguageLabs::storedPair(defaults).rawValue(), QStringLiteral("es|en"));
    EXPECT_FALSE(ShelfLanguageLabs::askAIEnabled(defaults));
}

TEST(LanguageLabsTest, ReadinessMapsTheEngineStatus) {
    auto sharedEngine = std::make_shared<FakeTranslationEngine>();
    FakeTranslationEngine& engine = *sharedEngine;
    // Nothing is set for en to ko or en to en-US, and the cases below expect the fake to report
    // such pairs as unsupported.
    engine.setStatus(QStringLiteral("en"), QStringLiteral("es"), LanguagePairStatus::installed);
    engine.setStatus(QStringLiteral("en"), QStringLiteral("ca"), LanguagePairStatus::supported);
    engine.setStatus(QStringLiteral("en"), QStringLiteral("xx"), LanguagePairStatus::other);
    QObject receiver;
    struct Case {
        const char* target;
        ShelfTranslationReadiness readiness;
    };
    const Case cases[] = {
        {"es", ShelfTranslationReadiness::ready},         {"ca", ShelfTranslationReadiness::downloadRequired},
        {"ko", ShelfTranslationReadiness::unsupported},   {"xx", ShelfTranslationReadiness::unavailable},
        {"en", ShelfTranslationReadiness::sameLanguage},  {"en-US", ShelfTranslationReadiness::unsupported},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        std::optional<ShelfTranslationReadiness> got;
        ShelfLanguageLabs::readiness(sharedEngine, {QStringLiteral("en"), QString::fromUtf8(c.target)}, &receiver,
                                     [&](ShelfTranslationReadiness r) { got = r; });
        // The answer comes later through the event loop, so got must be filled before it is
        // dereferenced. The assert stops the test if no answer arrives in time.
        ASSERT_TRUE(waitUntil([&] { return got.has_value(); }));
        EXPECT_EQ(*got, c.readiness);
    }
    // Six cases make five engine calls, because en to en is settled without the engine. The pair
    // en to en-US does count as a call: the codes are compared as written, not by base language.
    EXPECT_EQ(engine.statusCalls, 5); // the same language never asks
    EXPECT_EQ(readinessTitle(ShelfTranslationReadiness::unsupported), QStringLiteral("이 언어 조합은 지원되지 않습니다."));
}

TEST(LanguageLabsTest, CancelledTranslationReportsNothing) {
    auto sharedEngine = std::make_shared<FakeTranslationEngine>();
    QObject receiver;
    bool called = false;
    const ShelfTranslationTask task = ShelfLanguageLabs::translate(sharedEngine, QStringLiteral("hi"), ShelfLanguageLabs::defaultPair,
                                                                   &receiver, [&](auto) { called = true; });
    // Cancelling comes before this thread has processed events, so an answer that the worker has
    // already posted must be dropped as well.
    task.cancel();
    // Waiting for the pool and then pumping events gives a stray answer its chance to arrive.
    // Without these steps the check below would pass merely because nothing had been delivered
    // yet.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_FALSE(called);
    std::optional<std::variant<QString, TranslationError>> result;
    // The same engine and receiver do answer when nothing is cancelled, which shows that the
    // silence above came from the cancel. The returned task is discarded here, so letting go of
    // the handle does not cancel the work.
    ShelfLanguageLabs::translate(sharedEngine, QStringLiteral("hi"), {QStringLiteral("en"), QStringLiteral("es")}, &receiver,
                                 [&](auto r) { result = r; });
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    EXPECT_EQ(std::get<QString>(*result), QStringLiteral("[es] hi"));
}

// A caller that lets go of the engine (a picker closed, a test's engine gone) while a worker is
// still in one of the engine's blocking calls: the worker owns the engine too, and the engine
// ends only after the call did.
TEST(LanguageLabsTest, AWorkerKeepsItsEngineUntilItsCallReturns) {
    // An engine whose supportedLanguages blocks until the test opens the gate. The other overrides
    // exist only to make the class concrete.
    class GatedEngine final : public TranslationEngine {
    public:
        GatedEngine(std::shared_future<void> gate, std::shared_ptr<std::atomic<int>> log) : m_gate(std::move(gate)), m_log(std::move(log)) {}
        // Records the order of events: 2 means the engine was destroyed after its call had
        // finished, -1 that it was destroyed before.
        ~GatedEngine() override { m_log->store(m_log->load() == 1 ? 2 : -1); }
        QStringList supportedLanguages() override {
            m_gate.wait();
            m_log->store(1);  // the call ran to its end on a live engine
            return {QStringLiteral("en")};
        }
        LanguagePairStatus status(const QString&, const QString&) override { return LanguagePairStatus::other; }
        std::variant<QString, TranslationError> translate(const QString&, const QString&, const QString&,
                                                          const std::atomic<bool>&) override {
            return TranslationError::failed;
        }
        TranslationPreparation prepareTranslation(const QString&, const QString&) override { return {}; }

    private:
        std::shared_future<void> m_gate;
        // Shared with the test, because the value is read after the engine itself is gone.
        std::shared_ptr<std::atomic<int>> m_log;
    };
    std::promise<void> open;
    auto log = std::make_shared<std::atomic<int>>(0);
    bool answered = false;
    {
        auto receiver = std::make_unique<QObject>();
        auto engine = std::make_shared<GatedEngine>(open.get_future().share(), log);
        ShelfLanguageLabs::supportedLanguages(engine, receiver.get(), [&](QStringList) { answered = true; });
    }  // the caller and its engine handle are gone; the worker is still waiting
    // Still 0 means that the call has not finished and the engine has not been destroyed. Had the
    // caller's handle been the last owner, the destructor would have written -1.
    EXPECT_EQ(log->load(), 0);
    // The gate has to open before waitForDone, or the worker would never finish and the test would
    // hang. If the worker starts only after this, its wait simply returns at once.
    open.set_value();
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    EXPECT_EQ(log->load(), 2) << "the engine outlived its call";
    EXPECT_FALSE(answered) << "a receiver that went gets no answer";
}
