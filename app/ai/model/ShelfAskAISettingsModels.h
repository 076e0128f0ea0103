#pragma once

// The state and rules behind the settings sections of Ask AI and translation, without a screen.

#include <memory>
#include "app/ai/model/OnDeviceModel.h"
#include "app/ai/model/ShelfAskAIHTTPClient.h"
#include "app/ai/model/ShelfAskAIKeychain.h"
#include "app/ai/model/ShelfAskAIPreferences.h"
#include "app/ai/model/ShelfAskAITask.h"
#include "app/ai/model/ShelfLanguageLabs.h"

#include <QObject>
#include <QUuid>

#include <optional>

namespace brevold {

class Defaults;
class HttpClient;

// The AI connection section: provider, custom server, model discovery, API key.
class ShelfAskAIConnectionSettingsModel : public QObject {
    Q_OBJECT
public:
    struct Discovery {
        QUuid id;
        ShelfAskAIEndpoint endpoint;
        bool operator==(const Discovery&) const = default;
    };
    struct Services {
        Defaults* defaults;
        OnDeviceModel* onDeviceModel;
        ShelfAskAIKeychain* keychain;
        HttpClient* http;
        ShelfAskAIHTTPClient::Timeouts timeouts;
    };

    explicit ShelfAskAIConnectionSettingsModel(Services services, QObject* parent = nullptr);
    ~ShelfAskAIConnectionSettingsModel() override;

    ShelfAskAIPreferences& preferences() { return m_preferences; }
    const OnDeviceAvailability& availability() const { return m_availability; }
    bool systemSettingsFailed() const { return m_systemSettingsFailed; }
    const std::optional<Discovery>& discovery() const { return m_discovery; }
    const QStringList& models() const { return m_models; }
    const std::optional<QString>& connectionMessage() const { return m_connectionMessage; }
    const QString& keyDraft() const { return m_keyDraft; }
    void setKeyDraft(const QString& text);
    // A key save or delete is running (on a worker: the keyring may ask to be unlocked).
    bool isUpdatingKey() const { return m_updatingKey; }

    std::optional<ShelfAskAICredential> credential() const;
    bool canSaveKey() const;
    bool canDeleteKey() const { return credential().has_value() && !m_updatingKey; }
    bool canLoadModels() const;

    void refreshAvailability();
    // There is no system settings app for the on-device model here: opening it fails.
    void openSystemSettings();
    void reset();
    void startDiscovery();
    void cancelDiscovery();
    void updateKey(bool deleting);
    // Picker choice among `models`; the empty text ("모델 선택") writes nothing.
    void chooseModel(const QString& name);

signals:
    void changed();

private:
    void runDiscovery();
    void preferencesChanged();

    Services m_services;
    ShelfAskAIPreferences m_preferences;
    OnDeviceAvailability m_availability;
    bool m_systemSettingsFailed = false;
    std::optional<Discovery> m_discovery;
    ShelfAskAITask m_discoveryTask;
    QStringList m_models;
    std::optional<QString> m_connectionMessage;
    QString m_keyDraft;
    bool m_updatingKey = false;
    ShelfAskAIProvider m_seenProvider;
    QString m_seenAddress;
};

// The translation section: the pair, its readiness check keyed by "<raw>#<refresh>", and the
// download flow.
class ShelfTranslationConnectionSettingsModel : public QObject {
    Q_OBJECT
public:
    ShelfTranslationConnectionSettingsModel(Defaults& defaults, std::shared_ptr<TranslationEngine> engine, QObject* parent = nullptr);
    ~ShelfTranslationConnectionSettingsModel() override;

    ShelfTranslationPair pair() const { return ShelfLanguageLabs::storedPair(m_defaults); }
    ShelfTranslationReadiness status() const;
    bool isDownloading() const { return m_download.has_value(); }
    const std::optional<QString>& downloadMessage() const { return m_downloadMessage; }
    int refreshCount() const { return m_refresh; }

    void appear();
    void disappear();
    void refresh();
    void startDownload();
    void applicationBecameActive();

signals:
    void changed();

private:
    void check();
    void pairChanged();

    Defaults& m_defaults;
    std::shared_ptr<TranslationEngine> m_engine;
    std::optional<std::pair<ShelfTranslationPair, ShelfTranslationReadiness>> m_checked;
    std::optional<QUuid> m_download;
    std::optional<QString> m_downloadMessage;
    int m_refresh = 0;
    QString m_checkKey;
    QString m_seenPair;
    ShelfTranslationTask m_checkTask;
    ShelfTranslationTask m_downloadTask;
    bool m_shown = false;
};

} // namespace brevold
