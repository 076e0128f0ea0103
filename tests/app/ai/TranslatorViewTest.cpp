#include "app/ai/Announcer.h"
#include "app/ai/ShelfTranslatorView.h"
#include "platform/clipboard/Pasteboard.h"
#include "platform/defaults/Defaults.h"
#include "Screenshot.h"
#include "tests/support/EventWait.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QTest>

using namespace brevold;
using namespace brevold::test;

namespace {

// The real Apertium engine: English to Spanish translates, English to Korean (a stored choice,
// which stays) is unsupported.
TEST(TranslatorViewTest, TranslatesWithApertiumAndReportsUnsupportedPairs) {
    Defaults defaults{QString()};
    ShelfLanguageLabs::storePair(defaults, {QStringLiteral("en"), QStringLiteral("ko")});
    ApertiumTranslationEngine engine;
    FakePasteboard pasteboard;
    RecordingAnnouncer announcer;
    int connectionsOpened = 0;
    ShelfTranslatorView view([&] { ++connectionsOpened; }, defaults, engine, pasteboard, announcer);
    view.resize(490, 320);
    view.show();
    ASSERT_TRUE(waitUntil([&] { return view.panel().readiness() == ShelfTranslationReadiness::unsupported; }));
    shootAIView(view, QStringLiteral("translator-unsupported"));

    ShelfLanguageLabs::storePair(defaults, {QStringLiteral("en"), QStringLiteral("es")});
    ASSERT_TRUE(waitUntil([&] { return view.panel().readiness() == ShelfTranslationReadiness::ready; }));
    QTest::keyClicks(view.editor(), QStringLiteral("The house is big."));
    QTest::keyClick(view.editor(), Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return view.panel().request().completion().has_value(); }));
    EXPECT_TRUE(view.panel().request().completion()->outcome.text.contains(QStringLiteral("casa")));
    EXPECT_TRUE(announcer.texts.contains(QStringLiteral("번역이 완료되었습니다.")));
    shootAIView(view, QStringLiteral("translator-ready"));
}

} // namespace
