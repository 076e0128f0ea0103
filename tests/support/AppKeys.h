#pragma once

#include "LineProcess.h"
#include "RunToEnd.h"

#include <QProcessEnvironment>
#include <QString>

#include <gtest/gtest.h>

namespace brevold::test {

// Keys go to the app once it takes them: for a moment after a press that acted it holds them back.
// `app` may be null (no app of the test's own started yet): then they go at once.
inline void expectKeysOpen(LineProcess* app) {
    if (app) {
        EXPECT_TRUE(app->waitForKeysOpen()) << "the app kept holding keys back";
    }
}

// xdotool's key (a key or a chord, "ctrl+comma") once the app takes keys.
inline void pressKey(const QProcessEnvironment& env, LineProcess* app, const QString& name) {
    expectKeysOpen(app);
    runToEnd(env, QStringLiteral("xdotool"), {QStringLiteral("key"), name});
}

// Types `text` as a user does, a key each 30 ms, once the app takes keys.
inline void typeText(const QProcessEnvironment& env, LineProcess* app, const QString& text) {
    expectKeysOpen(app);
    runToEnd(env, QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), text});
}

} // namespace brevold::test
