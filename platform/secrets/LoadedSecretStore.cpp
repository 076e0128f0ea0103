// The user's secret store in the app: calls go to the bundle's "secrets" plugin, which the first
// call loads (calls are made on workers, never on the UI thread).

#include "platform/plugins/PluginLibrary.h"
#include "platform/secrets/SecretStore.h"

#include <atomic>

namespace brevold {

namespace {

class LoadedSecretStore final : public SecretStore {
public:
    SecretLookup lookup(const QString& service, const QString& account) override {
        SecretStore* store = target();
        return store ? store->lookup(service, account) : SecretLookup{SecretStatus::failed, {}};
    }
    SecretStatus store(const QString& service, const QString& account, const QString& label,
                       const QByteArray& secret) override {
        SecretStore* store = target();
        return store ? store->store(service, account, label, secret) : SecretStatus::failed;
    }
    SecretStatus remove(const QString& service, const QString& account) override {
        SecretStore* store = target();
        return store ? store->remove(service, account) : SecretStatus::failed;
    }

    void cancelAll() {
        m_cancelled = true;
        if (const SecretStorePlugin* plugin = m_plugin.load())
            plugin->cancelAllCalls();
    }

private:
    // The plugin's store; null once calls are cancelled (nothing is loaded then) or without it.
    SecretStore* target() {
        if (m_cancelled)
            return nullptr;
        static const SecretStorePlugin* const loaded = [] () -> const SecretStorePlugin* {
            using Entry = const SecretStorePlugin* (*)();
            const auto entry = reinterpret_cast<Entry>(PluginLibrary::symbol("secrets", kSecretStoreEntry));
            return entry ? entry() : nullptr;
        }();
        if (!loaded)
            return nullptr;
        m_plugin = loaded;
        // A cancel that came while the plugin loaded did not reach it.
        if (m_cancelled)
            loaded->cancelAllCalls();
        return loaded->store;
    }

    std::atomic<bool> m_cancelled{false};
    std::atomic<const SecretStorePlugin*> m_plugin{nullptr};
};

LoadedSecretStore& loadedStore() {
    static LoadedSecretStore store;
    return store;
}

} // namespace

SecretStore& systemSecretStore() {
    return loadedStore();
}

void cancelSystemSecretCalls() {
    loadedStore().cancelAll();
}

} // namespace brevold
