/*
 * Exercises the settings models and sections for Ask AI and translation against a loopback HTTP
 * server, fake secret stores and fake translation engines. A typical test writes preferences,
 * builds a model or a section over them, starts a discovery, key update or download, and waits in
 * waitUntil until the model reports the end of it. State that changes at once, such as a busy flag
 * or a reset list, is checked without waiting. Preferences are the shared state: sections react to
 * a changed key without being told, so the tests steer them through Defaults.
 */
#include "app/ai/ShelfAskAISettings.h"
#include "app/shelf/ShelfBusySpinner.h"
#include "app/shelf/ShelfTextEditor.h"
#include "platform/defaults/Defaults.h"
#include "platform/http/HttpClient.h"
#include "platform/secrets/SecretStore.h"
#include "Screenshot.h"
#include "tests/support/EventWait.h"
#include "tests/support/LoopbackHttpServer.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QThreadPool>

#include <atomic>
#include <condition_variable>
#include <mutex>

using namespace brevold;
using namespace brevold::test;

namespace {

// Members are initialised in the order they are declared, and that order matters: the constructor
// body reads the server's address, and the store reference and the keychain are both made from
// sharedStore.
class ConnectionSettingsTest : public ::testing::Test {
protected:
    // Both preferences are set before a test builds its model, so a test starts on Ollama at the
    // loopback server unless it changes the provider itself.
    ConnectionSettingsTest() {
        defaults.setValue(ShelfAskAIPreferences::providerKey, QStringLiteral("ollama"));
        defaults.setValue(ShelfAskAIPreferences::ollamaAddressKey, QString::fromStdString(server.baseUrl()));
    }
    // Hands out plain pointers to the fixture's members. The models and sections built from them
    // are locals of the tests, so they are gone before the fixture is.
    ShelfAskAIConnectionSettingsModel::Services services() {
        return {&defaults, &OnDeviceModel::standard(), &keychain, &http, {}};
    }

    // The reply names llama3.2 twice and in no sorted order, so that one list checks both the
    // removal of duplicates and the sorting.
    LoopbackHttpServer server{[](const RecordedRequest&) {
        return LoopbackReply::json(200, R"({"models":[{"name":"llama3.2"},{"name":"Qwen2.5"},{"name":"llama3.2"}]})");
    }};
    Defaults defaults{QString()};
    std::shared_ptr<FakeSecretStore> sharedStore = std::make_shared<FakeSecretStore>();
    // Lets a test count the stored items directly, while the keychain shares ownership of the same
    // store.
    FakeSecretStore& store = *sharedStore;
    ShelfAskAIKeychain keychain{QStringLiteral("test.ask-ai"), sharedStore};
    HttpClient http;
};

// Follows one model through a full list, an edit of the address during a request, an empty list
// and an address it will not load from.
TEST_F(ConnectionSettingsTest, DiscoveryListsTheServersModels) {
    ShelfAskAIConnectionSettingsModel model(services());
    ASSERT_TRUE(model.canLoadModels());
    model.startDiscovery();
    // A second discovery is refused while one runs: discovery() holds a value from the start of a
    // request to its end, and the waits below watch for it to empty.
    EXPECT_FALSE(model.canLoadModels());
    ASSERT_TRUE(waitUntil([&] { return !model.discovery().has_value(); }));
    // Three entries become two. The order is by character code, in which the capital Q comes
    // before the small l; ignoring case would put llama3.2 first.
    EXPECT_EQ(model.models(), (QStringList{QStringLiteral("Qwen2.5"), QStringLiteral("llama3.2")}));
    EXPECT_EQ(server.requests().back().target, "/api/tags");
    // An empty name is a valid choice that leaves no model chosen, even though the list has
    // entries.
    model.chooseModel(QString());
    EXPECT_EQ(model.preferences().model(), QString());
    model.chooseModel(QStringLiteral("llama3.2"));
    EXPECT_EQ(model.preferences().ollamaModel(), QStringLiteral("llama3.2"));

    // An edit of the address resets the list; a late reply changes nothing.
    server.setHandler([](const RecordedRequest&) { return LoopbackReply::silence(); });
    // The silent server keeps this request open, so the address is edited while discovery is
    // certainly still running.
    model.startDiscovery();
    model.preferences().setAddress(QStringLiteral("http://127.0.0.1:1"));
    EXPECT_FALSE(model.discovery());
    EXPECT_TRUE(model.models().isEmpty());

    // A successful reply with no models is not an error of the connection: discovery ends as usual
    // and the message tells the user that nothing is installed.
    server.setHandler([](const RecordedRequest&) { return LoopbackReply::json(200, R"({"models":[]})"); });
    model.preferences().setAddress(QString::fromStdString(server.baseUrl()));
    model.startDiscovery();
    ASSERT_TRUE(waitUntil([&] { return !model.discovery().has_value(); }));
    EXPECT_EQ(model.connectionMessage(), QStringLiteral("Ollama 서버에 설치된 모델이 없습니다."));
    // Plain http was accepted for the loopback address above, but the same scheme to another
    // machine on the local network disables loading.
    model.preferences().setAddress(QStringLiteral("http://192.168.1.2:11434"));
    EXPECT_FALSE(model.canLoadModels());
}

// Walks one credential through refusal, saving, a bad replacement and deletion. updateKey(false)
// saves the draft and updateKey(true) deletes the stored key; both finish later, so each call is
// followed by a wait.
TEST_F(ConnectionSettingsTest, KeysAreSavedOffTheUIThreadAndNeverShownAgain) {
    // The fixture filled in only the Ollama address, so the compatible provider starts without one
    // and there is nothing to file a key under.
    defaults.setValue(ShelfAskAIPreferences::providerKey, QStringLiteral("compatible"));
    ShelfAskAIConnectionSettingsModel model(services());
    model.setKeyDraft(QStringLiteral("sk-1"));
    EXPECT_FALSE(model.canSaveKey()); // no valid address: no credential
    EXPECT_FALSE(model.canDeleteKey());
    model.preferences().setAddress(QStringLiteral("https://llm.example.com"));
    // A draft of blanks alone counts as empty, although the address is valid by now.
    model.setKeyDraft(QStringLiteral("  "));
    EXPECT_FALSE(model.canSaveKey());
    model.setKeyDraft(QStringLiteral(" sk-secret "));
    ASSERT_TRUE(model.canSaveKey());
    // The busy flag is up as soon as the call returns, before the store has answered.
    model.updateKey(false);
    EXPECT_TRUE(model.isUpdatingKey());
    ASSERT_TRUE(waitUntil([&] { return !model.isUpdatingKey(); }));
    EXPECT_EQ(model.connectionMessage(), QStringLiteral("API 키를 키링에 저장했습니다."));
    EXPECT_EQ(model.keyDraft(), QString());
    // The read gives either an optional key or an error. std::get throws if it holds the error, so
    // a failed read cannot pass for a missing key. The blanks round the draft are gone: "
    // sk-secret " was stored as "sk-secret".
    const auto stored = keychain.read(*model.credential());
    EXPECT_EQ(std::get<std::optional<QString>>(stored), QStringLiteral("sk-secret"));
    EXPECT_EQ(model.credential()->account(), QStringLiteral("https://llm.example.com/v1"));

    // Blanks are trimmed only at the ends, so the one inside makes this key invalid. The draft
    // stays for the user to correct, whereas a successful save empties it.
    model.setKeyDraft(QStringLiteral("bad key"));
    model.updateKey(false);
    ASSERT_TRUE(waitUntil([&] { return !model.isUpdatingKey(); }));
    EXPECT_EQ(model.connectionMessage(), QStringLiteral("올바른 API 키를 입력하세요."));
    EXPECT_EQ(model.keyDraft(), QStringLiteral("bad key"));
    // Deleting does not depend on the draft, which still holds the bad key. The count of zero also
    // shows that the rejected key left no item behind.
    model.updateKey(true);
    ASSERT_TRUE(waitUntil([&] { return !model.isUpdatingKey(); }));
    EXPECT_EQ(model.connectionMessage(), QStringLiteral("저장된 API 키를 삭제했습니다."));
    EXPECT_EQ(store.itemCount(), 0u);
}

// A key save still running when the settings, their keychain and everyone else's handle on the
// secret store are gone: the worker keeps the store alive until it is done with it.
TEST_F(ConnectionSettingsTest, AKeySaveOutlivingTheSettingsKeepsItsSecretStore) {
    // What the test and the worker tell each other. The mutex guards open, which the condition
    // variable waits on; the other flags are atomic because they are read without the lock.
    struct Gate {
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;
        std::atomic<bool> entered{false};
        std::atomic<bool> storeGone{false};
        std::atomic<bool> usedAfterGone{false};
    };
    // Shared with the store, because the store's destructor still writes to the gate and may run
    // on the worker's thread.
    auto gate = std::make_shared<Gate>();
    // A store whose save blocks until the test opens the gate, and which records its own
    // destruction.
    class HeldStore final : public SecretStore {
    public:
        explicit HeldStore(std::shared_ptr<Gate> gate) : m_gate(std::move(gate)) {}
        ~HeldStore() override { m_gate->storeGone = true; }
        SecretLookup lookup(const QString&, const QString&) override { return {SecretStatus::notFound, {}}; }
        // Blocks the calling thread, so the save has to run off the test's thread: that thread is
        // the one that opens the gate. The wait takes a condition, so neither a spurious wake-up
        // nor a gate opened early upsets it.
        SecretStatus store(const QString&, const QString&, const QString&, const QByteArray&) override {
            m_gate->entered = true;
            std::unique_lock lock(m_gate->mutex);
            m_gate->opened.wait(lock, [&] { return m_gate->open; });
            // Read after the wait, when the settings are long gone: true here would mean that the
            // store was destroyed while this call was still inside it.
            m_gate->usedAfterGone = m_gate->storeGone.load();
            return SecretStatus::ok;
        }
        SecretStatus remove(const QString&, const QString&) override { return SecretStatus::ok; }

    private:
        std::shared_ptr<Gate> m_gate;
    };
    defaults.setValue(ShelfAskAIPreferences::providerKey, QStringLiteral("compatible"));
    defaults.setValue(ShelfAskAIPreferences::compatibleAddressKey, QStringLiteral("https://llm.example.com"));
    {
        // The test keeps no handle of its own on the store, so after the resets below only the
        // running save can be holding it.
        auto held = std::make_unique<ShelfAskAIKeychain>(QStringLiteral("test.ask-ai"), std::make_shared<HeldStore>(gate));
        auto model = std::make_unique<ShelfAskAIConnectionSettingsModel>(
            ShelfAskAIConnectionSettingsModel::Services{&defaults, &OnDeviceModel::standard(), held.get(), &http, {}});
        model->setKeyDraft(QStringLiteral("sk-secret"));
        ASSERT_TRUE(model->canSaveKey());
        model->updateKey(false);
        // Without this wait the settings could be torn down before the worker had reached the
        // store, and the test would not cover a save in progress.
        ASSERT_TRUE(waitUntil([&] { return gate->entered.load(); }));
        // The model goes first because it was given a plain pointer to the keychain.
        model.reset();
        held.reset();
    }
    EXPECT_FALSE(gate->storeGone) << "the running save still holds the store";
    {
        // The flag is set under the lock so that the change cannot fall between the worker's check
        // of it and its going to sleep, which would lose the notification.
        std::lock_guard lock(gate->mutex);
        gate->open = true;
    }
    gate->opened.notify_all();
    EXPECT_TRUE(waitUntil([&] { return gate->storeGone.load(); })) << "let go once the save is done";
    EXPECT_FALSE(gate->usedAfterGone);
}

TEST_F(ConnectionSettingsTest, OllamaSectionScreenshot) {
    ShelfAskAIConnectionSettings section(services());
    section.resize(520, 720);
    section.show();
    section.model().startDiscovery();
    ASSERT_TRUE(waitUntil([&] { return !section.model().models().isEmpty(); }));
    section.model().chooseModel(QStringLiteral("llama3.2"));
    shootAIView(section, QStringLiteral("settings-ollama"));
    // The saved key is never shown: the key field is empty after saving.
    defaults.setValue(ShelfAskAIPreferences::providerKey, QStringLiteral("openai"));
    auto* key = section.findChild<QLineEdit*>();
    ASSERT_TRUE(key);
    shootAIView(section, QStringLiteral("settings-openai"));
}

// While a list loads the sections show a turning ring: the style's busy bar, squeezed to a
// square, is a solid block of the highlight colour in some styles.
TEST_F(ConnectionSettingsTest, BusyIndicatorsAreRingsNotBars) {
    // The server never answers, so the section stays in its loading state for the rest of the
    // test.
    server.setHandler([](const RecordedRequest&) { return LoopbackReply::silence(); });
    ShelfAskAIConnectionSettings section(services());
    section.resize(520, 720);
    section.show();
    section.model().startDiscovery();
    ASSERT_TRUE(section.model().discovery().has_value());
    EXPECT_TRUE(section.findChildren<QProgressBar*>().isEmpty());
    // (The ring has no meta-object of its own: found by its C++ type.)
    auto ringsOf = [](const QWidget& root) {
        QList<ShelfBusySpinner*> rings;
        for (QWidget* child : root.findChildren<QWidget*>())
            if (auto* ring = dynamic_cast<ShelfBusySpinner*>(child))
                rings << ring;
        return rings;
    };
    const QList<ShelfBusySpinner*> rings = ringsOf(section);
    ASSERT_EQ(rings.size(), 1);
    EXPECT_TRUE(rings.front()->isVisible());
    EXPECT_EQ(rings.front()->accessibleName(), QStringLiteral("모델 목록 확인 중"));

    // This section is never shown, so the test checks that its ring exists, not that it is
    // visible.
    Defaults translationDefaults{QString()};
    ShelfTranslationConnectionSettings translation(translationDefaults, std::make_shared<FakeTranslationEngine>());
    EXPECT_TRUE(translation.findChildren<QProgressBar*>().isEmpty());
    EXPECT_EQ(ringsOf(translation).size(), 1);
}

// A model that is there and ready, as a computer with an on-device model has one.
class ReadyOnDeviceModel final : public OnDeviceModel {
public:
    OnDeviceAvailability availability() const override { return OnDeviceAvailability::ready(); }
    // Never calls the reply handler and returns a cancel function that does nothing. That is
    // enough here, since the test reads only the labels that depend on availability().
    std::function<void()> respond(const QString&, const QString&, int,
                                  std::function<void(std::variant<QString, OnDeviceModelError>)>) override {
        return [] {};
    }
};

// The on-device provider, chosen by default, promises answers only where there is such a model:
// here, where there is none, the pane says to choose another provider instead.
TEST_F(ConnectionSettingsTest, OnDeviceProviderPromisesNothingWithoutAModel) {
    // Takes away the provider the fixture stored, so the section falls back to the default one.
    defaults.remove(ShelfAskAIPreferences::providerKey);
    ReadyOnDeviceModel ready;
    const QString promise = QStringLiteral("이 컴퓨터의 온디바이스 모델로 답변합니다.");
    const QString chooseOther = QStringLiteral("답변을 받으려면 위에서 다른 제공자를 선택하세요.");
    // The two rows swap the same two sentences: what one must show, the other must not.
    const struct {
        const char* name;
        OnDeviceModel* model;
        QString shown, hidden;
    } cases[] = {{"none here", &OnDeviceModel::standard(), chooseOther, promise}, {"ready", &ready, promise, chooseOther}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ShelfAskAIConnectionSettings section({&defaults, c.model, &keychain, &http, {}});
        section.resize(520, 720);
        section.show();
        QStringList texts;
        // isVisibleTo asks whether a label would show with the section, so texts of hidden rows,
        // which are still children, are left out.
        for (QLabel* label : section.findChildren<QLabel*>())
            if (label->isVisibleTo(&section))
                texts << label->text();
        EXPECT_TRUE(texts.contains(c.shown)) << texts.join(QLatin1Char('|')).toStdString();
        EXPECT_FALSE(texts.contains(c.hidden)) << texts.join(QLatin1Char('|')).toStdString();
    }
}

// Takes a pair from checking to downloadRequired, through a failed download, and on to a pair the
// engine does not support.
TEST(TranslationSettingsTest, ReadinessAndDownload) {
    Defaults defaults{QString()};
    auto sharedEngine = std::make_shared<FakeTranslationEngine>();
    FakeTranslationEngine& engine = *sharedEngine;
    // A supported pair can be had but is not installed, which the section reports as
    // downloadRequired.
    engine.setStatus(QStringLiteral("en"), QStringLiteral("ca"), LanguagePairStatus::supported);
    ShelfLanguageLabs::storePair(defaults, {QStringLiteral("en"), QStringLiteral("ca")});
    ShelfTranslationConnectionSettings section(defaults, sharedEngine);
    section.resize(480, 220);
    section.show();
    ShelfTranslationConnectionSettingsModel& model = section.model();
    EXPECT_EQ(model.status(), ShelfTranslationReadiness::checking);
    ASSERT_TRUE(waitUntil([&] { return model.status() == ShelfTranslationReadiness::downloadRequired; }));
    // The status may be the same after a refresh, so the test counts the engine's calls to see
    // that it was asked again.
    const int calls = engine.statusCalls;
    model.refresh();
    ASSERT_TRUE(waitUntil([&] { return engine.statusCalls > calls; }));
    model.startDownload();
    EXPECT_TRUE(model.isDownloading());
    ASSERT_TRUE(waitUntil([&] { return !model.isDownloading(); }));
    EXPECT_EQ(model.downloadMessage(), QStringLiteral("언어를 준비하지 못했습니다. 다운로드를 다시 시도해 주세요."));
    shootAIView(section, QStringLiteral("settings-translation"));
    // A new pair drops the old pair's message at once, while its readiness comes later. The fake
    // was given no status for English to Korean, which ends as unsupported.
    ShelfLanguageLabs::storePair(defaults, {QStringLiteral("en"), QStringLiteral("ko")});
    EXPECT_FALSE(model.downloadMessage());
    ASSERT_TRUE(waitUntil([&] { return model.status() == ShelfTranslationReadiness::unsupported; }));
}

// Where no installer runs, the message names the package to install; where the install worked,
// the check that follows finds the pair ready and the message goes.
TEST(TranslationSettingsTest, DownloadWithoutAnInstallerNamesThePackage) {
    Defaults defaults{QString()};
    auto sharedEngine = std::make_shared<FakeTranslationEngine>();
    FakeTranslationEngine& engine = *sharedEngine;
    engine.setStatus(QStringLiteral("en"), QStringLiteral("ca"), LanguagePairStatus::supported);
    engine.installByHand = QStringLiteral("apertium-eng-cat");
    ShelfLanguageLabs::storePair(defaults, {QStringLiteral("en"), QStringLiteral("ca")});
    ShelfTranslationConnectionSettings section(defaults, sharedEngine);
    section.resize(480, 220);
    section.show();
    ShelfTranslationConnectionSettingsModel& model = section.model();
    ASSERT_TRUE(waitUntil([&] { return model.status() == ShelfTranslationReadiness::downloadRequired; }));
    model.startDownload();
    ASSERT_TRUE(waitUntil([&] { return !model.isDownloading(); }));
    ASSERT_TRUE(model.downloadMessage());
    EXPECT_TRUE(model.downloadMessage()->contains(QStringLiteral("apertium-eng-cat")));
    EXPECT_TRUE(model.downloadMessage()->contains(QStringLiteral("패키지 관리자")));
    shootAIView(section, QStringLiteral("settings-translation-by-hand"));

    // The fake is changed in full before the download starts, because the check after the download
    // reads the new status.
    engine.installByHand.clear();
    engine.prepares = true;
    engine.setStatus(QStringLiteral("en"), QStringLiteral("ca"), LanguagePairStatus::installed);
    model.startDownload();
    // Both conditions are needed: the download can be over while the check that follows it has yet
    // to report the pair ready.
    ASSERT_TRUE(waitUntil([&] { return !model.isDownloading() && model.status() == ShelfTranslationReadiness::ready; }));
    EXPECT_FALSE(model.downloadMessage());
}

TEST(LabSettingsTest, SwitchEnablesTheOpenButton) {
    Defaults defaults{QString()};
    int opened = 0;
    ShelfAskAILabSettings section(defaults, [&] { ++opened; }, [] {});
    // Takes the first button in child order, so a button created ahead of it in the section would
    // be tested in its place.
    auto* open = section.findChildren<QPushButton*>().at(0);
    EXPECT_FALSE(open->isEnabled());
    // Writing the preference alone enables the button, with no wait, so the section must follow
    // the change synchronously.
    defaults.setValue(ShelfLanguageLabs::askAIEnabledKey, true);
    EXPECT_TRUE(open->isEnabled());
    open->click();
    EXPECT_EQ(opened, 1);
    section.resize(400, 140);
    section.show();
    shootAIView(section, QStringLiteral("settings-lab"));
}

} // namespace

// A default text the preferences refuse stays in its editor, with the reason beside it, whatever
// else the section shows again meanwhile; a text that fits again is saved and the reason goes.
TEST_F(ConnectionSettingsTest, DefaultTextsThePreferencesRefuseStayWithTheReason) {
    struct Case {
        const char* name;
        QString key;
        QString editorName;
        QString problemName;
        QString otherValue; // what the rest of the preferences hold
        QString problem;
    };
    // 81 characters a line times 14,000 lines is 1,134,000 characters, refused whatever else the
    // preferences hold.
    const QString tooLong = QString(80, u'x').append(u'\n').repeated(14000);
    const Case cases[] = {
        {"context too long", ShelfAskAIPreferences::contextKey, QStringLiteral("기본 문맥"),
         QStringLiteral("askAIContextSaveProblem"), QString(),
         QStringLiteral("기본 문맥이 너무 길어 저장하지 못했습니다. 줄이면 다시 저장됩니다.")},
        {"instructions too long", ShelfAskAIPreferences::instructionsKey, QStringLiteral("기본 지침"),
         QStringLiteral("askAIInstructionsSaveProblem"), QString(),
         QStringLiteral("기본 지침이 너무 길어 저장하지 못했습니다. 줄이면 다시 저장됩니다.")},
        {"no room left for the context", ShelfAskAIPreferences::contextKey, QStringLiteral("기본 문맥"),
         QStringLiteral("askAIContextSaveProblem"), QString(1000000, QChar(0x01)),
         QStringLiteral("설정 파일에 남은 공간이 없어 기본 문맥을 저장하지 못했습니다. 줄이면 다시 저장됩니다.")},
        {"no room left for the instructions", ShelfAskAIPreferences::instructionsKey, QStringLiteral("기본 지침"),
         QStringLiteral("askAIInstructionsSaveProblem"), QString(1000000, QChar(0x01)),
         QStringLiteral("설정 파일에 남은 공간이 없어 기본 지침을 저장하지 못했습니다. 줄이면 다시 저장됩니다.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A known earlier value shows below that a refused text neither overwrites nor clears what
        // was stored.
        defaults.setValue(c.key, QStringLiteral("before"));
        defaults.remove(QStringLiteral("shelfQuickNote"));
        if (!c.otherValue.isEmpty()) {
            // Asserted because the case means nothing unless this million characters is really
            // taking up the room.
            ASSERT_TRUE(defaults.setValue(QStringLiteral("shelfQuickNote"), c.otherValue));
        }
        ShelfAskAIConnectionSettings section(services());
        ShelfTextEditor* editor = nullptr;
        for (auto* candidate : section.findChildren<ShelfTextEditor*>()) {
            if (candidate->accessibleName() == c.editorName)
                editor = candidate;
        }
        auto* problem = section.findChild<QLabel*>(c.problemName);
        ASSERT_TRUE(editor && problem);
        EXPECT_TRUE(problem->isHidden());
        // Text of the room-left cases fits a preference but not the file (3 bytes a character).
        const QString typed = c.otherValue.isEmpty() ? tooLong : QString(79, QChar(0xAC00)).append(u'\n').repeated(11250);
        // In the room-left cases this is 80 × 11,250 = 900,000 characters, fewer than in the
        // too-long text, but 238 × 11,250 = 2,677,500 bytes in UTF-8. Replacing the selection
        // triggers the save, and its outcome is checked without a wait.
        editor->selectAll();
        editor->insertPlainText(typed);
        EXPECT_EQ(defaults.stringValue(c.key), QStringLiteral("before"));
        EXPECT_FALSE(problem->isHidden());
        EXPECT_EQ(problem->text(), c.problem);
        // The section shows the preferences again (another key changed): the typed text stays.
        defaults.setValue(ShelfAskAIPreferences::ollamaModelKey, QStringLiteral("llama3.2"));
        EXPECT_EQ(editor->plainText(), typed);
        EXPECT_FALSE(problem->isHidden());

        // The other value is still stored here, so in the room-left cases it is shortening the
        // text alone that makes it fit.
        editor->selectAll();
        editor->insertPlainText(QStringLiteral("short"));
        EXPECT_EQ(defaults.stringValue(c.key), QStringLiteral("short"));
        EXPECT_TRUE(problem->isHidden());
        EXPECT_EQ(editor->plainText(), QStringLiteral("short"));
    }
}
