/*
 * Checks how the provider, address and model settings turn into a connection or a message saying
 * what is missing. The preferences sit on top of a Defaults object, and values written there
 * directly show up at the next read. One custom entry stands for two API formats, so the provider
 * in use and the provider selected in the list can differ.
 */
#include "app/ai/model/ShelfAskAIPreferences.h"
#include "platform/defaults/Defaults.h"

#include <gtest/gtest.h>


using namespace brevold;
using P = ShelfAskAIProvider;

TEST(PreferencesTest, FreshInstallAsksTheOnDeviceModel) {
    Defaults defaults{QString()};
    ShelfAskAIPreferences preferences(defaults);
    EXPECT_EQ(preferences.provider(), P::apple);
    ASSERT_TRUE(preferences.connection());
    EXPECT_TRUE(preferences.connection()->isApple());
    EXPECT_FALSE(preferences.connectionProblem());
    EXPECT_EQ(preferences.ollamaAddress(), QStringLiteral("http://127.0.0.1:11434"));
    // These writes bypass the setters. A differently cased name and a number of the wrong type
    // both end up as the on-device provider rather than an error.
    defaults.setValue(ShelfAskAIPreferences::providerKey, QStringLiteral("Apple"));
    EXPECT_EQ(preferences.provider(), P::apple);
    defaults.setValue(ShelfAskAIPreferences::providerKey, 5);
    EXPECT_EQ(preferences.provider(), P::apple);
}

TEST(PreferencesTest, CustomEntryRemembersTheOllamaFormat) {
    Defaults defaults{QString()};
    ShelfAskAIPreferences preferences(defaults);
    preferences.setProvider(P::ollama);
    // The ollama format has no selection of its own and shows up as the compatible entry.
    EXPECT_EQ(preferences.selectedProvider(), P::compatible);
    preferences.setSelectedProvider(P::openai);
    EXPECT_EQ(preferences.provider(), P::openai);
    // Returning to the custom entry restores the format last used there, here ollama. After
    // setAPIFormat the same detour through another provider brings back compatible.
    preferences.setSelectedProvider(P::compatible);
    EXPECT_EQ(preferences.provider(), P::ollama);
    EXPECT_TRUE(preferences.customUsesOllama());
    preferences.setAPIFormat(P::compatible);
    EXPECT_FALSE(preferences.customUsesOllama());
    preferences.setSelectedProvider(P::claude);
    preferences.setSelectedProvider(P::compatible);
    EXPECT_EQ(preferences.provider(), P::compatible);
}

TEST(PreferencesTest, AddressAndModelFollowTheFormat) {
    Defaults defaults{QString()};
    ShelfAskAIPreferences preferences(defaults);
    int changes = 0;
    QObject::connect(&preferences, &ShelfAskAIPreferences::changed, [&changes] { ++changes; });
    preferences.setSelectedProvider(P::compatible);
    EXPECT_EQ(preferences.connectionProblem(),
              QStringLiteral("올바른 HTTPS 서버 주소를 입력하세요. 이 컴퓨터의 로컬 서버에는 HTTP도 사용할 수 있습니다."));
    preferences.setAddress(QStringLiteral("https://llm.example"));
    // Switching the format also switches which address is read. The ollama default is already
    // valid, so the complaint moves on from the address to the missing model.
    preferences.setAPIFormat(P::ollama);
    EXPECT_EQ(preferences.address(), QStringLiteral("http://127.0.0.1:11434"));
    EXPECT_EQ(preferences.connectionProblem(), QStringLiteral("유효한 모델 이름을 입력하세요."));
    preferences.setAddress(QStringLiteral("http://localhost:9"));
    preferences.setModel(QStringLiteral(" llama3 "));
    // Each format keeps its own address, so editing the ollama one leaves the other intact.
    EXPECT_EQ(preferences.compatibleAddress(), QStringLiteral("https://llm.example"));
    EXPECT_EQ(preferences.ollamaAddress(), QStringLiteral("http://localhost:9"));
    ASSERT_TRUE(preferences.connection());
    EXPECT_EQ(preferences.connection()->serverRecord()->model, QStringLiteral("llama3"));
    // Only the presence of signals is checked, not how many each setter sends.
    EXPECT_GT(changes, 0);
}
