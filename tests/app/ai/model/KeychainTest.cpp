/*
 * Checks how provider API keys are cleaned, stored, read back and removed, and how a failing store
 * is reported. The tests that touch storage each build their own fake store, share its ownership
 * with the keychain and keep a plain reference to count calls, plant raw bytes or switch on
 * failure. Saving is strict and refuses a bad key before the store is reached, while reading is
 * lenient and trims only the ends of what it finds.
 */
#include "app/ai/model/ShelfAskAIKeychain.h"
#include "platform/secrets/SecretStore.h"

#include <gtest/gtest.h>

using namespace brevold;

namespace {

// Built once on first use and kept for the whole run, so the returned reference stays valid in
// each test. The optional from make is dereferenced unchecked, so make has to accept this provider
// without a second argument.
const ShelfAskAICredential& openAI() {
    static const auto credential = *ShelfAskAICredential::make(ShelfAskAIProvider::openai, std::nullopt);
    return credential;
}

} // namespace

TEST(KeychainTest, SaveTrimsAndChecksTheKey) {
    auto sharedStore = std::make_shared<FakeSecretStore>();
    FakeSecretStore& store = *sharedStore;
    ShelfAskAIKeychain keychain(QStringLiteral("svc.ask-ai"), sharedStore);
    struct Case {
        QString key;
        std::optional<ShelfAskAIProblem> problem;
    };
    // The length limit is inclusive: 4096 characters pass and 4097 do not. Whitespace at the ends
    // is removed, but a space or tab inside the key makes it invalid, as do non-ASCII letters and
    // a key with nothing left after trimming.
    const Case cases[] = {
        {QStringLiteral(" sk-abc \n"), std::nullopt},
        {QStringLiteral("sk ab"), ShelfAskAIProblem::invalidKey},
        {QStringLiteral("sk\tab"), ShelfAskAIProblem::invalidKey},
        {QString(4096, QLatin1Char('x')), std::nullopt},
        {QString(4097, QLatin1Char('x')), ShelfAskAIProblem::invalidKey},
        {QStringLiteral("ключ"), ShelfAskAIProblem::invalidKey},
        {QStringLiteral("   "), ShelfAskAIProblem::invalidKey},
        {QString(), ShelfAskAIProblem::invalidKey},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key.left(20).toStdString());
        const int before = store.calls;
        EXPECT_EQ(keychain.save(c.key, openAI()), c.problem);
        if (c.problem) { // refused before the store is touched
            EXPECT_EQ(store.calls, before);
        }
    }
    ASSERT_TRUE(keychain.save(QStringLiteral(" sk-abc \n"), openAI()) == std::nullopt);
    EXPECT_EQ(std::get<std::optional<QString>>(keychain.read(openAI())), QStringLiteral("sk-abc"));
    // A second save under the same credential replaces the item, so the count stays at 1.
    keychain.save(QStringLiteral("second"), openAI());
    EXPECT_EQ(store.itemCount(), 1u);
    EXPECT_EQ(std::get<std::optional<QString>>(keychain.read(openAI())), QStringLiteral("second"));
}

TEST(KeychainTest, AbsentItemsAndFailures) {
    auto sharedStore = std::make_shared<FakeSecretStore>();
    FakeSecretStore& store = *sharedStore;
    ShelfAskAIKeychain keychain(QStringLiteral("svc.ask-ai"), sharedStore);
    // An absent item is not a failure: read returns an empty optional rather than a problem, and
    // remove reports success.
    EXPECT_EQ(std::get<std::optional<QString>>(keychain.read(openAI())), std::nullopt);
    EXPECT_EQ(keychain.remove(openAI()), std::nullopt);
    // The bytes ff fe are not valid UTF-8, so read reports a keychain problem instead of returning
    // a garbled key.
    store.plant(QStringLiteral("svc.ask-ai"), openAI().account(), QByteArray("\xff\xfe", 2));
    EXPECT_EQ(std::get<ShelfAskAIProblem>(keychain.read(openAI())), ShelfAskAIProblem::keychain);
    store.failing = true;
    EXPECT_EQ(std::get<ShelfAskAIProblem>(keychain.read(openAI())), ShelfAskAIProblem::keychain);
    EXPECT_EQ(keychain.save(QStringLiteral("k"), openAI()), ShelfAskAIProblem::keychain);
    EXPECT_EQ(keychain.remove(openAI()), ShelfAskAIProblem::keychain);
}

TEST(KeychainTest, ReadTrimsSurroundingWhitespaceOfKeysStoredElsewhere) {
    auto sharedStore = std::make_shared<FakeSecretStore>();
    FakeSecretStore& store = *sharedStore;
    ShelfAskAIKeychain keychain(QStringLiteral("svc.ask-ai"), sharedStore);
    struct Case {
        QByteArray stored;
        QString read;
    };
    const Case cases[] = {
        {"sk-abc\n", QStringLiteral("sk-abc")},       // echo key | secret-tool store ...
        {" \tsk-abc\r\n", QStringLiteral("sk-abc")},
        {"sk-abc", QStringLiteral("sk-abc")},
        {"sk\nabc\n", QStringLiteral("sk\nabc")},     // inside the key: kept, so never sent
        {"\n", QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.toStdString());
        // Planting goes around save, whose own trimming would otherwise hide what read does to the
        // bytes.
        store.plant(QStringLiteral("svc.ask-ai"), openAI().account(), c.stored);
        const auto read = keychain.read(openAI());
        ASSERT_TRUE(std::holds_alternative<std::optional<QString>>(read));
        // Comparing with a filled optional matters for the last case: a stored newline reads as a
        // present but empty key, not as an absent one.
        EXPECT_EQ(std::get<std::optional<QString>>(read), std::optional<QString>(c.read));
    }
    // Read lets the inner newline through, so this check is what tells a caller that the key is
    // unusable.
    EXPECT_TRUE(ShelfAskAIKeychain::hasInvalidKeyByte(QStringLiteral("sk\nabc")));
}

TEST(KeychainTest, ServiceIsTheBundleIdentifierWithSuffix) {
    EXPECT_TRUE(ShelfAskAIKeychain::defaultService().endsWith(QStringLiteral(".ask-ai")));
    EXPECT_TRUE(ShelfAskAIKeychain::hasInvalidKeyByte(QStringLiteral("a\r\nb")));
    EXPECT_FALSE(ShelfAskAIKeychain::hasInvalidKeyByte(QStringLiteral("sk-ABC_123~!")));
}
